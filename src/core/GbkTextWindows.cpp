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

// Best-fit mappings (é to e) are off: a character GBK lacks is substituted, never changed into
// another one that reads differently.
QByteArray Convert(QStringView text, bool& substituted)
{
    BOOL usedDefault = FALSE;
    substituted = false;
    if (text.isEmpty())
        return {};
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
    substituted = usedDefault != FALSE;
    return bytes;
}

} // namespace

QString Decode(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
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
