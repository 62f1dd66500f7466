// Renders the main window and every dialog, filled as an operator would see them, to PNG files
// for the documentation:
//
//   screenshots <folder>
//
// Each window is drawn by Qt itself (QWidget::grab), so no display or window manager is needed:
// without one it runs on the offscreen platform. A plain title bar with the window's icon and
// caption is drawn above each picture. The encoder simulator works in a temporary folder and
// the clock is fixed, so the pictures come out the same on every run.

#include "app/ProgramLook.h"
#include "core/DateTime.h"
#include "core/EncoderSettings.h"
#include "core/LogFile.h"
#include "core/Option.h"
#include "core/SysOption.h"
#include "doorlock/CardWRLibrary.h"
#include "doorlock/VeltraKandorDoorlock.h"
#include "gui/AboutForm.h"
#include "gui/ChangePasswordForm.h"
#include "gui/CheckPasswordForm.h"
#include "gui/DoorlockTestForm.h"
#include "gui/MainForm.h"
#include "gui/OptionForm.h"
#include "service/ListenerSwitch.h"
#include "service/TCPServer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

class FixedClock : public TClock
{
public:
    TDateTime Now() const override { return DateTime::EncodeDateTime(2024, 3, 5, 14, 7, 0); }
    int CurrentYear() const override { return 2024; }
};

constexpr int TitleHeight = 30;
constexpr int Border = 1;

// The window's picture under a simple title bar, inside a thin frame.
QImage Framed(QWidget& window, const QPixmap& content)
{
    QImage image(content.width() + 2 * Border, content.height() + TitleHeight + Border,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x8c, 0x93, 0x9b));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRect title(Border, Border, content.width(), TitleHeight - Border);
    QLinearGradient shade(title.topLeft(), title.bottomLeft());
    shade.setColorAt(0, QColor(0xf7, 0xf8, 0xfa));
    shade.setColorAt(1, QColor(0xe1, 0xe5, 0xea));
    painter.fillRect(title, shade);

    const QIcon icon = window.windowIcon();
    painter.drawPixmap(title.left() + 8, title.top() + (title.height() - 16) / 2,
                       icon.pixmap(16, 16));

    QFont font = QApplication::font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor(0x20, 0x24, 0x28));
    painter.drawText(title.adjusted(32, 0, -40, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     window.windowTitle());

    // The close box.
    const QPoint centre(title.right() - 16, title.center().y());
    painter.setPen(QPen(QColor(0x40, 0x44, 0x48), 1.6));
    painter.drawLine(centre + QPoint(-5, -5), centre + QPoint(5, 5));
    painter.drawLine(centre + QPoint(-5, 5), centre + QPoint(5, -5));

    painter.drawPixmap(Border, TitleHeight, content);
    return image;
}

// A window's control by its object name: the windows keep their controls private.
template <typename T> T* Control(const QWidget& window, const QString& name)
{
    T* control = window.findChild<T*>(name);
    if (!control)
        qFatal("%s has no control named %s", qPrintable(window.objectName()), qPrintable(name));
    return control;
}

class Shooter
{
public:
    explicit Shooter(QString folder) : m_folder(std::move(folder)) {}

    // afterShow runs once the window is shown, for what showing resets (focus, selections).
    void Take(QWidget& window, const QString& name, const std::function<void()>& afterShow = {})
    {
        Save(Framed(window, Show(window, afterShow)), name);
    }

    // The main window with one of its menus open below the menu's title.
    void TakeWithMenu(TMainForm& form, int menuIndex, const QString& name)
    {
        QPixmap content = Show(form);
        const auto* menuBar = Control<QMenuBar>(form, u"MainMenu"_s);
        QAction* title = menuBar->actions().at(menuIndex);
        QMenu* menu = title->menu();
        menu->popup(menuBar->mapToGlobal(menuBar->actionGeometry(title).bottomLeft()));
        QCoreApplication::processEvents();
        const QPixmap popup = menu->grab();
        menu->hide();

        QPainter painter(&content);
        const QRect titleRect =
            menuBar->actionGeometry(title).translated(menuBar->mapTo(&form, QPoint(0, 0)));
        painter.fillRect(titleRect, QColor(0x30, 0x8c, 0xc6, 0x40));
        painter.drawPixmap(titleRect.bottomLeft() + QPoint(0, 1), popup);
        painter.end();
        Save(Framed(form, content), name);
    }

    // The main window with the text area's context menu open at a point inside it.
    void TakeWithContextMenu(TMainForm& form, const QString& name)
    {
        QPixmap content = Show(form);
        auto* memo = Control<QPlainTextEdit>(form, u"InfoMemo"_s);
        const std::unique_ptr<QMenu> menu(memo->createStandardContextMenu());
        const QPoint at = memo->mapTo(&form, QPoint(120, 40));
        menu->popup(form.mapToGlobal(at));
        QCoreApplication::processEvents();
        const QPixmap popup = menu->grab();
        menu->hide();

        QPainter painter(&content);
        painter.drawPixmap(at, popup);
        painter.end();
        Save(Framed(form, content), name);
    }

