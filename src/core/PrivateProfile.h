#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Reads and writes one INI file with the rules of a Windows private profile: section and key
// names without regard to case, values trimmed and unquoted, at most 2047 bytes of a value,
// writes that replace a key's line in place and keep every other line. The file is GBK text
// and is opened afresh for every call; nothing is cached. Lines are parsed as Windows parses
// them (GetPrivateProfileString under Wine is the reference, see tst_privateprofilewine).
// Thread-safety: the file is rewritten in place, so a read that runs alongside a write may
// see it half-written, and overlapping writes lose one of them; callers serialise them.
class TPrivateProfile
{
public:
    // The longest value, in GBK bytes, that a read returns; longer values are cut.
    static constexpr qsizetype MaxValueBytes = 2047;

    explicit TPrivateProfile(QString fileName);

    const QString& FileName() const { return m_fileName; }

    // A missing or unreadable file, section or key gives the default; a key with an empty
    // value gives the empty text.
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    // Missing, empty or unconvertible values give the default ("0x" counts as "$").
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // A value as ReadInteger reads it: decimal or "$"/"0x" hex, with a sign; nothing for other
    // text and for a decimal beyond 32 bits.
    static std::optional<int> ToInteger(QStringView text);
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    // The names of the keys with a value in each of the sections named (only the first section
    // of a name counts, as for a read), from one reading of the file: one list per section, in
    // the order of the names given and in file order within; empty lists for a missing or
    // unreadable file or section.
    QList<QStringList> Keys(const QStringList& sections) const;

    // Each write rewrites the file in place (it keeps its inode, owner, group and mode; a new
    // file gets mode 0600, as it holds the administrator password). Throws DoorlockError
    // "Unable to write to <file>" when the file cannot be read or written (the file is then
    // as it was), and one saying
    // why for a value that could not be read back as written (a line break or NUL, a
    // character GBK lacks, more than MaxValueBytes bytes) or a name that would break the
    // file's lines. A value with blanks or quotes at its ends is written quoted so that it
    // reads back whole.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // A save that did not end (the program died while it wrote the file) left the file's old
    // content in a journal beside it: puts it back and says so for the log; the null text when
    // there was none. Call it before the file is first read.
    QString RestoreInterruptedSave();

    // Why a file that is there cannot be read ("Unable to read <file> (<reason>); the default
    // settings apply"), or the null text when it can be read or is not there.
    QString ReadProblem() const;

private:
    int NewFileMode() const;
    QString JournalPath() const;
    // Puts the content, whole and on the disk, into the journal; false where no journal can
    // be made (a read-only folder). Throws when one was begun but could not be finished.
    bool WriteJournal(const QByteArray& content) const;
    [[noreturn]] void ThrowWriteError() const;
    [[noreturn]] void ThrowRefused(const QString& what, const QString& reason) const;

    QString m_fileName;
};
