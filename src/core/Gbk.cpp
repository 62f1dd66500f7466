#include "core/Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>

namespace {

bool IsAscii(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

bool IsAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Set up once per thread; reset before each text, so that nothing carries from one to the next.
QStringEncoder& Encoder()
{
    thread_local QStringEncoder encoder("GBK");
    encoder.resetState();
    return encoder;
}

QStringDecoder& Decoder()
{
    thread_local QStringDecoder decoder("GBK");
    decoder.resetState();
    return decoder;
}

} // namespace

namespace Gbk {

QByteArray Encode(QStringView text)
{
    if (IsAscii(text))
        return text.toLatin1();
    return Encoder().encode(text);
}

std::optional<QByteArray> EncodeExact(QStringView text)
{
    if (IsAscii(text))
        return text.toLatin1();
    // A converter of its own: whether it met a character it lacks is this text's alone.
    QStringEncoder encoder("GBK");
    QByteArray bytes = encoder.encode(text);
    if (!encoder.isValid() || encoder.hasError())
        return std::nullopt;
    return bytes;
}

QString Decode(QByteArrayView bytes)
{
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes);
    return Decoder().decode(bytes);
}

} // namespace Gbk
