/*
 * Tests the serial-port options dialog, TOptionForm, by building it over a TOption loaded from a
 * fresh temporary ini file and driving it with Qt Test clicks and keys. The checks cover the fixed
 * layout, the tab cycle, how the file's PortName picks a combo item, and what OK and the cancel
 * ways leave in memory and on disk. MessageBoxRecorder collects every message box raised while it
 * is alive. Tests of the blocking ShowOptionForm register a WhenModalShown callback first, so the
 * clicks happen inside the modal loop.
 */
#include "core/Option.h"
#include "gui/OptionForm.h"
#include "support/Child.h"
#include "support/MessageBoxRecorder.h"
#include "support/ModalDriver.h"
#include "support/TempIniFile.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Splits the file on '\n' and drops the empty piece after the final newline, so "a\r\nb\r\n" gives
// ["a\r", "b\r"]; each line keeps its '\r', matching how the expected lines are split.
QList<QByteArray> fileLines(const QString& path)
{
    QList<QByteArray> lines = FileBytes(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class tst_OptionForm : public QObject
{
    Q_OBJECT

private:
    // Recreated by init before each test function and data row, so every row starts from its own
    // empty folder and the previous one is destroyed.
    std::unique_ptr<TTempIniFile> m_ini;

    // Gives a new TOption read from the file's current contents; the form holds it by reference,
    // so callers keep the pointer alive while the form exists.
    std::unique_ptr<TOption> loadedSettings() const { return m_ini->Loaded<TOption>(); }

    // Reads the key from the DoorlockOption section on disk, independent of the in-memory TOption.
    QString valueInFile(const QString& key) const { return m_ini->Value(u"DoorlockOption"_s, key); }

private slots:
    void init()
    {
        m_ini = std::make_unique<TTempIniFile>();
        QVERIFY(m_ini->Dir.isValid());
    }

    void layout()
    {
        auto option = loadedSettings();
        TOptionForm form(*option);
        QCOMPARE(form.windowTitle(), u"VeltraKandor门锁接口配置"_s);
        // Minimum equal to maximum means the dialog cannot be resized.
        QCOMPARE(form.size(), QSize(324, 183));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.font().pointSize(), 8);
        auto* Label3 = Child<QLabel>(&form, u"Label3"_s);
        auto* PortNameCmb = Child<QComboBox>(&form, u"PortNameCmb"_s);
        auto* Label2 = Child<QLabel>(&form, u"Label2"_s);
        auto* OKBtn = Child<QPushButton>(&form, u"OKBtn"_s);
        auto* CancelBtn = Child<QPushButton>(&form, u"CancelBtn"_s);
        QCOMPARE(Label3->text(), u"端    口:"_s);
        QCOMPARE(Label3->pos(), QPoint(44, 35));
        QCOMPARE(PortNameCmb->pos(), QPoint(112, 31));
        QCOMPARE(PortNameCmb->width(), 129);
        // With a non-editable combo, a name outside the list cannot be shown as text, which is why
        // such names end up at index -1.
        QVERIFY(!PortNameCmb->isEditable());
        QStringList items;
        for (int i = 0; i < PortNameCmb->count(); ++i)
            items << PortNameCmb->itemText(i);
        // Ten items in numeric order, so COMn sits at index n - 1.
        QCOMPARE(items, (QStringList{u"COM1"_s, u"COM2"_s, u"COM3"_s, u"COM4"_s, u"COM5"_s,
                                     u"COM6"_s, u"COM7"_s, u"COM8"_s, u"COM9"_s, u"COM10"_s}));
        QCOMPARE(Label2->text(), u"使用接口前请按说明修改VeltraQuillon.ini文件"_s);
        QCOMPARE(Label2->geometry(), QRect(40, 80, 345, 13));
        QCOMPARE(OKBtn->text(), u"确定"_s);
        QCOMPARE(OKBtn->geometry(), QRect(53, 130, 73, 23));
        // As the default button, OK also fires on Return, which chosenPortIsInEffectAtOnce relies
        // on.
        QVERIFY(OKBtn->isDefault());
        QCOMPARE(CancelBtn->text(), u"取消"_s);
        QCOMPARE(CancelBtn->geometry(), QRect(173, 130, 73, 23));
    }

    void tabOrder()
    {
        auto option = loadedSettings();
        TOptionForm form(*option);
        form.show();
        // Keyboard focus is only reported once the window is active; without this wait focusWidget
        // would be null.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* PortNameCmb = Child<QComboBox>(&form, u"PortNameCmb"_s);
        QCOMPARE(QApplication::focusWidget(), PortNameCmb);
        for (QWidget* next :
             QList<QWidget*>{Child<QPushButton>(&form, u"OKBtn"_s),
                             Child<QPushButton>(&form, u"CancelBtn"_s), PortNameCmb}) {
            // Tab goes to whatever holds focus now, so each step depends on the previous one
            // landing: OK, then Cancel, then back to the combo.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void selectionFollowsThePortName_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("index");
        // Matching ignores case but must be whole: cOm10 picks index 9, not the COM1 prefix, while
        // COM12, COM01 and an empty value match nothing.
        QTest::newRow("COM3") << QByteArray("[DoorlockOption]\r\nPortName=COM3\r\n") << 2;
        QTest::newRow("lower case com3")
            << QByteArray("[DoorlockOption]\r\nPortName=com3\r\n") << 2;
        QTest::newRow("COM10 is not COM1")
            << QByteArray("[DoorlockOption]\r\nPortName=cOm10\r\n") << 9;
        QTest::newRow("no file: default COM1") << QByteArray() << 0;
        QTest::newRow("COM12 outside the list")
            << QByteArray("[DoorlockOption]\r\nPortName=COM12\r\n") << -1;
        QTest::newRow("COM01 outside the list")
            << QByteArray("[DoorlockOption]\r\nPortName=COM01\r\n") << -1;
        QTest::newRow("empty value") << QByteArray("[DoorlockOption]\r\nPortName=\r\n") << -1;
    }
    void selectionFollowsThePortName()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, index);
        // An empty row writes no file at all, so the loaded defaults select COM1.
        if (!ini.isEmpty())
            m_ini->Write(ini);
        auto option = loadedSettings();
        TOptionForm form(*option);
        auto* PortNameCmb = Child<QComboBox>(&form, u"PortNameCmb"_s);
        QCOMPARE(PortNameCmb->currentIndex(), index);
        // With no selection the combo also shows no text.
        if (index < 0)
            QVERIFY(PortNameCmb->currentText().isEmpty());
    }

    void okWritesOnlyTheTwoKeys()
    {
        // Mixes a comment, other sections, unknown keys, a stray line and a blank line to prove OK
        // rewrites only PortName and DataBasePath.
        const QByteArray before = "; front desk settings\r\n"
                                  "[SysOption]\r\n"
                                  "Password=tervix\r\n"
                                  "DoorlockPortNo=0x22B6\r\n"
                                  "[DoorlockOption]\r\n"
                                  "DelayMinutes=$1E\r\n"
                                  "PortName=com3\r\n"
                                  "UseNativeDoorlockDb=true\r\n"
                                  "a line the program does not know\r\n"
                                  "\r\n"
                                  "[Other]\r\n"
                                  "Key = Value\r\n";
        m_ini->Write(before);
        auto option = loadedSettings();
        MessageBoxRecorder boxes;
        TOptionForm form(*option);
        form.show();
        QTest::mouseClick(Child<QPushButton>(&form, u"OKBtn"_s), Qt::LeftButton);

        // Exactly one information box appears, and the dialog closes as accepted.
        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, u"请重新启动程序,以启用设置的参数！"_s);
        QCOMPARE(boxes.Boxes[0].Caption, u"提示"_s);
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Information);
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // The stored name is upper-cased from the file's com3.
        QCOMPARE(option->PortName(), u"COM3"_s);

        QCOMPARE(valueInFile(u"PortName"_s), u"COM3"_s);
        // DataBasePath was missing: saved with its default, four characters C:\\.
        QCOMPARE(valueInFile(u"DataBasePath"_s), u"C:\\\\"_s);

        // Apart from the two keys' lines, the file is the same byte for byte.
        auto ownLine = [](const QByteArray& line) {
            // Matched by prefix, so these lines are excluded from the byte comparison however
            // their values change.
            return line.startsWith("PortName=") || line.startsWith("DataBasePath=");
        };
        QList<QByteArray> others;
        for (const QByteArray& line : fileLines(m_ini->Path))
            if (!ownLine(line))
                others << line;
        QList<QByteArray> expected;
        for (const QByteArray& line : before.split('\n'))
            if (!line.isEmpty() && !ownLine(line))
                expected << line;
        // Order is compared as well, so moving or reordering any other line fails the test.
        QCOMPARE(others, expected);
    }

    void chosenPortIsInEffectAtOnce()
    {
        auto option = loadedSettings();
        MessageBoxRecorder boxes;
        TOptionForm form(*option);
        form.show();
        auto* PortNameCmb = Child<QComboBox>(&form, u"PortNameCmb"_s);
        // Index 9 is COM10; Return then accepts through the default button.
        PortNameCmb->setCurrentIndex(9);
        QTest::keyClick(PortNameCmb, Qt::Key_Return);
        QCOMPARE(option->PortName(), u"COM10"_s);
        // The number is the name's numeric suffix, here 10.
        QCOMPARE(option->PortNumber(), 10);
        QCOMPARE(valueInFile(u"PortName"_s), u"COM10"_s);
        QCOMPARE(boxes.Boxes.size(), 1);
    }

    void okWithoutSelectionStoresAnEmptyName_data()
    {
        QTest::addColumn<QByteArray>("portName");
        QTest::newRow("COM12") << QByteArray("COM12");
        QTest::newRow("empty") << QByteArray();
    }
    void okWithoutSelectionStoresAnEmptyName()
    {
        QFETCH(QByteArray, portName);
        m_ini->Write("[DoorlockOption]\r\nPortName=" + portName +
                     "\r\nDataBasePath=D:\\Hotel\\\r\n");
        auto option = loadedSettings();
        MessageBoxRecorder boxes;
        // ShowOptionForm blocks until the dialog closes, so the OK click has to come from this
        // callback.
        WhenModalShown([](QWidget* dialog) {
            auto* form = qobject_cast<TOptionForm*>(dialog);
            QVERIFY(form);
            QTest::mouseClick(Child<QPushButton>(form, u"OKBtn"_s), Qt::LeftButton);
        });
        ShowOptionForm(*option);
        // A name outside the list leaves the combo empty, and OK overwrites the old name with that
        // empty text while keeping the existing DataBasePath.
        QCOMPARE(option->PortName(), QString());
        QCOMPARE(valueInFile(u"PortName"_s), QString());
        QCOMPARE(valueInFile(u"DataBasePath"_s), u"D:\\Hotel\\"_s);
        QCOMPARE(boxes.Boxes.size(), 1);
    }

    void cancelChangesNothing_data()
    {
        QTest::addColumn<TCancelWay>("way");
        QTest::addColumn<bool>("fileExists");
        // Every cancel way runs twice, once with a file present and once without one.
        for (const auto& [name, way] : CancelWays)
            QTest::newRow(name) << way << true;
        for (const auto& [name, way] : CancelWays)
            QTest::addRow("%s, no file", name) << way << false;
    }
    void cancelChangesNothing()
    {
        QFETCH(TCancelWay, way);
        QFETCH(bool, fileExists);
        const QByteArray before = "[DoorlockOption]\r\nPortName=com3\r\n";
        if (fileExists)
            m_ini->Write(before);
        auto option = loadedSettings();
        const QString portName = option->PortName();
        MessageBoxRecorder boxes;
        WhenModalShown([way](QWidget* dialog) {
            auto* form = qobject_cast<TOptionForm*>(dialog);
            QVERIFY(form);
            auto* PortNameCmb = Child<QComboBox>(form, u"PortNameCmb"_s);
            // Choosing COM7 first ensures cancelling discards a real change, not an unchanged one.
            PortNameCmb->setCurrentIndex(6);
            CancelDialog(form, way, Child<QPushButton>(form, u"CancelBtn"_s), PortNameCmb);
        });
        ShowOptionForm(*option);
        QVERIFY(boxes.Boxes.isEmpty());
        QCOMPARE(option->PortName(), portName);
        if (fileExists)
            QCOMPARE(m_ini->Read(), before);
        else
            QVERIFY(!QFile::exists(m_ini->Path));
    }

    void failedSaveShowsTheErrorAndStillCloses()
    {
        // A folder where the file should be: the settings cannot be written.
        QVERIFY(QDir(m_ini->Dir.path()).mkdir(u"Option.ini"_s));
        // The folder occupies the file's own path, so the load sees no file and the save fails.
        auto option = loadedSettings();
        MessageBoxRecorder boxes;
        TOptionForm form(*option);
        form.show();
        // Index 4 is COM5.
        Child<QComboBox>(&form, u"PortNameCmb"_s)->setCurrentIndex(4);
        QTest::mouseClick(Child<QPushButton>(&form, u"OKBtn"_s), Qt::LeftButton);

        QCOMPARE(boxes.Boxes.size(), 1);
        // The error names the path and uses the application title and the error icon instead of
        // the restart notice.
        QCOMPARE(boxes.Boxes[0].Text, u"Unable to write to "_s + m_ini->Path + u'.');
        QCOMPARE(boxes.Boxes[0].Caption, ApplicationTitle());
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Error);
        // The dialog still closes after the failed save.
        QVERIFY(!form.isVisible());
        // The card operations that follow use the new port.
        QCOMPARE(option->PortName(), u"COM5"_s);
        QCOMPARE(option->PortNumber(), 5);
    }
};

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed
// because this Q_OBJECT class is declared in the .cpp.
QTEST_MAIN(tst_OptionForm)
#include "tst_optionform.moc"
