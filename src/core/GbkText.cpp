#include "core/GbkText.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace GbkText {

namespace {

constexpr const char* Codec = "GBK";

// GBK keeps ASCII as it is, and most texts here are ASCII (card lines, ports, log entries
// without a guest's name): they need no converter.
bool IsAscii(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

bool IsAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Set up once per thread, and reset before each text so that nothing (an unpaired surrogate,
// half a character) carries from one text into the next.
QStringEncoder& Encoder()
{
    thread_local QStringEncoder encoder(Codec);
    encoder.resetState();
    return encoder;
}

QStringDecoder& Decoder()
{
    thread_local QStringDecoder decoder(Codec);
    decoder.resetState();
    return decoder;
}

} // namespace

QString Decode(QByteArrayView bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes);
    return Decoder().decode(bytes);
}

std::optional<QByteArray> Encode(QStringView text)
{
    if (IsAscii(text))
        return text.toLatin1();
    // A converter of its own: whether it met a character GBK lacks is this text's alone.
    QStringEncoder encoder(Codec);
    QByteArray bytes = encoder.encode(text);
    if (!encoder.isValid() || encoder.hasError())
        return std::nullopt;
    return bytes;
}

QByteArray EncodeLossy(QStringView text)
{
    if (IsAscii(text))
        return text.toLatin1();
    return Encoder().encode(text);
}

} // namespace GbkText
