#pragma once

#include <QString>
#include <QStringView>

// The values of an IssueCard request, positions 1 to 10, as texts: the interface reads each
// position as it stands, so a client may send any text (the copy flag also reads "True", "2.5").
struct TIssueCardFields
{
    QString RegisterId;
    QString BuildingCode;
    QString FloorCode;
    QString RoomNo;
    QString GuestName;
    QString CheckInDate;
    QString CheckInTime;
    QString CheckOutDate;
    QString CheckOutTime;
    QString IsCopy = QStringLiteral("0"); // "1" for a copy card
};

// Writes door requests, the request half of the protocol the interface and its clients share
// (framing in WireFormat, answers in DoorAnswer). The text goes on the wire as UTF-8, followed
// by the message terminator. The interface reads an IssueCard request by child position, so
// the order of the elements is what matters; their names are only there for the people who
// read the logs.
// Stateless: thread-safe.
class TDoorRequestText
{
public:
    static QString IssueCard(QStringView requestId, const TIssueCardFields& fields);
    // A request that needs no values: "ReadCard" or "EraseCard".
    static QString Operation(QStringView type, QStringView requestId);

    // &, <, >, " and ' written as references, everything else as it stands.
    static QString Escaped(QStringView value);
};
