/*
 * Asks for a new administrator password twice. When both entries agree after trimming, it stores
 * the password through TSysOption, saves the settings, logs the change and closes with accept. A
 * mismatch shows an error, changes nothing and leaves the dialog open for another try.
 */
#include "gui/ChangePasswordForm.h"

#include "core/LogFile.h"
#include "core/SysOption.h"
#include "gui/Artwork.h"
#include "gui/FormControls.h"
#include "gui/MessageBox.h"
#include "gui/PasswordText.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

TChangePasswordForm::TChangePasswordForm(TSysOption& sysOption, QWidget* owner, TLogFile* log)
    : QDialog(owner), m_sysOption(sysOption), m_log(log)
{
    FormControls::FixDialog(this, u"ChangePasswordForm"_s, u"更改管理员密码"_s, QSize(346, 163),
                            FormControls::SongFont(12));

    Image1 = FormControls::Place<QLabel>(this, u"Image1"_s, QRect(28, 24, 48, 48));
    Image1->setPixmap(Artwork::KeysPicture(48));

    Label1 = FormControls::Place<QLabel>(this, u"Label1"_s, QRect(124, 32, 48, 12), u"新密码："_s);

    Label2 =
        FormControls::Place<QLabel>(this, u"Label2"_s, QRect(100, 68, 72, 12), u"新密码确认："_s);

    edtPswd = FormControls::PasswordEdit(this, u"edtPswd"_s, QRect(176, 28, 137, 20));
    edtConfirmPswd = FormControls::PasswordEdit(this, u"edtConfirmPswd"_s, QRect(176, 64, 137, 20));

    const auto buttons =
        FormControls::OkCancelButtons(this, u"btnOK"_s, {154, 116}, u"btnCancel"_s, {242, 116});
    btnOK = buttons.Ok;
    btnCancel = buttons.Cancel;
    FormControls::TabChain({edtPswd, edtConfirmPswd, btnOK, btnCancel});

    // OK goes through RunGuarded, so accept is reached only when every step before it has returned
    // normally.
    connect(btnOK, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { btnOKClick(); }); });
}

void TChangePasswordForm::btnOKClick()
{
    // Both entries pass through the same trimming before they are compared, so entries that differ
    // only in what it trims count as equal, and two blank entries also match.
    const QString password = TrimPasswordEntry(edtPswd->text());
    if (password != TrimPasswordEntry(edtConfirmPswd->text())) {
        TMessageBox::Show(this, u"您两次输入的密码不一致，请重新输入！"_s, u"提示"_s,
                          TMessageBox::Icon::Error);
        return;
    }
    // The new password is in force from here on, even if the file cannot take it; a failed
    // save leaves the dialog open so the operator sees the error and may try again.
    m_sysOption.SetPassword(password);
    m_sysOption.Save();
    if (m_log)
        m_log->WriteLog(u"administrator password changed"_s);
    TMessageBox::Show(this, u"管理员密码更改成功！"_s, u"提示"_s, TMessageBox::Icon::Information);
    accept();
}

void ChangeAdminPassword(TSysOption& sysOption, QWidget* owner, TLogFile* log)
{
    // The form lives on the stack for one modal run; its result is not needed, since a saved
    // change has already taken effect.
    TChangePasswordForm form(sysOption, owner, log);
    form.exec();
}
