/*
 * Routes every message box through one function, which either hands the box to a test recorder or
 * shows a real modal box, and builds the error box on top of it. RunGuarded runs handlers, catches
 * door-lock and standard exceptions, and turns them into error boxes through OperatorText and
 * ErrorBoxText.
 */
#include "gui/MessageBox.h"

#include "core/DoorlockError.h"

#include <QApplication>
#include <QMessageBox>
#include <QTextStream>

using namespace Qt::Literals::StringLiterals;

namespace {

std::function<void(const TMessageBox::Shown&)>& recorder()
{
    // Function-local, so it exists before its first use, whatever the order of static
    // initialisation.
    static std::function<void(const TMessageBox::Shown&)> instance;
    return instance;
}

} // namespace

void TMessageBox::Show(QWidget* parent, const QString& text, const QString& caption, Icon icon)
{
    if (recorder()) {
        recorder()(Shown{text, caption, icon});
        return;
    }
    // Error boxes also go to the console, so an unattended program still tells what stopped it.
    if (icon == Icon::Error)
        QTextStream(stderr) << caption << ": " << text << Qt::endl;
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::Information, caption,
                    text, QMessageBox::Ok, parent);
    box.exec();
}

void TMessageBox::SetRecorder(std::function<void(const Shown&)> newRecorder)
{
    recorder() = std::move(newRecorder);
}

QString ApplicationTitle()
{
    const QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

QString ErrorBoxText(const QString& message)
{
    // Example: "Port busy" becomes "Port busy."; "Saved." and "Stop!" stay as they are, since '.'
    // and '!' do not sort after '.'.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void ShowErrorBox(QWidget* parent, const QString& message)
{
    TMessageBox::Show(parent, ErrorBoxText(message), ApplicationTitle(), TMessageBox::Icon::Error);
}

QString OperatorText(const DoorlockError& error)
{
    switch (error.kind()) {
    case DoorlockError::Kind::InvalidDateTime:
        return u"“%1”不是有效的日期时间"_s.arg(error.subject());
    case DoorlockError::Kind::ShortCardData:
        return u"卡数据“%1”少于三个字段"_s.arg(error.subject());
    case DoorlockError::Kind::InvalidInteger:
        return u"“%1”不是有效的整数"_s.arg(error.subject());
    case DoorlockError::Kind::Other:
        break;
    }
    return error.message();
}

void RunGuarded(QWidget* parent, const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const DoorlockError& error) {
        ShowErrorBox(parent, OperatorText(error));
    } catch (const std::exception& error) {
        ShowErrorBox(parent, QString::fromLocal8Bit(error.what()));
    }
}
