#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// GBK, the coding of the log, the settings file and the encoder library's texts: every
// conversion goes through here. ASCII passes without a converter; otherwise each thread sets
// up its converters once. Thread-safe.
namespace Gbk {

// A character that GBK lacks becomes '?'.
QByteArray Encode(QStringView text);
// Nothing when a character cannot be written in GBK.
std::optional<QByteArray> EncodeExact(QStringView text);
// A byte sequence that is not GBK becomes U+FFFD.
QString Decode(QByteArrayView bytes);

} // namespace Gbk
