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
// without its line end (a torn tail) or with a wrong checksum is left out when the file is read,
// and kept whole in a file beside it (Outbox.damaged). The items are held in memory too, and
// stay there when the file cannot take them: the next append or rewrite that succeeds puts
// them in the file. A write the store refuses for good is set aside into a file of its own
// (Outbox.rejected), in the same line form. Thread-safe.
class TRecordOutbox
{
public:
    // The largest outbox file that is read: a year of a busy desk's cards, many times over.
    static constexpr qint64 MaxFileBytes = qint64(1) << 30;

    explicit TRecordOutbox(QString path);

    const QString& Path() const { return m_path; }

    // Beside the outbox: the lines left out when it was read, and the writes set aside.
    QString DamagedPath() const { return SidePath(u"damaged"); }
    QString RejectedPath() const { return SidePath(u"rejected"); }

    // Reads the file: its whole lines become the pending items, a torn tail is cut off, and
    // what was left out is added to DamagedPath. Returns the number of lines left out; a file
    // that cannot be read, or a side file that cannot be written, gives error.
    int Load(QString& error);

    // Adds the item to the pending items and, with any held only in memory, to the file; false
    // (with error) when they could not be written whole and synced: the file is then as it
    // was and the item is held in memory only.
    bool Append(const TStoreWrite& item, QString& error);
    // Items held in memory only.
    qsizetype NotOnDisk() const;

    // Moves the item (found by key) from the pending items to RejectedPath and writes the
    // outbox again without it. False when the side file could not take it; error says what
    // failed, the outbox's rewrite included.
    bool SetAside(const TStoreWrite& item, QString& error);

    // The pending items in the order they were handed in (by sequence number).
    QList<TStoreWrite> Pending() const;
    bool IsEmpty() const;
    // Never waits, not even for an append that is being synced.
    qsizetype Size() const;
    // The highest sequence number pending, 0 when none.
    qint64 LastSeq() const;
    // The latest room time pending for the room.
    std::optional<TDateTime> PendingRoomTime(const QString& roomNo) const;

    // Removes the pending items up to and including sequence number seq (those the store has
    // taken or set aside) and writes the file again with the rest, so that it holds only what
    // is not stored yet. False (with error) when the file could not be written: the items are
    // gone from memory all the same, and the file still holds them for the next start.
    bool Drop(qint64 seq, QString& error);

    // The file line of an item, and the item of a line ("\n" included); for tests.
    static QByteArray Line(const TStoreWrite& item);
    static std::optional<TStoreWrite> Parse(QByteArrayView line);

private:
    struct TItem
    {
        TStoreWrite Write;
        bool OnDisk = false;
    };

    QString SidePath(QStringView suffix) const;
    // Writes the items as the whole file; they are all on disk afterwards. Under m_mutex.
    bool Rewrite(QString& error);

    const QString m_path;
    mutable std::mutex m_mutex;
    QList<TItem> m_items;              // guarded by m_mutex
    std::atomic<qsizetype> m_size = 0; // m_items.size(), written under m_mutex
};
