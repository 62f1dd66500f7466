/*
 * Builds the encoder test dialog and connects each button to a handler that runs under RunGuarded.
 * Each handler sends its device or store work through RunOffGuiThread to the encoder queue. While
 * that work runs, m_busy is set and the controls in m_controls are disabled, and a close asked for
 * meanwhile is kept in m_closeRequested until OnClick carries it out after the handler returns.
 * When the card step reports failure, writing a card explains a refused stay or room number in a
 * message box.
 */
#include "gui/DoorlockTestForm.h"

#include "core/BackgroundCall.h"
#include "core/OrderedQueue.h"
#include "core/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardData.h"
#include "doorlock/CardIssue.h"
#include "gui/FormControls.h"
#include "gui/MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kGuestName = u"Test"_s;
const QString kTimePattern = u"YYYY-MM-DD HH:NN:SS"_s;

// Every button has the same 75 by 25 size; only its corner differs.
QPushButton* button(QWidget* parent, const QString& name, const QString& text, int left, int top)
{
    auto* control = new QPushButton(text, parent);
    control->setObjectName(name);
    control->setGeometry(left, top, 75, 25);
    return control;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text, int left, int top)
{
    auto* control = new QLabel(text, parent);
    control->setObjectName(name);
    control->move(left, top);
    control->adjustSize();
    return control;
}

QLineEdit* edit(QWidget* parent, const QString& name, const QString& text, const QRect& geometry)
{
    auto* control = new QLineEdit(text, parent);
    control->setObjectName(name);
    control->setGeometry(geometry);
    return control;
}

} // namespace

TDoorlockTestForm::TDoorlockTestForm(const TProgramObjects& objects, QWidget* owner)
    : QDialog(owner), m_objects(objects)
{
    FormControls::FixDialog(this, u"DoorlockTestForm"_s, u"测试"_s, QSize(599, 394),
                            FormControls::SmallSystemFont());

    OpenPortBtn = button(this, u"OpenPortBtn"_s, u"打开串口"_s, 144, 24);
    beepBtn = button(this, u"beepBtn"_s, u"Beep"_s, 280, 24);
    ClosePortBtn = button(this, u"ClosePortBtn"_s, u"关闭串口"_s, 424, 24);

    Label2 = label(this, u"Label2"_s, u"楼号:"_s, 104, 152);
    RoomBuildingCodeTxt = edit(this, u"RoomBuildingCodeTxt"_s, u"00"_s, QRect(160, 152, 71, 21));
    Label3 = label(this, u"Label3"_s, u"楼层:"_s, 248, 152);
    RoomFloorCodeTxt = edit(this, u"RoomFloorCodeTxt"_s, u"01"_s, QRect(280, 152, 71, 21));
    Label4 = label(this, u"Label4"_s, u"房号:"_s, 392, 152);
    RoomNoTxt = edit(this, u"RoomNoTxt"_s, u"01"_s, QRect(424, 152, 71, 21));

    Label7 = label(this, u"Label7"_s, u"起始时间："_s, 96, 200);
    CheckInDateTimeTxt = edit(this, u"CheckInDateTimeTxt"_s, QString(), QRect(160, 200, 121, 21));
    Label8 = label(this, u"Label8"_s, u"到"_s, 304, 200);
    CheckOutDateTimeTxt = edit(this, u"CheckOutDateTimeTxt"_s, QString(), QRect(336, 200, 121, 21));

    WriteCardBtn = button(this, u"WriteCardBtn"_s, u"写卡"_s, 424, 248);
    IsCopyCheckBox = FormControls::Place<QCheckBox>(this, u"IsCopyCheckBox"_s,
                                                    QRect(320, 256, 57, 17), u"复制"_s);

    Label1 = label(this, u"Label1"_s, u"卡号"_s, 104, 312);
    CardNoTxt = edit(this, u"CardNoTxt"_s, QString(), QRect(160, 304, 121, 21));
    ReadCardBtn = button(this, u"ReadCardBtn"_s, u"读卡"_s, 320, 304);
    EraseCardBtn = button(this, u"EraseCardBtn"_s, u"销卡"_s, 424, 304);

    // The focus chain, in tab order.
    m_controls = {OpenPortBtn,      ClosePortBtn,        CardNoTxt,           RoomNoTxt,
                  RoomFloorCodeTxt, RoomBuildingCodeTxt, ReadCardBtn,         WriteCardBtn,
                  EraseCardBtn,     CheckInDateTimeTxt,  CheckOutDateTimeTxt, beepBtn,
                  IsCopyCheckBox};
    // Chains each control to the next, so the 13 controls give 12 links from OpenPortBtn to
    // IsCopyCheckBox; RunOffGuiThread disables this same list.
    for (qsizetype i = 1; i < m_controls.size(); ++i)
        setTabOrder(m_controls.at(i - 1), m_controls.at(i));
    OpenPortBtn->setFocus();

    OnClick(OpenPortBtn, &TDoorlockTestForm::OpenPortBtnClick);
    OnClick(beepBtn, &TDoorlockTestForm::beepBtnClick);
    OnClick(ClosePortBtn, &TDoorlockTestForm::ClosePortBtnClick);
    OnClick(WriteCardBtn, &TDoorlockTestForm::WriteCardBtnClick);
    OnClick(ReadCardBtn, &TDoorlockTestForm::ReadCardBtnClick);
    OnClick(EraseCardBtn, &TDoorlockTestForm::EraseCardBtnClick);

    RunGuarded(this, [this] { FormCreate(); });
}

