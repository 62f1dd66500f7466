/*
 * Keeps pending store writes both in memory and in an append-only file, where each line holds a
 * checksummed compact JSON record built by Line and read back by Parse. Load rebuilds the
 * in-memory list from the file and moves unreadable lines and any torn tail into the damaged side
 * file. Append writes the new item together with any earlier ones the file missed, and syncs
 * before it returns. Drop and SetAside shrink the list, then call Rewrite to make the file match
 * it by truncating, creating or atomically replacing it. A mutex guards the list, while an atomic
 * copy of its size lets Size answer without waiting.
 */
#include "records/RecordOutbox.h"

#include "core/DataFile.h"
#include "records/DurableFile.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unistd.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

quint32 Crc32(QByteArrayView data)
{
    // Built once, on first use; a function-local static is initialized thread-safely, so
    // concurrent callers share one table.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starts from all ones and inverts at the end, the usual CRC-32 framing; each byte picks a
    // table entry with the low byte of the running value.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Day counts as text, so that they come back bit for bit.
QString TimeText(TDateTime value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString KindName(TStoreWrite::TKind kind)
{
    switch (kind) {
    case TStoreWrite::TKind::RoomTime:
        return u"room"_s;
    case TStoreWrite::TKind::NewRoom:
        return u"newroom"_s;
    case TStoreWrite::TKind::IssueRecord:
        break;
    }
    // IssueRecord, and any value outside the enum, falls through to "record".
    return u"record"_s;
}

QString SystemError(int error)
{
    return qt_error_string(error);
}

bool WriteAll(int fd, QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    // Loops because write may take fewer bytes than asked; an interrupted call retries, and any
    // other error stops with errno left for the caller's message.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Appends the bytes whole and synced, making the file (owner and group only) when it is missing;
// false with error when they could not be, and then the file is as it was. Whatever else has
// the name (a link, a FIFO) is refused, never written through.
bool AppendWhole(const QString& path, QByteArrayView bytes, QString& error)
{
    constexpr int append = TDataFile::Write | TDataFile::Append;
    // The exclusive create tells whether this call made the file: only when the name is taken
    // (Exists) is it reopened for appending without create.
    TDataFile file = TDataFile::Open(path, append | TDataFile::Create | TDataFile::Exclusive, 0640);
    const bool created = file.IsOpen();
    if (file.Status() == TDataFile::TStatus::Exists)
        file = TDataFile::Open(path, append);
    // Any other refusal, or a failed reopen, ends here with TDataFile's problem text.
    if (!file.IsOpen()) {
        error = file.Problem();
        return false;
    }
    const int fd = file.Descriptor();
    // The end offset before writing is where a failed write is cut back to.
    const off_t before = ::lseek(fd, 0, SEEK_END);
    const bool done = before >= 0 && WriteAll(fd, bytes) && DurableFile::Sync(fd);
    if (!done) {
        error = path + u": "_s + SystemError(errno);
        // A line is whole or absent: a short write is undone.
        if (before >= 0 && ::ftruncate(fd, before) == 0)
            DurableFile::Sync(fd);
    }
    file.Close();
    // Only a file this call created needs its folder entry synced.
    if (done && created)
        DurableFile::SyncFolderOf(path);
    return done;
}

// Cuts the file to size and syncs it; false with error on failure.
bool Truncate(const QString& path, qint64 size, QString& error)
{
    TDataFile file = TDataFile::Open(path, TDataFile::Write);
    if (!file.IsOpen()) {
        // Opened without create; when the target size is 0, a missing file already counts as empty
        // and the call succeeds.
        if (file.Status() == TDataFile::TStatus::Missing && size == 0)
            return true;
        error = file.Problem();
        return false;
    }
    if (::ftruncate(file.Descriptor(), size) == 0 && DurableFile::Sync(file.Descriptor()))
        return true;
    // errno from the failed ftruncate or sync supplies the message.
    error = path + u": "_s + SystemError(errno);
    return false;
}

} // namespace

QString TStoreWrite::Describe() const
{
    switch (Kind) {
    case TKind::RoomTime:
    case TKind::NewRoom:
        // A new room and a time change read alike, since both carry only the room and its time.
        return u"time "_s + TimeText(LastCheckInTime) + u" of room "_s + RoomNo;
    case TKind::IssueRecord:
        break;
    }
    return u"issue record of card "_s + CardNo + u" for room "_s + RoomNo;
}

TStoreWrite TStoreWrite::Owned() const
{
    TStoreWrite copy = *this;
    // Each text field is rebuilt from its characters, so the copy holds buffers of its own instead
    // of sharing the source's.
    for (QString* text : {&copy.Key, &copy.RoomNo, &copy.RegisterId, &copy.CardNo, &copy.GuestName})
        *text = QString(text->constData(), text->size());
    return copy;
}

TRecordOutbox::TRecordOutbox(QString path) : m_path(std::move(path)) {}

QString TRecordOutbox::SidePath(QStringView suffix) const
{
    const QFileInfo info(m_path);
    return info.path() + u'/' + info.completeBaseName() + u'.' + suffix;
}

QByteArray TRecordOutbox::Line(const TStoreWrite& item)
{
    // The sequence number goes as text, like the times, because a QJsonValue number is a double
    // and cannot hold every qint64 exactly.
    QJsonObject object{{u"kind"_s, KindName(item.Kind)},
                       {u"key"_s, item.Key},
                       {u"seq"_s, QString::number(item.Seq)},
                       {u"room"_s, item.RoomNo},
                       {u"start"_s, TimeText(item.LastCheckInTime)}};
    // Only issue records carry card fields, and Parse reads them back only for this kind.
    if (item.Kind == TStoreWrite::TKind::IssueRecord) {
        object.insert(u"register"_s, item.RegisterId);
        object.insert(u"card"_s, item.CardNo);
        object.insert(u"type"_s, item.CardType);
        object.insert(u"checkin"_s, TimeText(item.CheckInTime));
        object.insert(u"checkout"_s, TimeText(item.CheckOutTime));
        object.insert(u"copy"_s, item.IsCopy);
        object.insert(u"guest"_s, item.GuestName);
        object.insert(u"made"_s, TimeText(item.OpratingTime));
    }
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The checksum covers the JSON bytes only, as lowercase hex padded to eight digits: a CRC of
    // 0x1a2b is written "00001a2b", followed by a space, the JSON and a line end.
    return QByteArray::number(Crc32(json), 16).rightJustified(8, '0') + ' ' + json + '\n';
}

std::optional<TStoreWrite> TRecordOutbox::Parse(QByteArrayView line)
{
    // The shortest acceptable line is 11 bytes: 8 hex digits, a space, at least one JSON byte and
    // the line end.
    if (line.size() < 11 || !line.endsWith('\n') || line.at(8) != ' ')
        return std::nullopt;
    bool ok = false;
    const quint32 crc = line.first(8).toByteArray().toUInt(&ok, 16);
    // The JSON runs from offset 9 up to, but not including, the final line end: in a 30-byte line
    // it is bytes 9 to 28, 20 bytes in all.
    const QByteArrayView json = line.sliced(9, line.size() - 10);
    // toUInt rejects anything but hex digits, and a mismatch with the recomputed CRC marks the
    // line as damaged.
    if (!ok || crc != Crc32(json))
        return std::nullopt;
    // A body that is not a JSON object yields an empty object, which then fails the kind check
    // below.
    const QJsonObject object = QJsonDocument::fromJson(json.toByteArray()).object();
    const QString kind = object.value(u"kind"_s).toString();
    TStoreWrite item;
    if (kind == u"room"_s)
        item.Kind = TStoreWrite::TKind::RoomTime;
    else if (kind == u"newroom"_s)
        item.Kind = TStoreWrite::TKind::NewRoom;
    else if (kind == u"record"_s)
        item.Kind = TStoreWrite::TKind::IssueRecord;
    else
        return std::nullopt;
    // A missing time field reads as empty text, and so as 0.
    const auto time = [&](const QString& name) { return object.value(name).toString().toDouble(); };
    item.Key = object.value(u"key"_s).toString();
    item.Seq = object.value(u"seq"_s).toString().toLongLong();
    item.RoomNo = object.value(u"room"_s).toString();
    item.LastCheckInTime = time(u"start"_s);
    if (item.Kind == TStoreWrite::TKind::IssueRecord) {
        item.RegisterId = object.value(u"register"_s).toString();
        item.CardNo = object.value(u"card"_s).toString();
        item.CardType = object.value(u"type"_s).toInt();
        item.CheckInTime = time(u"checkin"_s);
        item.CheckOutTime = time(u"checkout"_s);
        item.IsCopy = object.value(u"copy"_s).toBool();
        item.GuestName = object.value(u"guest"_s).toString();
        item.OpratingTime = time(u"made"_s);
    }
    // A line without a key is refused, since SetAside finds items by key.
    if (item.Key.isEmpty())
        return std::nullopt;
    return item;
}

int TRecordOutbox::Load(QString& error)
{
    std::lock_guard lock(m_mutex);
    // Memory is replaced by what the file holds, which includes dropping items that were held only
    // in memory.
    m_items.clear();
    m_size = 0;
    TDataFile::TStatus status;
    QString reason;
    const std::optional<QByteArray> read =
        TDataFile::ReadAll(m_path, MaxFileBytes, &status, &reason);
    if (!read) {
        // A missing file means an empty outbox, not an error.
        if (status != TDataFile::TStatus::Missing)
            error = m_path + u": "_s + reason;
        return 0;
    }
    const QByteArray& content = *read;
    int damaged = 0;
    QByteArray leftOut;
    qsizetype begin = 0;
    while (begin < content.size()) {
        const qsizetype end = content.indexOf('\n', begin);
        // No further line end means the rest is a torn tail, which is handled after the loop.
        if (end < 0)
            break;
        const QByteArrayView line = QByteArrayView(content).sliced(begin, end + 1 - begin);
        if (const auto item = Parse(line)) {
            // Items read from the file are already on disk.
            m_items << TItem{item->Owned(), true};
        } else {
            ++damaged;
            // The raw line goes to the damaged file as it was, line end included.
            leftOut += line;
        }
        begin = end + 1;
    }
    if (begin < content.size()) {
        // A torn tail: cut it off, so that the next line starts on a line of its own.
        ++damaged;
        leftOut += QByteArrayView(content).sliced(begin) + '\n';
        // Cuts at the end of the last whole line: for content "A\nBB", begin is 2, so the file
        // becomes "A\n" and "BB\n" is kept as damaged; a failed cut fills error, but loading goes
        // on.
        Truncate(m_path, begin, error);
    }
    // Kept before the next clear can empty the file; each load adds what it found.
    QString sideError;
    // If the side file cannot take the left-out lines, their text goes into error so the caller
    // still sees it.
    if (!leftOut.isEmpty() && !AppendWhole(DamagedPath(), leftOut, sideError)) {
        error += (error.isEmpty() ? QString() : u"; "_s) + sideError + u"; left out: "_s +
                 QString::fromUtf8(leftOut).trimmed();
    }
    // The sort is stable, so items with equal sequence numbers keep their file order.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const TItem& a, const TItem& b) { return a.Write.Seq < b.Write.Seq; });
    m_size = m_items.size();
    return damaged;
}

bool TRecordOutbox::Append(const TStoreWrite& item, QString& error)
{
    std::lock_guard lock(m_mutex);
    // Items the file could not take before go with this one.
    QByteArray lines;
    // Earlier items that missed the file go first, so the file keeps the same order as m_items.
    for (const TItem& held : std::as_const(m_items)) {
        if (!held.OnDisk)
            lines += Line(held.Write);
    }
    lines += Line(item);
    // One append carries every line: on failure AppendWhole cuts the file back, so none of them
    // lands.
    const bool done = AppendWhole(m_path, lines, error);
    if (done) {
        for (TItem& held : m_items)
            held.OnDisk = true;
    }
    // The new item is kept either way; on failure it waits in memory for the next append or
    // rewrite that succeeds.
    m_items << TItem{item.Owned(), done};
    m_size = m_items.size();
    return done;
}

qsizetype TRecordOutbox::NotOnDisk() const
{
    std::lock_guard lock(m_mutex);
    return std::count_if(m_items.cbegin(), m_items.cend(),
                         [](const TItem& item) { return !item.OnDisk; });
}

bool TRecordOutbox::Rewrite(QString& error)
{
    // Callers hold m_mutex; the file is made to match m_items exactly, in their current order.
    QByteArray lines;
    for (const TItem& item : std::as_const(m_items))
        lines += Line(item.Write);
    bool done = false;
    // With no items the file is cut to empty, which also succeeds when the file is missing.
    if (lines.isEmpty()) {
        done = Truncate(m_path, 0, error);
    } else if (!QFileInfo::exists(m_path)) {
        // With a missing file and some items, AppendWhole creates the file with owner and group
        // permissions.
        done = AppendWhole(m_path, lines, error);
    } else {
        // Written beside it and renamed over it, so that a crash leaves the old file or the
        // new one; the new file takes the old one's permissions.
        QSaveFile file(m_path);
        done =
            file.open(QIODevice::WriteOnly) && file.write(lines) == lines.size() && file.commit();
        if (!done)
            error = m_path + u": "_s + file.errorString();
        else
            DurableFile::SyncFolderOf(m_path);
    }
    if (done) {
        for (TItem& item : m_items)
            item.OnDisk = true;
    }
    return done;
}

bool TRecordOutbox::SetAside(const TStoreWrite& item, QString& error)
{
    std::lock_guard lock(m_mutex);
    const bool kept = AppendWhole(RejectedPath(), Line(item), error);
    // Every pending item with this key is removed, whether or not the rejected file took the line.
    m_items.removeIf([&](const TItem& pending) { return pending.Write.Key == item.Key; });
    m_size = m_items.size();
    QString rewriteError;
    // A failed rewrite adds to error but does not change the result, which reports only on the
    // side file.
    if (!Rewrite(rewriteError))
        error += (error.isEmpty() ? QString() : u"; "_s) + rewriteError;
    return kept;
}

QList<TStoreWrite> TRecordOutbox::Pending() const
{
    std::lock_guard lock(m_mutex);
    QList<TStoreWrite> items;
    for (const TItem& item : m_items)
        items << item.Write.Owned();
    std::stable_sort(items.begin(), items.end(),
                     [](const TStoreWrite& a, const TStoreWrite& b) { return a.Seq < b.Seq; });
    return items;
}

bool TRecordOutbox::IsEmpty() const
{
    std::lock_guard lock(m_mutex);
    return m_items.isEmpty();
}

qsizetype TRecordOutbox::Size() const
{
    // Without the lock: an append holds it while the disk syncs, and the window asks.
    return m_size;
}

qint64 TRecordOutbox::LastSeq() const
{
    std::lock_guard lock(m_mutex);
    // Starts at 0, so an empty outbox reports 0.
    qint64 last = 0;
    for (const TItem& item : m_items)
        last = std::max(last, item.Write.Seq);
    return last;
}

std::optional<TDateTime> TRecordOutbox::PendingRoomTime(const QString& roomNo) const
{
    // The latest time set wins; a new room's time counts only without one, because its
    // replay adds nothing to a room that has a row by then.
    std::lock_guard lock(m_mutex);
    const TStoreWrite* latest = nullptr;
    for (const TItem& held : m_items) {
        const TStoreWrite& item = held.Write;
        if (item.Kind == TStoreWrite::TKind::IssueRecord || item.RoomNo != roomNo)
            continue;
        const bool sets = item.Kind == TStoreWrite::TKind::RoomTime;
        const bool latestSets = latest && latest->Kind == TStoreWrite::TKind::RoomTime;
        // A room time beats a new room; between two of the same kind the higher sequence wins, and
        // on a tie the later item in the list. For example, NewRoom seq 7 and RoomTime seq 4 give
        // the time of seq 4.
        if (!latest || (sets && !latestSets) || (sets == latestSets && item.Seq >= latest->Seq))
            latest = &item;
    }
    if (!latest)
        return std::nullopt;
    return latest->LastCheckInTime;
}

bool TRecordOutbox::Drop(qint64 seq, QString& error)
{
    std::lock_guard lock(m_mutex);
    bool droppedOnDisk = false;
    // The predicate also notes whether any dropped item had reached the file, which decides below
    // whether the file must change.
    const qsizetype dropped = m_items.removeIf([seq, &droppedOnDisk](const TItem& item) {
        droppedOnDisk = droppedOnDisk || (item.Write.Seq <= seq && item.OnDisk);
        return item.Write.Seq <= seq;
    });
    m_size = m_items.size();
    // A file that never held what was dropped need not be emptied (it may not be writable);
    // items held only in memory are written now too.
    if (dropped == 0 || (m_items.isEmpty() && !droppedOnDisk))
        return true;
    return Rewrite(error);
}
