#pragma once

#include "core/DateTime.h"

#include <QString>

// One write a card step hands to the record store: a room's time or an issue record. The key
// makes it idempotent (the store keeps the keys of what it stored), the sequence number gives
// the order in which the writes were handed in. A plain value type.
struct TStoreWrite
{
    enum class TKind
    {
        RoomTime, // set the room's time, add the room when it has no row
        NewRoom,  // add a row: a copy card for a room without a time
        IssueRecord,
    };

    TKind Kind = TKind::IssueRecord;
    QString Key;
    qint64 Seq = 0;
    QString RoomNo;
    TDateTime LastCheckInTime = 0;
    // Issue records only.
    QString RegisterId;
    QString CardNo;
    int CardType = 1;
    TDateTime CheckInTime = 0;
    TDateTime CheckOutTime = 0;
    bool IsCopy = false;
    QString GuestName;
    TDateTime OpratingTime = 0;

    // What the log says about it: "issue record of card 123 for room 0101".
    QString Describe() const;
    // A copy whose texts share no storage with this one's, to hand to another thread.
    TStoreWrite Owned() const;

    bool operator==(const TStoreWrite&) const = default;
};
