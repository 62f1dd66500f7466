#pragma once

#include <QByteArrayView>
#include <QString>

// One DoorResponse, the answer half of the protocol the interface and its clients share
// (framing in WireFormat, requests in DoorRequestText): the interface writes it with Text(),
// clients read it with Parse(). On the wire it is UTF-8 followed by the message terminator.
// A plain value: thread-safe for concurrent reads.
class TDoorAnswer
{
public:
    // Reads the bytes before the terminator. Throws DoorlockError when they are not UTF-8, not
    // a DoorResponse document, lack one of its four fields or carry a card number that is not a
    // 64-bit decimal integer.
    static TDoorAnswer Parse(QByteArrayView bytes);

    // The text the interface sends: the four fields in this order on one line, without an XML
    // declaration, the values put in as they stand. Hotel systems may match it as text, so it
    // stays byte for byte as it is.
    QString Text() const;

    bool Succeeded() const { return ResultCode == u"200"; }
    // One "Name: value" line per field. The texts are quoted so that blanks at their ends show.
    QString Describe() const;

    QString RequestID;
    QString ResultCode;
    QString ResultMessage;
    QString CardNo;
};
