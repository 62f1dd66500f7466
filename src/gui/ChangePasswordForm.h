#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TLogFile;
class TSysOption;

// Takes a new administrator password twice and stores it in the settings file.
// GUI thread only.
class TChangePasswordForm : public QDialog
{
    Q_OBJECT

public:
    // A change that was saved is logged (never the password).
    TChangePasswordForm(TSysOption& sysOption, QWidget* owner, TLogFile* log = nullptr);

private:
    void btnOKClick();

    // Each control carries its field name as object name; code outside finds it by that.
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* edtPswd;
    QLineEdit* edtConfirmPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    TSysOption& m_sysOption;
    TLogFile* const m_log;
};

// Shows the change dialog modally over its owner; the caller has already checked the
// current password.
void ChangeAdminPassword(TSysOption& sysOption, QWidget* owner, TLogFile* log = nullptr);