    bool Failed() const { return m_failed; }

private:
    static QPixmap Show(QWidget& window, const std::function<void()>& afterShow = {})
    {
        window.show();
        QCoreApplication::processEvents();
        if (afterShow) {
            afterShow();
            QCoreApplication::processEvents();
        }
        QPixmap content = window.grab();
        window.hide();
        return content;
    }

    void Save(const QImage& image, const QString& name)
    {
        const QString path = QDir(m_folder).filePath(name);
        if (!image.save(path, "PNG")) {
            QTextStream(stderr) << "Cannot write " << path << Qt::endl;
            m_failed = true;
            return;
        }
        QTextStream(stdout) << path << Qt::endl;
    }

    QString m_folder;
    bool m_failed = false;
};

void Put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ProgramLook::Apply(application);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: screenshots <folder>" << Qt::endl;
        return 2;
    }
    const QString folder = QDir(arguments.at(1)).absolutePath();
    if (!QDir().mkpath(folder)) {
        QTextStream(stderr) << "Cannot make " << folder << Qt::endl;
        return 1;
    }

    // The encoder simulator keeps its files in the current folder.
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        QTextStream(stderr) << "Cannot make a working folder" << Qt::endl;
        return 1;
    }
    const QString ini = work.filePath(u"Option.ini"_s);
    // A port that is free now, so a running program is no obstacle.
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }
    Put(ini, "[DoorlockOption]\r\nPortName=COM3\r\n[SysOption]\r\nDoorlockPortNo=" +
                 QByteArray::number(port) + "\r\n");

    FixedClock clock;
    TLogFile log(work.filePath(u"20240305.LOG"_s), clock);
    TOption option(ini);
    option.Load();
    TSysOption sysOption(ini);
    sysOption.Load();
    // The simulator the build puts beside the program, in build/bin.
    const std::unique_ptr<TCardWRLibrary> cardWR = TCardWRLibrary::Open(
        QCoreApplication::applicationDirPath() + u"/../bin/"_s, TEncoderSettings(),
        [&log](const QString& text) { log.WriteLog(text); });
    TVeltraKandorDoorlock doorlock(option, log, *cardWR);

    TProgramObjects objects;
    objects.LogFile = &log;
    objects.Option = &option;
    objects.SysOption = &sysOption;
    objects.CurrentDoorlock = &doorlock;
    objects.Clock = &clock;

    Shooter shooter(folder);
    // As the program's start-up does before the window exists.
    DateTime::FixProcessFormats(TFormatSettings::Fixed());
    TTCPServer server([](TConnection&, const QString&) {}); // nothing calls it here
    TListenerSwitch listener(server, sysOption, &log);
    listener.Start(); // as the program does before its window exists
    TMainForm mainForm(objects, listener);
    shooter.Take(mainForm, u"main-window.png"_s);
    shooter.TakeWithMenu(mainForm, 1, u"main-window-tools-menu.png"_s);
    shooter.TakeWithContextMenu(mainForm, u"main-window-context-menu.png"_s);

    {
        TCheckPasswordForm prompt(sysOption, &mainForm);
        shooter.Take(prompt, u"check-password.png"_s, [&prompt] {
            Control<QLineEdit>(prompt, u"edtPswd"_s)->setText(u"tervix"_s); // typed, not selected
        });
        // The box of a wrong password, as the prompt shows it: Qt's own button, in Chinese.
        QMessageBox refused(QMessageBox::Critical, u"提示"_s, u"密码错误 ！"_s, QMessageBox::Ok,
                            &prompt);
        shooter.Take(refused, u"wrong-password.png"_s);
    }
    {
        TChangePasswordForm change(sysOption, &mainForm);
        shooter.Take(change, u"change-password.png"_s, [&change] {
            Control<QLineEdit>(change, u"edtPswd"_s)->setText(u"sunrise"_s);
            Control<QLineEdit>(change, u"edtConfirmPswd"_s)->setText(u"sunrise"_s);
        });
    }
    {
        TOptionForm options(option);
        shooter.Take(options, u"options.png"_s);
    }
    {
        // A card written and read back, so the card number box shows what an operator sees.
        TDoorlockTestForm test(objects);
        test.show();
        Control<QPushButton>(test, u"WriteCardBtn"_s)->click();
        Control<QPushButton>(test, u"ReadCardBtn"_s)->click();
        shooter.Take(test, u"door-lock-test.png"_s);
    }
    {
        TAboutForm about;
        shooter.Take(about, u"about.png"_s);
    }
    return shooter.Failed() ? 1 : 0;
}
