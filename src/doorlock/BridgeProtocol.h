#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <optional>

// The frames spoken with cardwr-bridge.exe (bridge/README.md): "CWB1", a type letter, a 32-bit
// little-endian payload length, the payload.
namespace BridgeProtocol {

enum TFrameType : char
{
    Ready = 'R',
    Error = 'E',
    Answer = 'A',
    Call = 'C'
};

struct TFrame
{
    char Type = 0;
    QByteArray Payload;
};

// A call of the named function with its texts.
QByteArray CallFrame(const QByteArray& name, const QByteArrayList& texts);

// Takes the first whole frame off the front of buffer; nothing while it is incomplete. A
// header that is not a frame sets broken: the stream cannot be read any further.
std::optional<TFrame> TakeFrame(QByteArray& buffer, bool& broken);

// The int an Answer frame carries; nothing for a payload of the wrong size.
std::optional<int> AnswerResult(const TFrame& frame);

} // namespace BridgeProtocol
