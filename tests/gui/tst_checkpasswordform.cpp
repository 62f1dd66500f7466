/*
 * Checks the admin password prompt: the trimming TrimPasswordEntry applies, the prompt's layout,
 * which entries it accepts against a stored password, recovery after a wrong entry, and each way
 * to cancel. passwordSettings loads settings from the temporary directory and then sets the
 * password in memory, so results do not depend on what the file holds. Some tests show the form
 * and click OK directly, and the rest run CheckAdminPassword with a WhenModalShown callback that
 * types into the prompt.
 */
#include "core/SysOption.h"
#include "gui/CheckPasswordForm.h"
#include "gui/PasswordText.h"
#include "support/Child.h"
#include "support/MessageBoxRecorder.h"
#include "support/ModalDriver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

class tst_CheckPasswordForm : public QObject
{
    Q_OBJECT

private:
    // Shared by every test in this object, so each test that needs a password sets it explicitly
    // instead of relying on the file.
    QTemporaryDir m_dir;

    std::unique_ptr<TSysOption> passwordSettings(const QString& password)
    {
        auto sysOption = std::make_unique<TSysOption>(m_dir.filePath(u"Option.ini"_s));
        sysOption->Load();
        // Set after Load so it replaces whatever Load read.
        sysOption->SetPassword(password);
        return sysOption;
    }

private slots:
    void trimming_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << u"tervix"_s << u"tervix"_s;
        QTest::newRow("blanks around") << u"  tervix \t"_s << u"tervix"_s;
        QTest::newRow("control characters") << u"\u0001\ntervix\r\u001f"_s << u"tervix"_s;
        QTest::newRow("inner blanks kept") << u" ter vix "_s << u"ter vix"_s;
        // Trims to an empty string, which is why blanks match an empty stored password.
        QTest::newRow("blanks only") << u"   "_s << QString();
        // '!' is code 33, one above the space character (32), and it stays at both ends.
        QTest::newRow("code 33 kept") << u"!x!"_s << u"!x!"_s;
    }
    void trimming()
    {
        QFETCH(QString, entry);
        QFETCH(QString, expected);
        QCOMPARE(TrimPasswordEntry(entry), expected);
    }

    void layout()
    {
        TSysOption sysOption(m_dir.filePath(u"Option.ini"_s));
        TCheckPasswordForm form(sysOption, nullptr);
        QCOMPARE(form.windowTitle(), u"请输入管理员密码"_s);
        QCOMPARE(form.size(), QSize(306, 140));
        auto* btnOK = Child<QPushButton>(&form, u"btnOK"_s);
        auto* edtPswd = Child<QLineEdit>(&form, u"edtPswd"_s);
        QCOMPARE(btnOK->text(), u"确定"_s);
        QVERIFY(btnOK->isDefault());
        QCOMPARE(Child<QPushButton>(&form, u"btnCancel"_s)->text(), u"取消"_s);
        QCOMPARE(edtPswd->echoMode(), QLineEdit::Password);
        QCOMPARE(edtPswd->geometry(), QRect(128, 36, 153, 20));
        QCOMPARE(Child<QLabel>(&form, u"Image1"_s)->pixmap().size(), QSize(32, 32));
        // Tab from the password field goes straight to OK.
        QCOMPARE(edtPswd->nextInFocusChain(), btnOK);
    }

    void entries_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right") << u"tervix"_s << u"tervix"_s << true;
        QTest::newRow("right with blanks") << u"tervix"_s << u"  tervix  "_s << true;
        // Matching is case-sensitive, and an empty entry fails against a non-empty password.
        QTest::newRow("other case") << u"tervix"_s << u"TERVIX"_s << false;
        QTest::newRow("empty entry") << u"tervix"_s << QString() << false;
        QTest::newRow("empty password, blanks") << QString() << u"   "_s << true;
        QTest::newRow("chinese password") << u"前台密码"_s << u"前台密码"_s << true;
    }
    void entries()
    {
        QFETCH(QString, password);
        QFETCH(QString, entry);
        QFETCH(bool, accepted);
        MessageBoxRecorder boxes;
        auto sysOption = passwordSettings(password);
        TCheckPasswordForm form(*sysOption, nullptr);
        form.show();
        auto* edtPswd = Child<QLineEdit>(&form, u"edtPswd"_s);
        edtPswd->setText(entry);
        QTest::mouseClick(Child<QPushButton>(&form, u"btnOK"_s), Qt::LeftButton);
        if (accepted) {
            QCOMPARE(form.result(), int(QDialog::Accepted));
            // An accepted entry shows no message box.
            QVERIFY(boxes.Boxes.isEmpty());
        } else {
            // Refused: the prompt says so and stays open with the entry as it was.
            QVERIFY(form.isVisible());
            QCOMPARE(boxes.Boxes.size(), 1);
            QCOMPARE(boxes.Boxes[0].Text, u"密码错误 ！"_s);
            QCOMPARE(boxes.Boxes[0].Caption, u"提示"_s);
            QCOMPARE(boxes.Boxes[0].BoxIcon, TMessageBox::Icon::Error);
            QCOMPARE(edtPswd->text(), entry);
        }
    }

    // A typed wrong entry with Return keeps the prompt open. The field is then cleared and the
    // right entry typed, and exactly one box, from the wrong entry, is expected.
    void wrongThenRight()
    {
        MessageBoxRecorder boxes;
        auto sysOption = passwordSettings(u"tervix"_s);
        bool result = true;
        WhenModalShown([](QWidget* dialog) {
            auto* edtPswd = Child<QLineEdit>(dialog, u"edtPswd"_s);
            QTest::keyClicks(edtPswd, u"wrong"_s);
            QTest::keyClick(edtPswd, Qt::Key_Return);
            QVERIFY(dialog->isVisible());
            edtPswd->clear();
            QTest::keyClicks(edtPswd, u"tervix"_s);
            QTest::keyClick(edtPswd, Qt::Key_Return);
        });
        result = CheckAdminPassword(*sysOption, nullptr);
        QVERIFY(result);
        QCOMPARE(boxes.Boxes.size(), 1);
    }

    void cancelWays_data()
    {
        QTest::addColumn<TCancelWay>("way");
        for (const auto& [name, way] : CancelWays)
            QTest::newRow(name) << way;
    }
    void cancelWays()
    {
        QFETCH(TCancelWay, way);
        auto sysOption = passwordSettings(u"tervix"_s);
        WhenModalShown([way](QWidget* dialog) {
            auto* edtPswd = Child<QLineEdit>(dialog, u"edtPswd"_s);
            // The correct password is already typed, so a false return proves that cancelling wins
            // over an entry that was never confirmed.
            edtPswd->setText(u"tervix"_s);
            CancelDialog(dialog, way, Child<QPushButton>(dialog, u"btnCancel"_s), edtPswd);
        });
        QVERIFY(!CheckAdminPassword(*sysOption, nullptr));
    }
};

QTEST_MAIN(tst_CheckPasswordForm)
#include "tst_checkpasswordform.moc"
