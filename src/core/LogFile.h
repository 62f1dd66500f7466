#pragma once

#include "core/DateTime.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <atomic>
#include <mutex>

// The operation log: one GBK text file per run, named after the start day, created with mode
// 0640 (0660 in a folder shared by a group; less the umask). Every entry is one
// open-append-close, so whatever was written survives a crash. A link, FIFO or folder under the
// file's name is neither followed nor waited on: its entries are dropped and a warning says so.
// Thread-safe: entries from concurrent writers stay whole and in the order in which they were
// stamped; only the stamp and the write are serialised.
class TLogFile
{
public:
    explicit TLogFile(QString filePath, const TClock& clock = TClock::System());

    // <dir>/yyyymmdd.LOG for the given day; dir must end with a separator.
    static QString PathFor(const QString& programDir, const QDate& day);

    const QString& FilePath() const { return m_filePath; }

    // Never fails for a file error: the entry is dropped instead.
    void WriteLog(const QString& text);

private:
    // The stamp's text for now, made again only when its second or the time separator changes.
    const QByteArray& StampLocked(TDateTime now);

    const QString m_filePath;
    const int m_createMode; // of a new file: 0640, or 0660 in a folder shared by a group
    const TClock& m_clock;
    std::mutex m_mutex; // held for the stamp and the write, which keeps the two in one order
    // Guarded by m_mutex: the last stamp made and what it was made from.
    DateTime::DecodedDateTime m_stampTime{};
    QChar m_stampSeparator;
    QByteArray m_stamp;
    std::atomic<bool> m_refusalReported{false};
};
