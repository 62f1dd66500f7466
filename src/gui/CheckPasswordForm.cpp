/*
 * Prompts for the administrator password and accepts only when the trimmed entry equals the stored
 * one. A wrong entry is logged with the prompt's title and purpose and reported in an error box,
 * and the dialog stays open, so the operator may retry any number of times or cancel.
 */
#include "gui/CheckPasswordForm.h"

#include "core/LogFile.h"
#include "core/SysOption.h"
#include "gui/Artwork.h"
#include "gui/FormControls.h"
#include "gui/MessageBox.h"
#include "gui/PasswordText.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

using namespace Qt::Literals::StringLiterals;

TCheckPasswordForm::TCheckPasswordForm(TSysOption& sysOption, QWidget* owner, TLogFile* log,
                                       QString purpose)
    : QDialog(owner), m_sysOption(sysOption), m_log(log), m_purpose(std::move(purpose))
{
    FormControls::FixDialog(this, u"CheckPasswordForm"_s, u"请输入管理员密码"_s, QSize(306, 140),
                            FormControls::SongFont(12));

    Image1 = FormControls::Place<QLabel>(this, u"Image1"_s, QRect(28, 28, 32, 32));
    Image1->setPixmap(Artwork::KeysPicture(32));

    Label1 = FormControls::Place<QLabel>(this, u"Label1"_s, QRect(88, 40, 36, 12), u"密码："_s);

    edtPswd = FormControls::PasswordEdit(this, u"edtPswd"_s, QRect(128, 36, 153, 20));

    const auto buttons =
        FormControls::OkCancelButtons(this, u"btnOK"_s, {120, 96}, u"btnCancel"_s, {208, 96});
    btnOK = buttons.Ok;
    btnCancel = buttons.Cancel;
    FormControls::TabChain({edtPswd, btnOK, btnCancel});

    connect(btnOK, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { btnOKClick(); }); });
}

void TCheckPasswordForm::btnOKClick()
{
    // Only the entry is trimmed; the stored password is compared as it is.
    if (TrimPasswordEntry(edtPswd->text()) == m_sysOption.Password()) {
        accept();
        return;
    }
    if (m_log)
        m_log->WriteLog(u"wrong administrator password in the prompt \""_s + windowTitle() +
                        u"\" for "_s + m_purpose);
    TMessageBox::Show(this, u"密码错误 ！"_s, u"提示"_s, TMessageBox::Icon::Error);
    // Focus goes back to the field so the next attempt can be typed at once.
    edtPswd->setFocus();
}

bool CheckAdminPassword(TSysOption& sysOption, QWidget* owner, TLogFile* log,
                        const QString& purpose)
{
    TCheckPasswordForm form(sysOption, owner, log, purpose);
    // The dialog lives only for this call, and any result other than Accepted gives false.
    return form.exec() == QDialog::Accepted;
}
