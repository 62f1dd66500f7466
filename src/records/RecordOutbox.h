#pragma once

#include "records/StoreWrite.h"

#include <QList>
#include <QString>
#include <atomic>
#include <mutex>
#include <optional>

// The outbox: a file beside the program that keeps the store's writes that could not be stored
// in time, until the store takes them. Append-only, one write per line,
// "<CRC-32 in 8 hex digits> <JSON>\n"; each append is synced to disk before it returns. A line
// without its line end (a torn tail) or with a wrong checksum is left out when the file is read.
// The file's items are also held in memory. Thread-safe.
class TRecordOutbox
{
public:
    explicit TRecordOutbox(QString path);

    const QString& Path() const { return m_path; }

    // Reads the file: its whole lines become the pending items, a torn tail is cut off.
    // Returns the number of lines left out; a file that cannot be read gives error.
    int Load(QString& error);

    // Adds the item to the file and to the pending items; false (with error) when it could not
    // be written whole and synced, and then the file is as it was.
    bool Append(const TStoreWrite& item, QString& error);

    // The pending items in the order they were handed in (by sequence number).
    QList<TStoreWrite> Pending() const;
    bool IsEmpty() const;
    // Never waits, not even for an append that is being synced.
    qsizetype Size() const;
    // The highest sequence number pending, 0 when none.
    qint64 LastSeq() const;
    // The latest room time pending for the room.
    std::optional<TDateTime> PendingRoomTime(const QString& roomNo) const;

    enum class TClear
    {
        Cleared, // the file is empty now
        Grew,    // items were added since the count was taken: nothing removed
        Failed,  // the file could not be emptied (error says why)
    };
    // Empties the outbox if it still holds exactly count items.
    TClear Clear(qsizetype count, QString& error);

    // The file line of an item, and the item of a line ("\n" included); for tests.
    static QByteArray Line(const TStoreWrite& item);
    static std::optional<TStoreWrite> Parse(QByteArrayView line);

private:
    const QString m_path;
    mutable std::mutex m_mutex;
    QList<TStoreWrite> m_items;        // guarded by m_mutex
    std::atomic<qsizetype> m_size = 0; // m_items.size(), written under m_mutex
};
