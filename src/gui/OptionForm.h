#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class TLogFile;
class TOption;

// The encoder driver's settings dialog: chooses the encoder's serial port and saves the
// encoder settings. It edits the shared TOption directly. GUI thread only.
class TOptionForm : public QDialog
{
    Q_OBJECT

public:
    // Saved options are logged.
    TOptionForm(TOption& option, QWidget* owner = nullptr, TLogFile* log = nullptr);

private:
    void FormCreate();
    void OKBtnClick();

    // Each control carries its field name as object name; code outside finds it by that.
    QLabel* Label3;
    QComboBox* PortNameCmb;
    QLabel* Label2;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    TOption& m_option;
    TLogFile* const m_log;
};

// Creates the dialog without an owner, shows it modally and destroys it; what the program
// hands to the encoder driver as its options dialog.
void ShowOptionForm(TOption& option, TLogFile* log = nullptr);
