#include "doorlock/CardIssue.h"

#include "core/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "records/DoorlockRecordManager.h"

void TIssuedCard::AwaitRecords() const
{
    if (m_store) {
        m_store->Settle(m_roomStored);
        m_store->Settle(m_recordStored);
    }
}

TIssuedCard WriteCardStep(const TProgramObjects& objects, const TCardIssue& card)
{
    TBaseDoorlock& doorlock = *objects.CurrentDoorlock;
    TDoorlockRecordManager* store = objects.RecordManager;
    const TSysOption& sysOption = *objects.SysOption;
    const QString roomKey = card.RoomKey();
    const bool useRoomStore = sysOption.UseNativeDoorlockDb();

    // A copy card must see the time that its room's new card stored: steps run one at a time
    // on the encoder queue, and the store runs operations in the order they were handed in.
    // A caller that awaits the records after the step overlaps the commits with the next
    // card's encoder time.
    TDateTime startTime = card.CheckIn;
    if (useRoomStore) {
        const TDateTime stored = card.IsCopy && store ? store->GetLastCheckInTime(roomKey) : 0;
        if (card.IsCopy && stored != 0) {
            startTime = stored;
        } else {
            startTime = DateTime::AddMinutes(objects.Clock->Now(), -sysOption.DelayMinutes());
            // A copy card for a room without a time starts the room's record now, written or
            // not.
            if (card.IsCopy && store) {
                TStoreWrite room;
                room.Kind = TStoreWrite::TKind::NewRoom;
                room.RoomNo = roomKey;
                room.LastCheckInTime = startTime;
                store->Settle(store->StartWrite(room));
            }
        }
    }

    TIssuedCard issued;
    issued.m_store = store;
    std::int64_t& cardNo = issued.m_cardNo;
    issued.m_written = doorlock.WriteCard(card.RegisterId, card.BuildingCode, card.FloorCode,
                                          card.RoomNo, card.GuestName, startTime, startTime,
                                          card.CheckOut, card.CheckOut, card.IsCopy, cardNo);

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
