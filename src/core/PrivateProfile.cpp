#include "core/PrivateProfile.h"

#include "core/DataFile.h"
#include "core/DoorlockError.h"
#include "core/FileAccess.h"
#include "core/GbkText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// What Windows trims from names and values: besides blank and tab, vertical tab, form feed,
// CR and ^Z (an old end-of-file mark). The ideographic blank is kept.
bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x1A;
}

bool isBlank(char c)
{
    return isBlank(char16_t(static_cast<unsigned char>(c)));
}

bool isBlank(QChar c)
{
    return isBlank(c.unicode());
}

// Blanks never occur inside a GBK double-byte character, so trimming bytes is safe.
QByteArrayView trimBlanks(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && isBlank(bytes.front()))
        bytes = bytes.sliced(1);
    while (!bytes.isEmpty() && isBlank(bytes.back()))
        bytes.chop(1);
    return bytes;
}

QStringView trimBlanks(QStringView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

bool isLeadByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x81 && b <= 0xFE;
}

bool isTrailByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

// The length of the longest prefix of at most limit bytes that does not end in the middle of
// a double-byte character, so a cut value never ends in a stray lead byte.
qsizetype cutPoint(QByteArrayView bytes, qsizetype limit)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const bool pair =
            isLeadByte(bytes[pos]) && pos + 1 < bytes.size() && isTrailByte(bytes[pos + 1]);
        const qsizetype width = pair ? 2 : 1;
        if (pos + width > limit)
            break;
        pos += width;
    }
    return pos;
}

QString decodeGbk(QByteArrayView bytes)
{
    return GbkText::Decode(bytes);
}

std::optional<QByteArray> encodeGbk(const QString& text)
{
    return GbkText::Encode(text);
}

// Names are ASCII; folding only A-Z keeps other characters distinct.
bool sameName(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    const auto fold = [](char16_t c) -> char16_t {
        return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
    };
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (fold(a[i].unicode()) != fold(b[i].unicode()))
            return false;
    }
    return true;
}

// One line of the file: its text is [begin, end), its line break [end, next).
struct Line
{
    qsizetype begin;
    qsizetype end;
    qsizetype next;
};

