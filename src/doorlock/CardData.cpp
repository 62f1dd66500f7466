#include "doorlock/CardData.h"

#include "core/DataFile.h"
#include "core/DoorlockError.h"
#include "core/GbkText.h"

#include <algorithm>
#include <array>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Strict on purpose: QString::toLongLong would also take blanks, signs and non-ASCII digits.
std::optional<std::int64_t> DecimalValue(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool IsAsciiDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

namespace CardData {

QStringList SplitText(const QString& text, QChar separator)
{
    if (text.isEmpty())
        return {};
    return text.split(separator, Qt::KeepEmptyParts);
}

QString ReadFirstLine(const QString& fileName)
{
    // The library leaves the file in the data folder, where any desk account may put a link or
    // a FIFO under its name instead. Read with the system's own calls: QFile's status and seek
    // calls would cost more than the read itself, on every card read.
    TDataFile file = TDataFile::Open(fileName, TDataFile::Read);
    if (!file.IsOpen())
        throw DoorlockError(u"Cannot open file \"%1\": %2"_s.arg(fileName, file.Reason()));
    // The card line is short: this is one read.
    QByteArray line;
    std::array<char, 512> chunk;
    for (;;) {
        const qint64 got = file.ReadSome(chunk.data(), qint64(chunk.size()));
        if (got < 0)
            throw DoorlockError(u"Cannot read file \"%1\": %2"_s.arg(fileName, file.Reason()));
        const auto end = std::find_if(chunk.data(), chunk.data() + got,
                                      [](char c) { return c == '\r' || c == '\n'; });
        line.append(chunk.data(), end - chunk.data());
        if (got == 0 || end != chunk.data() + got)
            break;
    }
    return GbkText::Decode(line);
}

QString EndStamp(TDateTime endDate, TDateTime endTime)
{
    return DateTime::FormatDateTime(u"yyyymmdd", endDate) +
           DateTime::FormatDateTime(u"hhnn", endTime);
}

std::optional<std::int64_t> CardNumber(QStringView endStamp, QStringView roomNo)
{
    if (!IsAsciiDigits(roomNo))
        return std::nullopt;
    return DecimalValue(QString(endStamp + roomNo));
}

std::int64_t CardNumberFromLine(const QString& line)
{
    const QStringList fields = SplitText(line, u'+');
    if (fields.size() < 3)
        throw DoorlockError(DoorlockError::Kind::ShortCardData, line,
                            u"Card data \"%1\" has fewer than three fields"_s.arg(line));
    const QString endStamp =
        DateTime::FormatDateTime(u"yyyymmddhhnn", DateTime::StrToDateTime(fields[2]));
    const std::optional<std::int64_t> number = CardNumber(endStamp, fields[0]);
    if (!number)
        throw DoorlockError(DoorlockError::Kind::InvalidInteger, endStamp + fields[0],
                            u"'%1' is not a valid integer value"_s.arg(endStamp + fields[0]));
    return *number;
}

} // namespace CardData
