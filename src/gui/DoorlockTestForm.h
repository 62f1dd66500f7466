#pragma once

#include "core/DateTime.h"
#include "doorlock/ProgramObjects.h"

#include <QDialog>
#include <QList>
#include <cstdint>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct TCardIssue;

// Lets an operator exercise the encoder by hand: open, close and sound it, write a card for a
// typed room and stay, read the card's number, erase the card. Writing keeps the room times and
// issue records like a door request does. Needs CurrentDoorlock to be set.
//
// GUI thread only. Each button's device and store work waits for its turn on the encoder queue
// and runs there, as door requests do, while the window's event loop keeps turning: the window
// stays responsive while a request holds the encoder, and requests never interleave with a card
// step of the dialog. Needs EncoderQueue to be set.
class TDoorlockTestForm : public QDialog
{
    Q_OBJECT

public:
    explicit TDoorlockTestForm(const TProgramObjects& objects, QWidget* owner = nullptr);

    // While a button's work runs, closing is put off until it has ended.
    void reject() override;

    // True while a button's work runs; the controls are disabled meanwhile.
    bool IsBusy() const { return m_busy; }

private:
    void FormCreate();
    void OpenPortBtnClick();
    void beepBtnClick();
    void ClosePortBtnClick();
    void WriteCardBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    // Why the driver refused the room number of the card, or nothing when it did not.
    static QString RoomNoRefusal(const TCardIssue& card);

    // Connects a button to its handler, run inside the error-box guard.
    void OnClick(QPushButton* button, void (TDoorlockTestForm::*handler)());
    // Runs the work on the encoder queue with the controls disabled; rethrows its error here.
    void RunOffGuiThread(const std::function<void()>& work);

    // Each control carries its field name as object name; code outside finds it by that.
    QPushButton* OpenPortBtn;
    QPushButton* beepBtn;
    QPushButton* ClosePortBtn;
    QLabel* Label2;
    QLineEdit* RoomBuildingCodeTxt;
    QLabel* Label3;
    QLineEdit* RoomFloorCodeTxt;
    QLabel* Label4;
    QLineEdit* RoomNoTxt;
    QLabel* Label7;
    QLineEdit* CheckInDateTimeTxt;
    QLabel* Label8;
    QLineEdit* CheckOutDateTimeTxt;
    QPushButton* WriteCardBtn;
    QCheckBox* IsCopyCheckBox;
    QLabel* Label1;
    QLineEdit* CardNoTxt;
    QPushButton* ReadCardBtn;
    QPushButton* EraseCardBtn;

    const TProgramObjects m_objects;
    QList<QWidget*> m_controls;
    bool m_busy = false;
    bool m_closeRequested = false;
};
