#include "doorlock/CardData.h"

#include "core/DoorlockError.h"
#include "core/GbkText.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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

// A file read with the system's own calls: QFile's status and seek calls would cost more than
// the read itself, on every card read.
class TFileReader
{
public:
    explicit TFileReader(const QString& fileName)
    {
#ifdef Q_OS_WIN
        m_fd = ::_wopen(reinterpret_cast<const wchar_t*>(fileName.utf16()),
                        _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
        const QByteArray name = QFile::encodeName(fileName);
        do {
            m_fd = ::open(name.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        } while (m_fd == -1 && errno == EINTR);
#endif
        m_error = errno;
    }
    ~TFileReader()
    {
        if (m_fd == -1)
            return;
#ifdef Q_OS_WIN
        ::_close(m_fd);
#else
        ::close(m_fd);
#endif
    }
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    bool IsOpen() const
    {
        return m_fd != -1;
    }
    QString ErrorText() const
    {
        return qt_error_string(m_error);
    }

    // Bytes read, 0 at the end, -1 on an error.
    qint64 Read(char* buffer, unsigned size)
    {
        qint64 got;
#ifdef Q_OS_WIN
        got = ::_read(m_fd, buffer, size);
#else
        do {
            got = ::read(m_fd, buffer, size);
        } while (got == -1 && errno == EINTR);
#endif
        m_error = errno;
        return got;
    }

private:
    int m_fd = -1;
    int m_error = 0;
};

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
    TFileReader file(fileName);
    if (!file.IsOpen())
        throw DoorlockError(u"Cannot open file \"%1\": %2"_s.arg(fileName, file.ErrorText()));
    // The card line is short: this is one read.
    QByteArray line;
    std::array<char, 512> chunk;
    for (;;) {
        const qint64 got = file.Read(chunk.data(), static_cast<unsigned>(chunk.size()));
        if (got < 0)
            throw DoorlockError(u"Cannot read file \"%1\": %2"_s.arg(fileName, file.ErrorText()));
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
