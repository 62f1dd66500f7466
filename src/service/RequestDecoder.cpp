/*
 * Converts between request bytes and QString with lenient UTF-8 rules of its own. DecodeRequest
 * walks the body by lead byte and drops the whole text at the first broken sequence.
 * EncodeResponse writes each UTF-16 unit, or each surrogate pair, as one to four bytes, then the
 * terminator.
 */
#include "service/RequestDecoder.h"

#include "service/WireFormat.h"

namespace {

bool IsContinuation(uchar byte)
{
    return (byte & 0xC0) == 0x80;
}

bool IsFourByteLead(uchar byte)
{
    // Leads F0 to F7 take the four-byte path; F8 to FF and stray continuation bytes fall to the
    // shorter one.
    return byte >= 0xF0 && byte <= 0xF7;
}

} // namespace

QString DecodeRequest(QByteArrayView body)
{
    QString text;
    text.reserve(body.size());
    const qsizetype size = body.size();
    qsizetype i = 0;
    while (i < size) {
        const auto lead = static_cast<uchar>(body[i]);
        if (lead < 0x80) {
            text.append(QLatin1Char(char(lead)));
            ++i;
            continue;
        }

        if (IsFourByteLead(lead)) {
            if (size - i < 4)
                return {};
            char32_t codePoint = lead & 0x07;
            for (qsizetype k = 1; k <= 3; ++k) {
                const auto next = static_cast<uchar>(body[i + k]);
                if (!IsContinuation(next))
                    return {};
                codePoint = (codePoint << 6) | (next & 0x3F);
            }
            // Overlong forms and values past the last plane are not characters.
            if (codePoint < 0x10000 || codePoint > 0x10FFFF)
                return {};
            // U+1F600 becomes D83D DE00.
            text.append(QChar(QChar::highSurrogate(codePoint)));
            text.append(QChar(QChar::lowSurrogate(codePoint)));
            i += 4;
            continue;
        }

        // Bit 5 alone picks the length. For E2 82 AC it is set, so value is 0x22 << 12 | 0x02 << 6
        // | 0x2C = 0x220AC, and the character keeps 0x20AC.
        const qsizetype continuations = (lead & 0x20) ? 2 : 1;
        // The lead and its continuations must fit: two continuations need at least three bytes
        // left.
        if (size - i <= continuations)
            return {};
        char32_t value = lead & 0x3F;
        for (qsizetype k = 1; k <= continuations; ++k) {
            const auto next = static_cast<uchar>(body[i + k]);
            if (!IsContinuation(next))
                return {};
            value = (value << 6) | (next & 0x3F);
        }
        // Bits above the sixteenth fall away, as peers have always seen it.
        text.append(QChar(static_cast<char16_t>(value & 0xFFFF)));
        i += 1 + continuations;
    }
    return text;
}

QByteArray EncodeResponse(const QString& text)
{
    QByteArray bytes;
    // Three bytes per unit is the most any unit needs, since a pair takes four bytes for two
    // units, plus one byte for the terminator.
    bytes.reserve(text.size() * 3 + 1);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes.append(static_cast<char>(unit));
        } else if (unit < 0x800) {
            bytes.append(static_cast<char>(0xC0 | (unit >> 6)));
            bytes.append(static_cast<char>(0x80 | (unit & 0x3F)));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            const char32_t codePoint = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
            bytes.append(static_cast<char>(0xF0 | (codePoint >> 18)));
            bytes.append(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            bytes.append(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            bytes.append(static_cast<char>(0x80 | (codePoint & 0x3F)));
            ++i;
        } else {
            // A lone D800 becomes ED A0 80, which DecodeRequest reads back as D800.
            bytes.append(static_cast<char>(0xE0 | (unit >> 12)));
            bytes.append(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            bytes.append(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
    bytes.append(TWireFormat::MessageTerminator);
    return bytes;
}