// CR LF, LF and a lone CR each end a line, as for Windows.
std::vector<Line> splitLines(const QByteArray& data)
{
    std::vector<Line> lines;
    qsizetype pos = 0;
    while (pos < data.size()) {
        qsizetype end = pos;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r')
            ++end;
        qsizetype next = end;
        if (next < data.size())
            next += data[next] == '\r' && next + 1 < data.size() && data[next + 1] == '\n' ? 2 : 1;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// Windows compares names only up to a NUL.
QString upToNul(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.first(nul);
}

enum class LineKind
{
    Other,
    Section,
    Key
};

struct ParsedLine
{
    LineKind kind = LineKind::Other;
    QString name;
    qsizetype equals = -1; // offset of the first '=' in a key line; -1 for a key without one
};

// As Windows reads a line: "[" opens a section named by the text up to the last "]" (what
// follows it, such as a comment, is ignored); a "[" without "]" does not. Every other line
// that is not blank is a key, named by the text before its first "=" or by the whole line
// when it has none; such a key has no value, and ";" marks no comment.
ParsedLine parseLine(QByteArrayView text)
{
    const QByteArrayView trimmed = trimBlanks(text);
    if (trimmed.isEmpty())
        return {};
    if (trimmed.startsWith('[')) {
        // Decoded, because ']' is also a valid second byte of a double-byte character.
        const QString decoded = decodeGbk(trimmed);
        const qsizetype close = decoded.lastIndexOf(u']');
        if (close > 0) {
            const QStringView inner = QStringView(decoded).sliced(1, close - 1);
            return {LineKind::Section, upToNul(trimBlanks(inner).toString()), -1};
        }
    }
    const qsizetype equals = text.indexOf('=');
    const QByteArrayView name = trimBlanks(equals >= 0 ? text.first(equals) : text);
    return {LineKind::Key, upToNul(decodeGbk(name)), equals};
}

struct Location
{
    std::vector<Line> lines;
    qsizetype section = -1; // line of the first section of that name
    qsizetype key = -1;     // line of the first key of that name in it
    qsizetype lastKey = -1; // last key line of that section
    qsizetype equals = -1;  // offset of '=' in the key's line
};

Location locate(const QByteArray& data, const QString& section, const QString& key)
{
    Location loc;
    loc.lines = splitLines(data);
    for (qsizetype i = 0; i < qsizetype(loc.lines.size()); ++i) {
        const Line& line = loc.lines[size_t(i)];
        const ParsedLine parsed =
            parseLine(QByteArrayView(data).sliced(line.begin, line.end - line.begin));
        if (parsed.kind == LineKind::Section) {
            if (loc.section >= 0)
                break;
            if (sameName(parsed.name, section))
                loc.section = i;
        } else if (parsed.kind == LineKind::Key && loc.section >= 0) {
            if (parsed.equals >= 0)
                loc.lastKey = i;
            if (loc.key < 0 && sameName(parsed.name, key)) {
                loc.key = i;
                loc.equals = parsed.equals;
            }
        }
    }
    return loc;
}

// What must follow a line so that a new line can start after it.
QByteArray missingBreak(const QByteArray& data, const Line& line)
{
    if (line.next > 0 && data[line.next - 1] == '\n')
        return {};
    return line.next > line.end ? "\n"_ba : "\r\n"_ba;
}

bool hasForbiddenChar(const QString& text, QStringView forbidden)
{
    for (const QChar c : text) {
        if (forbidden.contains(c))
            return true;
    }
    return false;
}

// A section name must come back from "[name]" as it went in.
bool isWritableSection(const QString& name)
{
    return !name.isEmpty() && trimBlanks(QStringView(name)).size() == name.size() &&
           !hasForbiddenChar(name, u"]\r\n\0"_s);
}

// A key name must come back from "name=" as it went in and must not turn its line into a
// section line.
bool isWritableKey(const QString& name)
{
    return !name.isEmpty() && trimBlanks(QStringView(name)).size() == name.size() &&
           !name.startsWith(u'[') && !hasForbiddenChar(name, u"=\r\n\0"_s);
}

// Why a value would not read back as written, or the null text when it would. A line break
// would split the line and the rest would turn into a key or section of its own; a NUL ends
// the value for a read; a longer value than a read returns would come back cut.
QString unwritableValue(const QString& value, const std::optional<QByteArray>& bytes)
{
    if (hasForbiddenChar(value, u"\r\n"_s))
        return u"it holds a line break"_s;
    if (value.contains(QChar(0)))
        return u"it holds a NUL character"_s;
    if (!bytes)
        return u"it holds a character that GBK lacks"_s;
    if (bytes->size() > TPrivateProfile::MaxValueBytes)
        return u"it is longer than %1 bytes in GBK"_s.arg(TPrivateProfile::MaxValueBytes);
    return {};
}

// Reading drops blanks and one pair of enclosing quotes; such a value is quoted so that a
// read gives back exactly what was written.
QByteArray quotedIfNeeded(const QByteArray& value)
{
    if (value.isEmpty())
        return value;
    const char first = value.front();
    const char last = value.back();
    const bool enclosed = value.size() >= 2 && (first == '"' || first == '\'') && last == first;
    if (isBlank(first) || isBlank(last) || enclosed)
        return '"' + value + '"';
    return value;
}

std::optional<int> toInteger(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i == n)
        return std::nullopt;

    if (hex) {
        std::uint32_t value = 0;
        for (; i < n; ++i) {
            const char16_t c = text[i].unicode();
            int digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return std::nullopt;
            if (value > 0x0FFFFFFFu) // a ninth significant digit
                return std::nullopt;
            value = value * 16 + std::uint32_t(digit);
        }
        // The digits are the 32-bit pattern; the sign applies to that pattern.
        return static_cast<int>(negative ? 0u - value : value);
    }

    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > std::int64_t(1) << 31)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

// Replaces the device's content from its start with bytes and flushes them to the disk.
bool writeDurably(QFile& file, const QByteArray& bytes)
{
    if (file.write(bytes) != bytes.size() || !file.resize(bytes.size()) || !file.flush())
        return false;
#ifdef Q_OS_UNIX
    return ::fsync(file.handle()) == 0;
#else
    return true;
#endif
}

} // namespace

TPrivateProfile::TPrivateProfile(QString fileName) : m_fileName(std::move(fileName)) {}

