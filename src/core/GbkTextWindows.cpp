#include "core/GbkText.h"

#include <windows.h>

#include <limits>

namespace GbkText {

namespace {

// The simplified Chinese ANSI code page: GBK.
constexpr UINT CodePage = 936;

// The texts are settings lines, log entries and card data: far below the API's int sizes.
int Length(qsizetype size)
{
    return size > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(size);
}

const wchar_t* Wide(QStringView text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// GBK has no character beyond the 16-bit range, and the system would substitute each half of
// a surrogate pair: the pair becomes one '?' here, as on Linux, so the log reads the same.
QString OneUnitPerCharacter(QStringView text, bool& substituted)
{
    QString units;
    units.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            units += u'?';
            substituted = true;
            ++i;
        } else {
            units += c;
        }
    }
    return units;
}

// Best-fit mappings (é to e) are off: a character GBK lacks is substituted, never changed into
// another one that reads differently.
QByteArray Convert(QStringView original, bool& substituted)
{
    BOOL usedDefault = FALSE;
    substituted = false;
    if (original.isEmpty())
        return {};
    const QString units = OneUnitPerCharacter(original, substituted);
    const QStringView text = units;
    const int length = Length(text.size());
    const int size = ::WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, Wide(text), length,
                                           nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        substituted = true;
        return {};
    }
    QByteArray bytes(size, Qt::Uninitialized);
    ::WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, Wide(text), length, bytes.data(), size,
                          nullptr, &usedDefault);
    substituted = substituted || usedDefault != FALSE;
    return bytes;
}

} // namespace

QString Decode(QByteArrayView bytes)
{
    // Empty, not null: an empty value in a file is not a missing one.
    if (bytes.isEmpty())
        return QString::fromLatin1(bytes);
    const int length = Length(bytes.size());
    const int size = ::MultiByteToWideChar(CodePage, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0)
        return {};
    QString text(size, Qt::Uninitialized);
    ::MultiByteToWideChar(CodePage, 0, bytes.data(), length,
                          reinterpret_cast<wchar_t*>(text.data()), size);
    return text;
}

std::optional<QByteArray> Encode(QStringView text)
{
    bool substituted = false;
    QByteArray bytes = Convert(text, substituted);
    if (substituted)
        return std::nullopt;
    return bytes;
}

QByteArray EncodeLossy(QStringView text)
{
    bool substituted = false;
    return Convert(text, substituted);
}

} // namespace GbkText
