#pragma once

#include "core/DateTime.h"

#include <QString>

// One card as the encoder is to write it: the room, the guest and the times the card opens the
// door. A plain value; each encoder takes from it what its cards carry.
struct TCardToWrite
{
    QString BuildingCode;
    QString FloorCode;
    QString RoomNo;
    QString GuestName;
    TDateTime Start = 0;
    TDateTime End = 0;
    bool IsCopy = false; // a further key to the same stay: earlier keys keep working
};
