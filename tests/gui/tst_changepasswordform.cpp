/*
 * Checks the admin password change dialog and how it affects the settings and their file. init
 * gives each test a fresh temporary ini file, and loadedSettings reads a TSysOption from it. Tests
 * either drive the form directly through showAndSubmit or call ChangeAdminPassword and
 * CheckAdminPassword with a WhenModalShown callback that fills the entries. MessageBoxRecorder
 * collects the text, caption and icon of every box shown, and m_ini reads the file back to prove
 * what was or was not written.
 */
#include "core/SysOption.h"
#include "gui/ChangePasswordForm.h"
#include "gui/CheckPasswordForm.h"
#include "support/Child.h"
#include "support/MessageBoxRecorder.h"
#include "support/ModalDriver.h"
#include "support/TempIniFile.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Answers the next password prompt with the entry and reports whether it was accepted; a
// refused entry is followed by Cancel so the prompt ends either way.
bool promptAccepts(TSysOption& sysOption, const QString& entry)
{
    // Visibility after the OK click is how a refusal is detected. A refused prompt stays open, and
    // the Cancel click then makes CheckAdminPassword return false.
    WhenModalShown([entry](QWidget* dialog) {
        auto* prompt = qobject_cast<TCheckPasswordForm*>(dialog);
        QVERIFY(prompt);
        Child<QLineEdit>(prompt, u"edtPswd"_s)->setText(entry);
        QTest::mouseClick(Child<QPushButton>(prompt, u"btnOK"_s), Qt::LeftButton);
        if (prompt->isVisible())
            QTest::mouseClick(Child<QPushButton>(prompt, u"btnCancel"_s), Qt::LeftButton);
    });
    return CheckAdminPassword(sysOption, nullptr);
}

// Runs the change dialog the way the main window does, fills both entries and presses Enter.
void changeThroughDialog(TSysOption& sysOption, const QString& entry, const QString& confirm)
{
    // btnOK is the default button, so Return in the confirmation field submits the form. If the
    // form is still visible (mismatch or failed save), Cancel ends exec so ChangeAdminPassword can
    // return.
    WhenModalShown([entry, confirm](QWidget* dialog) {
        auto* form = qobject_cast<TChangePasswordForm*>(dialog);
        QVERIFY(form);
        auto* edtConfirmPswd = Child<QLineEdit>(form, u"edtConfirmPswd"_s);
        Child<QLineEdit>(form, u"edtPswd"_s)->setText(entry);
        edtConfirmPswd->setText(confirm);
        QTest::keyClick(edtConfirmPswd, Qt::Key_Return);
        if (form->isVisible())
            QTest::mouseClick(Child<QPushButton>(form, u"btnCancel"_s), Qt::LeftButton);
    });
    ChangeAdminPassword(sysOption, nullptr);
}

// Shows the form, fills both entries and presses OK.
void showAndSubmit(TChangePasswordForm& form, const QString& entry, const QString& confirm)
{
    // Shown without exec, so the caller can still inspect visibility, result and the entries after
    // the click.
    form.show();
    Child<QLineEdit>(&form, u"edtPswd"_s)->setText(entry);
    Child<QLineEdit>(&form, u"edtConfirmPswd"_s)->setText(confirm);
    QTest::mouseClick(Child<QPushButton>(&form, u"btnOK"_s), Qt::LeftButton);
}

} // namespace

class tst_ChangePasswordForm : public QObject
{
    Q_OBJECT

private:
    // Replaced by init before every test, so each test starts with its own temporary directory and
    // file.
    std::unique_ptr<TTempIniFile> m_ini;

    // Each call reads the file afresh. A second call stands in for the settings after a restart.
    std::unique_ptr<TSysOption> loadedSettings() const { return m_ini->Loaded<TSysOption>(); }

private slots:
    void init()
    {
        m_ini = std::make_unique<TTempIniFile>();
        // Without a usable temporary directory, no file check in the test would mean anything.
        QVERIFY(m_ini->Dir.isValid());
    }

