/*
 * Encodes calls to the bridge and parses its replies: every frame is a 9-byte header (magic, type
 * byte at offset 4, little-endian payload length at offset 5), then the payload. TakeFrame is
 * called again and again on a buffer of received bytes.
 */
#include "doorlock/BridgeProtocol.h"

#include <QtEndian>

namespace BridgeProtocol {

namespace {

constexpr char Magic[] = "CWB1";
constexpr qsizetype HeaderSize = 9;
// Larger than any frame the bridge writes (a path or a message): a length beyond it means
// the stream is out of step.
constexpr quint32 MaxPayload = 1 << 20;

QByteArray U32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

} // namespace

QByteArray CallFrame(const QByteArray& name, const QByteArrayList& texts)
{
    // Payload layout: the name's length in one byte, the name, a one-byte text count, then each
    // text after its 4-byte length.
    QByteArray payload;
    payload += char(name.size());
    payload += name;
    payload += char(texts.size());
    for (const QByteArray& text : texts)
        payload += U32(quint32(text.size())) + text;
    return QByteArray(Magic) + char(Call) + U32(quint32(payload.size())) + payload;
}

std::optional<TFrame> TakeFrame(QByteArray& buffer, bool& broken)
{
    broken = false;
    if (buffer.size() < HeaderSize)
        return std::nullopt;
    // At least nine bytes are present, so the length field at offsets 5 to 8 lies inside the
    // buffer.
    const quint32 size = qFromLittleEndian<quint32>(buffer.constData() + 5);
    if (!buffer.startsWith(Magic) || size > MaxPayload) {
        broken = true;
        return std::nullopt;
    }
    // For example, 12 bytes with a length of 5 hold only 3 payload bytes, so it waits for more.
    if (buffer.size() - HeaderSize < qsizetype(size))
        return std::nullopt;
    TFrame frame{buffer.at(4), buffer.mid(HeaderSize, size)};
    buffer.remove(0, HeaderSize + size);
    return frame;
}

std::optional<int> AnswerResult(const TFrame& frame)
{
    if (frame.Type != Answer || frame.Payload.size() != 4)
        return std::nullopt;
    return qFromLittleEndian<qint32>(frame.Payload.constData());
}

} // namespace BridgeProtocol