QString TPrivateProfile::ReadString(const QString& section, const QString& key,
                                    const QString& defaultValue) const
{
    const std::optional<QByteArray> read =
        TDataFile::ReadAll(m_fileName, TDataFile::MaxSettingsBytes);
    if (!read)
        return defaultValue;
    const QByteArray& data = *read;

    // A key without "=" has no value: it gives the default, and still hides later lines of
    // the same key.
    const Location loc = locate(data, section, key);
    if (loc.key < 0 || loc.equals < 0)
        return defaultValue;
    const Line& line = loc.lines[size_t(loc.key)];
    const qsizetype valueBegin = line.begin + loc.equals + 1;
    QByteArrayView value =
        trimBlanks(QByteArrayView(data).sliced(valueBegin, line.end - valueBegin));
    if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
        value = value.first(nul);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return decodeGbk(value.first(cutPoint(value, MaxValueBytes)));
}

int TPrivateProfile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    return ToInteger(ReadString(section, key, QString())).value_or(defaultValue);
}

std::optional<int> TPrivateProfile::ToInteger(QStringView text)
{
    return toInteger(text);
}

bool TPrivateProfile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

QList<QStringList> TPrivateProfile::Keys(const QStringList& sections) const
{
    QList<QStringList> keys(sections.size());
    const std::optional<QByteArray> read =
        TDataFile::ReadAll(m_fileName, TDataFile::MaxSettingsBytes);
    if (!read)
        return keys;
    QList<bool> seen(sections.size(), false);
    qsizetype current = -1; // the index of the section being read; -1: none of ours
    for (const Line& line : splitLines(*read)) {
        const ParsedLine parsed =
            parseLine(QByteArrayView(*read).sliced(line.begin, line.end - line.begin));
        if (parsed.kind == LineKind::Section) {
            current = -1;
            for (qsizetype i = 0; i < sections.size(); ++i) {
                if (!seen[i] && sameName(parsed.name, sections[i])) {
                    seen[i] = true;
                    current = i;
                    break;
                }
            }
        } else if (current >= 0 && parsed.kind == LineKind::Key && parsed.equals >= 0) {
            keys[current] << parsed.name;
        }
    }
    return keys;
}

void TPrivateProfile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const std::optional<QByteArray> sectionBytes = encodeGbk(section);
    const std::optional<QByteArray> keyBytes = encodeGbk(key);
    const std::optional<QByteArray> valueBytes = encodeGbk(value);
    if (!sectionBytes || !isWritableSection(section))
        ThrowRefused(u"The section name \"%1\""_s.arg(section), u"not a usable name"_s);
    if (!keyBytes || !isWritableKey(key))
        ThrowRefused(u"The key name \"%1\""_s.arg(key), u"not a usable name"_s);
    if (const QString reason = unwritableValue(value, valueBytes); !reason.isNull())
        ThrowRefused(u"The value of "_s + key, reason);

    // The file is written through the handle it was read from, so it keeps its inode, owner,
    // group and mode, and saves also where its folder is read-only. Only a file that is not
    // there counts as empty: one that cannot be read is never overwritten, and whatever else
    // has its name (a link, a FIFO, a folder) is never written through.
    TDataFile opened = TDataFile::Open(m_fileName, TDataFile::Read | TDataFile::Write);
    bool created = false;
    if (opened.Status() == TDataFile::TStatus::Missing) {
        opened = TDataFile::Open(m_fileName,
                                 TDataFile::Read | TDataFile::Write | TDataFile::Create |
                                     TDataFile::Exclusive,
                                 NewFileMode());
        created = opened.IsOpen();
    }
    // Unbuffered: after a failed write, the old content goes back without a rest of the new
    // one still waiting in a buffer.
    QFile file;
    if (!opened.IsOpen() ||
        !file.open(opened.Release(), QIODevice::ReadWrite | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle) ||
        file.size() > TDataFile::MaxSettingsBytes)
        ThrowWriteError();
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        ThrowWriteError();

    const QByteArray keyLine = *keyBytes + '=' + quotedIfNeeded(*valueBytes) + "\r\n"_ba;
    const Location loc = locate(data, section, key);
    QByteArray updated;
    if (loc.key >= 0) {
        const Line& line = loc.lines[size_t(loc.key)];
        updated = data.first(line.begin) + keyLine + data.sliced(line.next);
    } else if (loc.section >= 0) {
        const Line& after = loc.lines[size_t(loc.lastKey >= 0 ? loc.lastKey : loc.section)];
        updated =
            data.first(after.next) + missingBreak(data, after) + keyLine + data.sliced(after.next);
    } else {
        const QByteArray lineBreak =
            data.isEmpty() ? QByteArray() : missingBreak(data, loc.lines.back());
        updated = data + lineBreak + '[' + *sectionBytes + "]\r\n"_ba + keyLine;
    }

    // A crash or a full disk while the file is rewritten in place would leave it half old, half
    // new (a port of 18887 cut to 188). So the old content first goes to a journal beside it,
    // written under a name of its own and renamed into place once it is whole on the disk: a
    // journal that is there is always complete. A write that fails puts the old content back;
    // one a crash cut short is undone at the next start (RestoreInterruptedSave). A folder that
    // allows no journal (read-only) gets the in-place write alone; a journal that cannot be
    // written stops the save before the file is touched. A file just created has nothing to
    // lose and needs none. Nothing is written through a name someone else left there.
    const QString journalPath = JournalPath();
    const bool journaled = !created && WriteJournal(data);
    if (!file.seek(0) || !writeDurably(file, updated)) {
        if (created)
            QFile::remove(m_fileName);
        else if (file.seek(0) && writeDurably(file, data) && journaled)
            QFile::remove(journalPath);
        ThrowWriteError();
    }
    if (journaled)
        QFile::remove(journalPath);
}

