#pragma once

#include "service/DoorRequestText.h"

#include <QByteArray>
#include <QString>

#include <utility>

// An IssueCard request as the shared request writer lays it out, with "7" at position 0 and a
// plain stay; each case changes the values it is about. Needs dl_service.
struct TIssueRequest : TIssueCardFields
{
    explicit TIssueRequest(QString room = QStringLiteral("0101"))
        : TIssueCardFields{.RegisterId = QStringLiteral("R-1001"),
                           .BuildingCode = QStringLiteral("00"),
                           .FloorCode = QStringLiteral("01"),
                           .RoomNo = std::move(room),
                           .GuestName = QStringLiteral("张三"),
                           .CheckInDate = QStringLiteral("2024-03-05"),
                           .CheckInTime = QStringLiteral("14:00:00"),
                           .CheckOutDate = QStringLiteral("2024-03-07"),
                           .CheckOutTime = QStringLiteral("12:00:00"),
                           .IsCopy = QStringLiteral("0")}
    {}

    QString RoomKey() const { return BuildingCode + FloorCode + RoomNo; }
    QString Text() const { return TDoorRequestText::IssueCard(u"7", *this); }
    QByteArray Bytes() const { return Text().toUtf8(); }
};