void TDoorlockTestForm::OnClick(QPushButton* control, void (TDoorlockTestForm::*handler)())
{
    connect(control, &QPushButton::clicked, this, [this, handler] {
        RunGuarded(this, [this, handler] { (this->*handler)(); });
        // A close that reject put off during the handler is carried out only now, after the
        // controls are enabled again; std::exchange clears the flag, so one request closes the
        // dialog once.
        if (std::exchange(m_closeRequested, false))
            reject();
    });
}

void TDoorlockTestForm::reject()
{
    // Escape and the close box both arrive here; while work runs, the dialog only records the
    // request instead of closing under it.
    if (m_busy) {
        m_closeRequested = true;
        return;
    }
    QDialog::reject();
}

void TDoorlockTestForm::RunOffGuiThread(const std::function<void()>& work)
{
    // The focused widget is remembered before the controls are disabled, because a disabled
    // control loses focus.
    QWidget* focused = QApplication::focusWidget();
    m_busy = true;
    for (QWidget* control : std::as_const(m_controls))
        control->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The guard restores the cursor, the controls and the busy flag even when the work throws, so
    // an error never leaves the dialog disabled; focus goes back only to one of this dialog's
    // controls, and a null or outside widget is skipped.
    const auto restore = qScopeGuard([this, focused] {
        QApplication::restoreOverrideCursor();
        for (QWidget* control : std::as_const(m_controls))
            control->setEnabled(true);
        m_busy = false;
        if (m_controls.contains(focused))
            focused->setFocus();
    });
    TOrderedQueue& encoder = *m_objects.EncoderQueue;
    // encoder and work are captured by reference, and handlers read results such as cardNo as soon
    // as this returns, so they rely on Run returning only after RunAndWait has.
    BackgroundCall::Run([&encoder, &work] { encoder.RunAndWait(work); });
}

void TDoorlockTestForm::FormCreate()
{
    const TDateTime now = m_objects.Clock->Now();
    // Check-in is set 1/24 of a unit before now and check-out 2 units after it, so the proposed
    // stay has already begun and covers the present.
    CheckInDateTimeTxt->setText(DateTime::FormatDateTime(kTimePattern, now - 1.0 / 24));
    CheckOutDateTimeTxt->setText(DateTime::FormatDateTime(kTimePattern, now + 2));
}

void TDoorlockTestForm::OpenPortBtnClick()
{
    TBaseDoorlock& doorlock = *m_objects.CurrentDoorlock;
    RunOffGuiThread([&doorlock] { doorlock.OpenPort(); });
}

