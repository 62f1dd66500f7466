#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TLogFile;
class TSysOption;

// The administrator password prompt. GUI thread only.
class TCheckPasswordForm : public QDialog
{
    Q_OBJECT

public:
    // A wrong password is logged (never the text entered), naming the prompt and what it
    // guards (purpose).
    TCheckPasswordForm(TSysOption& sysOption, QWidget* owner, TLogFile* log = nullptr,
                       QString purpose = {});

private:
    void btnOKClick();

    // Each control carries its field name as object name; code outside finds it by that.
    QLabel* Image1;
    QLabel* Label1;
    QLineEdit* edtPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    TSysOption& m_sysOption;
    TLogFile* const m_log;
    const QString m_purpose;
};

// True exactly when the operator confirmed the right password.
bool CheckAdminPassword(TSysOption& sysOption, QWidget* owner, TLogFile* log = nullptr,
                        const QString& purpose = {});