int TPrivateProfile::NewFileMode() const
{
    // It holds the administrator password: the owner's, and the group's in a shared folder.
    return FileAccess::InGroupFolder(m_fileName) ? 0660 : 0600;
}

QString TPrivateProfile::JournalPath() const
{
    return m_fileName + u".saving"_s;
}

bool TPrivateProfile::WriteJournal(const QByteArray& content) const
{
    const QString journalPath = JournalPath();
    const QString fresh = journalPath + u".new"_s;
    QFile::remove(fresh);
    TDataFile opened =
        TDataFile::Open(fresh, TDataFile::Write | TDataFile::Create | TDataFile::Exclusive, 0600);
    QFile journal;
    if (!opened.IsOpen() ||
        !journal.open(opened.Release(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return false; // a read-only folder: no journal
    const bool whole = writeDurably(journal, content);
    journal.close();
    QFile::remove(journalPath);
    if (!whole || !QFile::rename(fresh, journalPath)) {
        QFile::remove(fresh);
        ThrowWriteError();
    }
    return true;
}

QString TPrivateProfile::RestoreInterruptedSave()
{
    TDataFile::TStatus status;
    QString reason;
    const std::optional<QByteArray> old =
        TDataFile::ReadAll(JournalPath(), TDataFile::MaxSettingsBytes, &status, &reason);
    if (status == TDataFile::TStatus::Missing)
        return {};
    if (!old) {
        QFile::remove(JournalPath());
        return u"%1 was not used to restore %2 (%3) and is removed"_s.arg(JournalPath(), m_fileName,
                                                                          reason);
    }
    TDataFile opened = TDataFile::Open(
        m_fileName, TDataFile::Read | TDataFile::Write | TDataFile::Create, NewFileMode());
    QFile file;
    if (!opened.IsOpen() ||
        !file.open(opened.Release(), QIODevice::ReadWrite, QFileDevice::AutoCloseHandle) ||
        !writeDurably(file, *old))
        return u"%1 could not be restored from %2, which a save left behind"_s.arg(m_fileName,
                                                                                   JournalPath());
    QFile::remove(JournalPath());
    return u"%1 was restored as it was before a save that did not end"_s.arg(m_fileName);
}

void TPrivateProfile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TPrivateProfile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? u"1"_s : u"0"_s);
}

void TPrivateProfile::ThrowWriteError() const
{
    throw DoorlockError(u"Unable to write to "_s + m_fileName);
}

void TPrivateProfile::ThrowRefused(const QString& what, const QString& reason) const
{
    throw DoorlockError(u"%1 cannot be stored in %2: it would not read back as written (%3)"_s.arg(
        what, m_fileName, reason));
}

QString TPrivateProfile::ReadProblem() const
{
    TDataFile::TStatus status;
    QString reason;
    if (TDataFile::ReadAll(m_fileName, TDataFile::MaxSettingsBytes, &status, &reason) ||
        status == TDataFile::TStatus::Missing)
        return {};
    return u"Unable to read %1 (%2); the default settings apply"_s.arg(m_fileName, reason);
}
