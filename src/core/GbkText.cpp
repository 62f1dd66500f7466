#include "core/GbkText.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace GbkText {

namespace {
constexpr const char* Codec = "GBK";
}

QString Decode(QByteArrayView bytes)
{
    QStringDecoder decoder(Codec);
    return decoder.decode(bytes);
}

std::optional<QByteArray> Encode(QStringView text)
{
    QStringEncoder encoder(Codec);
    QByteArray bytes = encoder.encode(text);
    if (!encoder.isValid() || encoder.hasError())
        return std::nullopt;
    return bytes;
}

QByteArray EncodeLossy(QStringView text)
{
    QStringEncoder encoder(Codec);
    return encoder.encode(text);
}

} // namespace GbkText