    void layout()
    {
        auto sysOption = loadedSettings();
        TChangePasswordForm form(*sysOption, nullptr);
        QCOMPARE(form.windowTitle(), u"更改管理员密码"_s);
        QCOMPARE(form.size(), QSize(346, 163));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.font().family(), u"宋体"_s);
        QCOMPARE(form.font().pixelSize(), 12);
        auto* Image1 = Child<QLabel>(&form, u"Image1"_s);
        auto* Label1 = Child<QLabel>(&form, u"Label1"_s);
        auto* Label2 = Child<QLabel>(&form, u"Label2"_s);
        auto* edtPswd = Child<QLineEdit>(&form, u"edtPswd"_s);
        auto* edtConfirmPswd = Child<QLineEdit>(&form, u"edtConfirmPswd"_s);
        auto* btnOK = Child<QPushButton>(&form, u"btnOK"_s);
        auto* btnCancel = Child<QPushButton>(&form, u"btnCancel"_s);
        QCOMPARE(Image1->geometry(), QRect(28, 24, 48, 48));
        QCOMPARE(Image1->pixmap().size(), QSize(48, 48));
        QCOMPARE(Label1->text(), u"新密码："_s);
        QCOMPARE(Label1->geometry(), QRect(124, 32, 48, 12));
        QCOMPARE(Label2->text(), u"新密码确认："_s);
        QCOMPARE(Label2->geometry(), QRect(100, 68, 72, 12));
        QCOMPARE(edtPswd->geometry(), QRect(176, 28, 137, 20));
        QCOMPARE(edtConfirmPswd->geometry(), QRect(176, 64, 137, 20));
        QCOMPARE(edtPswd->echoMode(), QLineEdit::Password);
        QCOMPARE(edtConfirmPswd->echoMode(), QLineEdit::Password);
        QVERIFY(edtPswd->text().isEmpty());
        QVERIFY(edtConfirmPswd->text().isEmpty());
        QCOMPARE(btnOK->text(), u"确定"_s);
        QCOMPARE(btnOK->geometry(), QRect(154, 116, 73, 23));
        QVERIFY(btnOK->isDefault());
        QCOMPARE(btnCancel->text(), u"取消"_s);
        QCOMPARE(btnCancel->geometry(), QRect(242, 116, 73, 23));
        QVERIFY(!btnCancel->isDefault());
    }

    void tabOrder()
    {
        auto sysOption = loadedSettings();
        TChangePasswordForm form(*sysOption, nullptr);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* edtPswd = Child<QLineEdit>(&form, u"edtPswd"_s);
        QCOMPARE(QApplication::focusWidget(), edtPswd);
        // Focus starts in edtPswd. Each Tab is sent to whatever has focus now, and the last
        // expected widget is edtPswd again, which proves the cycle closes after four steps.
        for (QWidget* next : QList<QWidget*>{Child<QLineEdit>(&form, u"edtConfirmPswd"_s),
                                             Child<QPushButton>(&form, u"btnOK"_s),
                                             Child<QPushButton>(&form, u"btnCancel"_s), edtPswd}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void centredOverItsOwner()
    {
        QWidget owner;
        owner.setGeometry(60, 40, 600, 450);
        owner.show();
        auto sysOption = loadedSettings();
        TChangePasswordForm form(*sysOption, &owner);
        form.show();
        const QPoint offset = form.geometry().center() - owner.geometry().center();
        // Allows some placement slack. An offset of (25, 15) gives 40 and passes, while (30, 20)
        // gives 50 and fails.
        QVERIFY2(offset.manhattanLength() <= 40, "the dialog sits over the middle of its owner");
    }

    // The rows show that the comparison is case-sensitive, that an empty confirmation does not
    // match, and that trimming only removes the ends, since "sun rise" keeps its inner blank.
    void mismatchChangesNothing_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("confirm");
        QTest::newRow("different words") << u"sunrise"_s << u"sunset"_s;
        QTest::newRow("letter case") << u"sunrise"_s << u"Sunrise"_s;
        QTest::newRow("confirmation empty") << u"sunrise"_s << QString();
        QTest::newRow("inner blank") << u"sun rise"_s << u"sunrise"_s;
    }
    void mismatchChangesNothing()
    {
        QFETCH(QString, entry);
        QFETCH(QString, confirm);
        // Compared byte for byte at the end to prove the file was not rewritten at all.
        const QByteArray before = "[SysOption]\r\nPassword=tervix\r\n";
        m_ini->Write(before);
        auto sysOption = loadedSettings();
        MessageBoxRecorder boxes;
        TChangePasswordForm form(*sysOption, nullptr);
        showAndSubmit(form, entry, confirm);

        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, u"您两次输入的密码不一致，请重新输入！"_s);
        QCOMPARE(boxes.Boxes[0].Caption, u"提示"_s);
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Error);
        QVERIFY(form.isVisible());
        // Result stays Rejected because the dialog was never accepted, and the entries are left as
        // typed for correction.
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QCOMPARE(Child<QLineEdit>(&form, u"edtPswd"_s)->text(), entry);
        QCOMPARE(Child<QLineEdit>(&form, u"edtConfirmPswd"_s)->text(), confirm);
        QCOMPARE(sysOption->Password(), u"tervix"_s);
        QCOMPARE(m_ini->Read(), before);
    }

    void entriesAreTrimmedBeforeComparing()
    {
        auto sysOption = loadedSettings();
        MessageBoxRecorder boxes;
        // Leading blanks and tabs and trailing blanks on both entries are cut before comparing,
        // and the trimmed value is what is stored.
        changeThroughDialog(*sysOption, u"  sunrise\t"_s, u"sunrise   "_s);
        QCOMPARE(sysOption->Password(), u"sunrise"_s);
        QCOMPARE(m_ini->Value(u"SysOption"_s, u"Password"_s), u"sunrise"_s);
    }

    void successWritesAllNineKeys()
    {
        // Hand-written forms: hex, a missing key, a number out of its range, a boolean word, a
        // boolean 2, and lines of other owners that must survive.
        m_ini->Write("; front desk\r\n"
                     "[SysOption]\r\n"
                     "Password=tervix\r\n"
                     "DoorlockPortNo=9100\r\n"
                     "PolicePortNo=0x10\r\n"
                     "MemberPortNo=$20\r\n"
                     "[DoorlockOption]\r\n"
                     "PortName=COM4\r\n"
                     "DelayMinutes=30\r\n"
                     "DelayMinutes2=-15\r\n"
                     "UseNativeDoorlockDb=2\r\n"
                     "SaveDoorlockRecord=true\r\n"
                     "[Database]\r\n"
                     "Driver=QSQLITE\r\n");
        // Nine keys are expected afterwards: five under SysOption (Password and four port numbers)
        // and four under DoorlockOption.
        auto sysOption = loadedSettings();
        MessageBoxRecorder boxes;
        TChangePasswordForm form(*sysOption, nullptr);
        showAndSubmit(form, u"sunrise"_s, u"sunrise"_s);

        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, u"管理员密码更改成功！"_s);
        QCOMPARE(boxes.Boxes[0].Caption, u"提示"_s);
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Information);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(!form.isVisible());
        QCOMPARE(sysOption->Password(), u"sunrise"_s);

        const QString sys = u"SysOption"_s;
        const QString doorlock = u"DoorlockOption"_s;
        QCOMPARE(m_ini->Value(sys, u"Password"_s), u"sunrise"_s);
        QCOMPARE(m_ini->Value(sys, u"DoorlockPortNo"_s), u"9100"_s);
        // Hex written as 0x10 and as $20 are read as 16 and 32 and written back in decimal.
        // ScanPortNo was missing and is written with 8881.
        QCOMPARE(m_ini->Value(sys, u"PolicePortNo"_s), u"16"_s);
        QCOMPARE(m_ini->Value(sys, u"MemberPortNo"_s), u"32"_s);
        QCOMPARE(m_ini->Value(sys, u"ScanPortNo"_s), u"8881"_s);
        QCOMPARE(m_ini->Value(doorlock, u"DelayMinutes"_s), u"30"_s);
        // A number out of its range is never written back: its default is, as in use.
        QCOMPARE(m_ini->Value(doorlock, u"DelayMinutes2"_s), u"0"_s);
        // The stored value 2 comes back as 1, and the word true under SaveDoorlockRecord comes
        // back as 0.
        QCOMPARE(m_ini->Value(doorlock, u"UseNativeDoorlockDb"_s), u"1"_s);
        QCOMPARE(m_ini->Value(doorlock, u"SaveDoorlockRecord"_s), u"0"_s);
        // Keys the settings do not own, such as PortName and Driver, survive the rewrite.
        QCOMPARE(m_ini->Value(doorlock, u"PortName"_s), u"COM4"_s);
        QCOMPARE(m_ini->Value(u"Database"_s, u"Driver"_s), u"QSQLITE"_s);
        // The leading comment line is also kept at the top of the file.
        QVERIFY(m_ini->Read().startsWith("; front desk\r\n"));
    }

    void emptyPasswordIsSetAndAccepted()
    {
        auto sysOption = loadedSettings();
        MessageBoxRecorder boxes;
        changeThroughDialog(*sysOption, QString(), QString());
        QCOMPARE(boxes.Boxes.size(), 1);
        QCOMPARE(boxes.Boxes[0].Text, u"管理员密码更改成功！"_s);
        QCOMPARE(sysOption->Password(), QString());
        // Present with an empty value, not missing (which would mean the default again).
        QCOMPARE(m_ini->Value(u"SysOption"_s, u"Password"_s), QString());

        // The empty stored password matches an empty entry and an all-blank one, since blanks trim
        // to empty, while the previous password is refused.
        QVERIFY(promptAccepts(*sysOption, QString()));
        QVERIFY(promptAccepts(*sysOption, u"   "_s));
        QVERIFY(!promptAccepts(*sysOption, u"tervix"_s));

        // As after a restart: the settings read afresh from the file.
        auto restarted = loadedSettings();
        QCOMPARE(restarted->Password(), QString());
        QVERIFY(promptAccepts(*restarted, u" \t "_s));
        QVERIFY(!promptAccepts(*restarted, u"tervix"_s));
    }

    // The old password is accepted before the change and refused after it, both in memory and
    // after a reload. The non-ASCII password survives the round trip through the file.
    void promptTakesTheNewPasswordAndRefusesTheOld()
    {
        auto sysOption = loadedSettings();
        MessageBoxRecorder boxes;
        QVERIFY(promptAccepts(*sysOption, u"tervix"_s));
        changeThroughDialog(*sysOption, u"前台2024"_s, u"前台2024"_s);
        QVERIFY(promptAccepts(*sysOption, u"前台2024"_s));
        QVERIFY(!promptAccepts(*sysOption, u"tervix"_s));

        auto restarted = loadedSettings();
        QVERIFY(promptAccepts(*restarted, u"前台2024"_s));
        QVERIFY(!promptAccepts(*restarted, u"tervix"_s));
    }

    void failedSaveShowsTheErrorAndKeepsTheDialogOpen()
    {
        // A folder where the file should be: the settings cannot be written.
        QVERIFY(QDir(m_ini->Dir.path()).mkdir(u"Option.ini"_s));
        auto sysOption = loadedSettings();
        MessageBoxRecorder boxes;
        TChangePasswordForm form(*sysOption, nullptr);
        showAndSubmit(form, u"sunrise"_s, u"sunrise"_s);

        QCOMPARE(boxes.Boxes.size(), 1);
        // The caption here is ApplicationTitle(), not the prompt caption the other boxes use, and
        // the text names the file's full path.
        QCOMPARE(boxes.Boxes[0].Text, u"Unable to write to "_s + m_ini->Path + u'.');
        QCOMPARE(boxes.Boxes[0].Caption, ApplicationTitle());
        QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Error);
        QVERIFY(form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Rejected));
        // In force for the rest of the run although the file could not take it.
        QCOMPARE(sysOption->Password(), u"sunrise"_s);
        // The prompt checks against the in-memory password, so the unsaved value works until the
        // program ends.
        QVERIFY(promptAccepts(*sysOption, u"sunrise"_s));
    }

    void cancelChangesNothing_data()
    {
        QTest::addColumn<TCancelWay>("way");
        // CancelWays supplies a row name and a TCancelWay for each row.
        for (const auto& [name, way] : CancelWays)
            QTest::newRow(name) << way;
    }
    void cancelChangesNothing()
    {
        QFETCH(TCancelWay, way);
        // The 0x10 form would be rewritten as 16 by any save, as successWritesAllNineKeys shows,
        // so byte equality proves nothing was saved.
        const QByteArray before = "[SysOption]\r\nPassword=tervix\r\nPolicePortNo=0x10\r\n";
        m_ini->Write(before);
        auto sysOption = loadedSettings();
        MessageBoxRecorder boxes;
        WhenModalShown([way](QWidget* dialog) {
            auto* form = qobject_cast<TChangePasswordForm*>(dialog);
            QVERIFY(form);
            auto* edtConfirmPswd = Child<QLineEdit>(form, u"edtConfirmPswd"_s);
            Child<QLineEdit>(form, u"edtPswd"_s)->setText(u"sunrise"_s);
            edtConfirmPswd->setText(u"sunrise"_s);
            // Both entries match before cancelling, so only the cancel prevents a successful
            // change.
            CancelDialog(form, way, Child<QPushButton>(form, u"btnCancel"_s), edtConfirmPswd);
        });
        ChangeAdminPassword(*sysOption, nullptr);
        // Cancelling shows neither the success box nor an error box.
        QVERIFY(boxes.Boxes.isEmpty());
        QCOMPARE(sysOption->Password(), u"tervix"_s);
        QCOMPARE(m_ini->Read(), before);
    }
};

QTEST_MAIN(tst_ChangePasswordForm)
#include "tst_changepasswordform.moc"
