#include "doorlock/CardIssue.h"

#include "core/LogFile.h"
#include "core/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "records/DoorlockRecordManager.h"

using namespace Qt::Literals::StringLiterals;

void TIssuedCard::AwaitRecords() const
{
    if (m_store) {
        m_store->Settle(m_roomStored, &m_storeWait);
        m_store->Settle(m_recordStored, &m_storeWait);
    }
}

QString StayRefusal(const TProgramObjects& objects, const TCardIssue& card)
{
    if (!objects.RefuseImplausibleTimes)
        return QString();
    // Day 0 is 1899-12-30: what a time without its date reads as.
    if (card.CheckIn < 1 || card.CheckOut < 1)
        return u"入住或退房时间没有日期"_s;
    if (card.CheckOut <= card.CheckIn)
        return u"退房时间不晚于入住时间"_s;
    if (card.CheckOut - card.CheckIn > objects.MaxStayDays)
        return u"住宿超过%1天"_s.arg(objects.MaxStayDays);
    return QString();
}

TIssuedCard WriteCardStep(const TProgramObjects& objects, const TCardIssue& card)
{
    if (const QString refusal = StayRefusal(objects, card); !refusal.isEmpty()) {
        if (objects.LogFile)
            objects.LogFile->WriteLog(
                u"房间("_s + card.RoomNo + u")拒绝发卡："_s + refusal + u"，入住"_s +
                DateTime::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", card.CheckIn) + u"，退房"_s +
                DateTime::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", card.CheckOut));
        return TIssuedCard();
    }
    TBaseDoorlock& doorlock = *objects.CurrentDoorlock;
    TDoorlockRecordManager* store = objects.RecordManager;
    const TSysOption& sysOption = *objects.SysOption;
    const QString roomKey = card.RoomKey();
    const bool useRoomStore = sysOption.UseNativeDoorlockDb();

    // A copy card must see the time that its room's new card stored: steps run one at a time
    // on the encoder queue, and the store runs operations in the order they were handed in.
    // A caller that awaits the records after the step overlaps the commits with the next
    // card's encoder time.
    TIssuedCard issued;
    issued.m_store = store;
    if (store)
        issued.m_storeWait = store->NewWaitBudget();
    TDateTime startTime = card.CheckIn;
    if (useRoomStore) {
        const TDateTime stored =
            card.IsCopy && store ? store->GetLastCheckInTime(roomKey, &issued.m_storeWait) : 0;
        if (card.IsCopy && stored != 0) {
            startTime = stored;
        } else {
            startTime =
                DateTime::AddMinutes(objects.Clock->Now(), -std::int64_t{sysOption.DelayMinutes()});
            // A copy card for a room without a time starts the room's record now, written or
            // not.
            if (card.IsCopy && store) {
                TStoreWrite room;
                room.Kind = TStoreWrite::TKind::NewRoom;
                room.RoomNo = roomKey;
                room.LastCheckInTime = startTime;
                store->Settle(store->StartWrite(room), &issued.m_storeWait);
            }
        }
    }

    std::int64_t& cardNo = issued.m_cardNo;
    const TCardToWrite toWrite{card.BuildingCode, card.FloorCode, card.RoomNo, card.GuestName,
                               startTime,         card.CheckOut,  card.IsCopy};
    issued.m_written = doorlock.WriteCard(toWrite, cardNo);

    if (issued.m_written && useRoomStore && !card.IsCopy && store) {
        TStoreWrite room;
        room.Kind = TStoreWrite::TKind::RoomTime;
        room.RoomNo = roomKey;
        room.LastCheckInTime = startTime;
        issued.m_roomStored = store->StartWrite(room);
    }
    if (sysOption.SaveDoorlockRecord() && store) {
        TStoreWrite record;
        record.RegisterId = card.RegisterId;
        record.CardNo = QString::number(cardNo);
        record.RoomNo = roomKey;
        record.CardType = 1;
        record.LastCheckInTime = startTime;
        record.CheckInTime = card.CheckIn;
        record.CheckOutTime = card.CheckOut;
        record.IsCopy = card.IsCopy;
        record.GuestName = card.GuestName;
        record.OpratingTime = objects.Clock->Now();
        issued.m_recordStored = store->StartWrite(record);
    }
    return issued;
}

bool IssueCardStep(const TProgramObjects& objects, const TCardIssue& card, std::int64_t& cardNo)
{
    const TIssuedCard issued = WriteCardStep(objects, card);
    issued.AwaitRecords();
    cardNo = issued.CardNo();
    return issued.Written();
}
