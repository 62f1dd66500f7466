#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// GBK, the encoding of the settings file, the log, R_card.txt and the encoder library's texts.
// On Linux Qt converts through ICU; on Windows, whose Qt has no ICU, the system's code page 936
// does, as it did for the programs that wrote these files first. Every call stands alone.
namespace GbkText {

// Bytes that are not GBK become replacement characters.
QString Decode(QByteArrayView bytes);
// Nothing when the text holds a character that GBK lacks.
std::optional<QByteArray> Encode(QStringView text);
// Characters that GBK lacks become the converter's substitute.
QByteArray EncodeLossy(QStringView text);

} // namespace GbkText