void TDoorlockTestForm::beepBtnClick()
{
    TBaseDoorlock& doorlock = *m_objects.CurrentDoorlock;
    RunOffGuiThread([&doorlock] { doorlock.Beep(); });
}

void TDoorlockTestForm::ClosePortBtnClick()
{
    TBaseDoorlock& doorlock = *m_objects.CurrentDoorlock;
    RunOffGuiThread([&doorlock] { doorlock.ClosePort(); });
}

void TDoorlockTestForm::WriteCardBtnClick()
{
    // The boxes are read here, on the GUI thread; a time that does not read ends the click
    // before anything is written.
    // The typed times are used as they stand (this tests the encoder, it is not a stay), unless
    // implausible times are refused, as for door requests.
    TCardIssue card;
    card.GuestName = kGuestName;
    card.BuildingCode = RoomBuildingCodeTxt->text();
    card.FloorCode = RoomFloorCodeTxt->text();
    card.RoomNo = RoomNoTxt->text();
    const TClock& clock = *m_objects.Clock;
    card.CheckIn =
        DateTime::StrToDateTime(CheckInDateTimeTxt->text(), DateTime::ProcessFormats(), clock);
    card.CheckOut =
        DateTime::StrToDateTime(CheckOutDateTimeTxt->text(), DateTime::ProcessFormats(), clock);
    card.IsCopy = IsCopyCheckBox->isChecked();
    // written stays false if the step throws, but RunOffGuiThread then rethrows, and the
    // explanations below are skipped.
    bool written = false;
    RunOffGuiThread([this, &card, &written] {
        std::int64_t cardNo = 0;
        written = IssueCardStep(m_objects, card, cardNo);
    });
    // The card step refuses implausible times and the driver a room that cannot be part of a
    // card number, before anything is written; only the log would say so, and the operator is
    // looking at this window.
    if (!written) {
        // A stay refusal is checked first and gets the suffix saying no card was written; only
        // without one is the room number examined, and when neither explains the failure no box is
        // shown.
        QString reason = StayRefusal(m_objects, card);
        if (!reason.isEmpty())
            reason = reason + u"，没有写卡。"_s;
        else
            reason = RoomNoRefusal(card);
        if (!reason.isEmpty())
            TMessageBox::Show(this, reason, u"提示"_s, TMessageBox::Icon::Error);
    }
}

QString TDoorlockTestForm::RoomNoRefusal(const TCardIssue& card)
{
    // Asks the driver for a card number with the check-out stamp and this room; a result that
    // tests true means the room was acceptable, so there is nothing to explain.
    if (CardData::CardNumber(CardData::EndStamp(card.CheckOut, card.CheckOut), card.RoomNo))
        return QString();
    // Only ASCII digits count. An all-digit room must have been refused for its length and any
    // other for its characters, and because all_of over an empty range is true, an empty room
    // number gets the length text.
    const bool digitsOnly = std::all_of(card.RoomNo.cbegin(), card.RoomNo.cend(),
                                        [](QChar c) { return c >= u'0' && c <= u'9'; });
    return digitsOnly ? u"房号“%1”位数太多，不能构成卡号，没有写卡。"_s.arg(card.RoomNo)
                      : u"房号“%1”只能由数字组成，不能构成卡号，没有写卡。"_s.arg(card.RoomNo);
}

void TDoorlockTestForm::ReadCardBtnClick()
{
    TBaseDoorlock& doorlock = *m_objects.CurrentDoorlock;
    std::int64_t cardNo = 0;
    RunOffGuiThread([&doorlock, &cardNo] { doorlock.ReadCard(cardNo); });
    // A read that ended with an error has already left; a refused read shows 0.
    CardNoTxt->setText(QString::number(cardNo));
}

void TDoorlockTestForm::EraseCardBtnClick()
{
    TBaseDoorlock& doorlock = *m_objects.CurrentDoorlock;
    RunOffGuiThread([&doorlock] { doorlock.EraseCard(); });
}
