#include "records/DoorlockRecordManager.h"

#include "core/DataFile.h"
#include "core/DoorlockError.h"
#include "core/LogFile.h"
#include "records/RecordConnection.h"
#include "records/RecordOutbox.h"
#include "records/TimeColumns.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Texts cross to the store's thread as copies of their own: no text storage, and so no
// reference count, is shared between a caller's thread and the store's. An empty copy is
// never null, because Qt binds a null QString as NULL and texts are stored as text.
QString Own(const QString& text)
{
    return text.isEmpty() ? QString(0, QChar()) : QString(text.constData(), text.size());
}

QVariant Text(const QString& value)
{
    return QVariant(Own(value));
}

TDatabaseSettings Own(const TDatabaseSettings& settings)
{
    TDatabaseSettings copy = settings;
    for (QString* text : {&copy.Driver, &copy.Database, &copy.Host, &copy.User, &copy.Password})
        *text = Own(*text);
    return copy;
}

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A write's every field, as its outbox line holds them.
QString LineText(const TStoreWrite& write)
{
    const QByteArray line = TRecordOutbox::Line(write);
    return QString::fromUtf8(line.mid(9).chopped(1));
}

// Marks the store's thread busy while an operation runs, so that callers can see it is stuck.
class TBusy
{
public:
    explicit TBusy(std::atomic<qint64>& since) : m_since(since)
    {
        m_since = std::max<qint64>(NowMs(), 1);
    }
    ~TBusy() { m_since = 0; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    std::atomic<qint64>& m_since;
};

} // namespace

// What a caller and the store's thread share about one write.
struct TDoorlockRecordManager::TWriteState
{
    explicit TWriteState(TStoreWrite write) : Write(std::move(write)) {}
    const TStoreWrite Write; // the caller's copy, for the outbox
    std::mutex Mutex;
    std::condition_variable Finished;
    bool Done = false;      // guarded by Mutex
    bool Stored = false;    // guarded by Mutex
    bool Abandoned = false; // guarded by Mutex: the caller kept it in the outbox
};

TDoorlockRecordManager::TDoorlockRecordManager(TLogFile& log) : m_log(log)
{
    m_thread.Run([this] {
        // QtSql names connections process-wide; the address keeps each store's apart.
        m_connection = std::make_unique<TRecordConnection>(
            u"TDoorlockRecordManager-"_s + QString::number(reinterpret_cast<quintptr>(this), 16));
    });
}

TDoorlockRecordManager::~TDoorlockRecordManager()
{
    m_schedule.Stop();
    try {
        m_thread.Run([this] { m_connection.reset(); });
    } catch (...) {
        // Going away all the same; the log says it was not clean.
        m_log.WriteLog(u"record store closed with an error: "_s +
                       ExceptionText(std::current_exception()));
    }
}

bool TDoorlockRecordManager::Close(std::chrono::milliseconds limit)
{
    m_schedule.Stop();
    try {
        return m_thread.Start([this] { m_connection.reset(); }).WaitFor(limit);
    } catch (...) {
        // Closed, if not cleanly.
        m_log.WriteLog(u"record store closed with an error: "_s +
                       ExceptionText(std::current_exception()));
        return true;
    }
}

template <class Frame> bool TDoorlockRecordManager::Guarded(Frame&& frame) noexcept
{
    QString message;
    for (int attempt = 0;; ++attempt) {
        try {
            frame();
            return true;
        } catch (const DoorlockError& error) {
            message = error.message();
        } catch (const std::exception& error) {
            message = QString::fromUtf8(error.what());
        } catch (...) {
            message = u"Unknown error in the record store"_s;
        }
        // The database file was removed or replaced under the open connection: a failed
        // statement changed nothing, so it runs once more on the file now at the path, and a
        // restored file takes records again at once.
        if (attempt > 0 || !m_connection->TakeFileFault())
            break;
    }
    m_connection->TakeFileFault();
    try {
        m_connection->Finish();
        m_log.WriteLog(message);
    } catch (...) {
        // The log is the last resort; an entry it cannot take is lost.
    }
    return false;
}

void TDoorlockRecordManager::Open(const TDatabaseSettings& settings)
{
    m_waitMs = std::max(settings.AnswerWaitMs, 0);
    std::shared_ptr<TRecordOutbox> outbox;
    if (!settings.OutboxPath.isEmpty()) {
        outbox = std::make_shared<TRecordOutbox>(Own(settings.OutboxPath));
        QString error;
        const int damaged = outbox->Load(error);
        if (!error.isEmpty())
            m_log.WriteLog(u"outbox: "_s + error);
        if (damaged > 0) {
            m_log.WriteLog(u"outbox: "_s + QString::number(damaged) + u" damaged line(s) of "_s +
                           QFileInfo(outbox->Path()).fileName() + u" left out"_s);
            // A side file that could not take them is in the error, with the lines.
            if (!error.contains(outbox->DamagedPath()))
                m_log.WriteLog(u"outbox: the damaged line(s) are kept in "_s +
                               QFileInfo(outbox->DamagedPath()).fileName());
        }
        if (const auto rejected =
                TDataFile::ReadAll(outbox->RejectedPath(), TRecordOutbox::MaxFileBytes))
            m_setAside = rejected->count('\n');
        std::lock_guard order(m_handInMutex);
        m_lastSeq = std::max(m_lastSeq, outbox->LastSeq());
    }
    {
        std::lock_guard lock(m_outboxMutex);
        m_outbox = outbox;
    }
    m_thread.Run([&] {
        Guarded([&] {
            m_connection->Configure(Own(settings));
            m_connection->Open();
        });
    });
    // What an earlier run could not store goes first.
    if (outbox && !outbox->IsEmpty()) {
        m_log.WriteLog(u"outbox: "_s + QString::number(outbox->Size()) + u" write(s) to replay"_s);
        m_schedule.Wanted(true);
    }
}

std::shared_ptr<TRecordOutbox> TDoorlockRecordManager::Outbox() const
{
    std::lock_guard lock(m_outboxMutex);
    return m_outbox;
}

int TDoorlockRecordManager::WaitMs() const
{
    // An operation that has already run longer than the wait is stuck: nobody waits behind it.
    const qint64 since = m_busySince;
    const int waitMs = m_waitMs;
    return since != 0 && NowMs() - since > waitMs ? 0 : waitMs;
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const QString& RoomNo, TWaitBudget* budget)
{
    struct TRead
    {
        std::mutex Mutex;
        std::condition_variable Finished;
        bool Done = false; // guarded by Mutex
        TDateTime Value = 0;
    };
    auto read = std::make_shared<TRead>();
    m_thread.Start([this, read, room = Own(RoomNo)] {
        const TDateTime value = ReadRoomTime(room);
        std::lock_guard lock(read->Mutex);
        read->Value = value;
        read->Done = true;
        read->Finished.notify_all();
    });
    const int waitMs = budget ? std::min(WaitMs(), budget->LeftMs()) : WaitMs();
    const qint64 began = NowMs();
    std::unique_lock lock(read->Mutex);
    const bool answered = read->Finished.wait_for(lock, std::chrono::milliseconds(waitMs),
                                                  [&] { return read->Done; });
    if (budget)
        budget->Spend(NowMs() - began);
    if (answered)
        return read->Value;
    lock.unlock();
    // The store's thread is stuck, maybe on the very write that set the room's time: a time
    // kept in the outbox is newer than the database's.
    if (const auto outbox = Outbox()) {
        if (const auto pending = outbox->PendingRoomTime(RoomNo)) {
            m_log.WriteLog(u"record store did not answer within "_s + QString::number(m_waitMs) +
                           u" ms: room time of "_s + RoomNo + u" taken from "_s +
                           QFileInfo(outbox->Path()).fileName());
            return *pending;
        }
    }
    m_log.WriteLog(u"record store did not answer within "_s + QString::number(m_waitMs) +
                   u" ms: room time of "_s + RoomNo + u" read as 0"_s);
    return 0;
}

TDateTime TDoorlockRecordManager::ReadRoomTime(const QString& RoomNo)
{
    TBusy busy(m_busySince);
    if (const auto outbox = Outbox()) {
        if (const auto pending = outbox->PendingRoomTime(RoomNo))
            return *pending;
    }
    TDateTime result = 0;
    Guarded([&] {
        QSqlQuery& query =
            m_connection->Prepare(u"select LastCheckInTime from T_Room where RoomNo=:RoomNo"_s);
        query.bindValue(u":RoomNo"_s, Text(RoomNo));
        m_connection->Exec(query);
        if (query.next()) {
            const QVariant value = query.value(u"LastCheckInTime"_s);
            if (!value.isNull())
                result = TimeColumns::DayCount(value);
        }
        m_connection->Finish();
    });
    return result;
}

TDoorlockRecordManager::TPendingWrite TDoorlockRecordManager::StartWrite(TStoreWrite write)
{
    if (write.Key.isEmpty())
        write.Key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::lock_guard order(m_handInMutex);
    write.Seq = ++m_lastSeq;
    auto state = std::make_shared<TWriteState>(write.Owned());
    m_thread.Start([this, state, own = write.Owned()] { RunWrite(*state, own); });
    return TPendingWrite(std::move(state));
}

bool TDoorlockRecordManager::Settle(const TPendingWrite& pending, TWaitBudget* budget)
{
    if (!pending.m_state)
        return true;
    TWriteState& state = *pending.m_state;
    // While the outbox holds writes, a new one cannot be stored before they are: it joins them
    // at once rather than waiting for a store that is known to fail. Its size is read without
    // its lock, which an append holds while the disk syncs.
    const auto outbox = Outbox();
    int waitMs = outbox && outbox->Size() > 0 ? 0 : WaitMs();
    if (budget)
        waitMs = std::min(waitMs, budget->LeftMs());
    const qint64 began = NowMs();
    std::unique_lock lock(state.Mutex);
    const bool done = state.Finished.wait_for(lock, std::chrono::milliseconds(waitMs),
                                              [&] { return state.Done; });
    if (budget)
        budget->Spend(NowMs() - began);
    if (done)
        return state.Stored;
    // The store's thread skips it if it has not begun; if it has, the key keeps a late success
    // from being stored twice. Kept under the lock, so the thread cannot finish in between.
    state.Abandoned = true;
    if (waitMs > 0)
        m_log.WriteLog(u"record store did not answer within "_s + QString::number(waitMs) +
                       u" ms"_s);
    Keep(state.Write);
    return false;
}

void TDoorlockRecordManager::Keep(const TStoreWrite& write)
{
    const auto outbox = Outbox();
    if (!outbox)
        return;
    QString error;
    if (outbox->Append(write, error)) {
        m_log.WriteLog(u"outbox: "_s + write.Describe() + u" kept in "_s +
                       QFileInfo(outbox->Path()).fileName());
    } else {
        // Never given up: it waits in memory with the others, and the log holds all of it.
        m_log.WriteLog(u"outbox: "_s + error + u": "_s + write.Describe() + u" held in memory: "_s +
                       LineText(write));
    }
    m_schedule.Wanted(false);
}

void TDoorlockRecordManager::RunWrite(TWriteState& state, const TStoreWrite& write)
{
    {
        std::lock_guard lock(state.Mutex);
        if (state.Abandoned) {
            state.Done = true;
            state.Finished.notify_all();
            return;
        }
    }
    bool stored = false;
    bool setAside = false;
    {
        TBusy busy(m_busySince);
        bool refused = false;
        stored = StoreWrite(write, refused);
        setAside = refused && Refused(write);
    }
    std::lock_guard lock(state.Mutex);
    // Kept here rather than by the caller, so that it lands in the outbox before any later
    // write runs.
    if (!stored && !setAside && !state.Abandoned)
        Keep(write);
    state.Stored = stored;
    state.Done = true;
    state.Finished.notify_all();
}

bool TDoorlockRecordManager::StoreWrite(const TStoreWrite& write, bool& refused)
{
    // Writes kept earlier go first, so that a replay never puts back an older room time over
    // a newer one; until they can, newer writes join them.
    if (const auto outbox = Outbox(); outbox && !outbox->IsEmpty()) {
        if (!m_schedule.Due() || !ReplayNow())
            return false;
    }
    bool skipped = false;
    return WriteKeyed(write, false, skipped, refused);
}

bool TDoorlockRecordManager::WriteKeyed(const TStoreWrite& write, bool replay, bool& skipped,
                                        bool& refused)
{
    m_connection->TakeRefusal();
    bool newRoom = false;
    const bool done = Guarded([&] {
        newRoom = false;
        skipped = false;
        m_connection->Begin();
        try {
            if (replay) {
                QSqlQuery& query = m_connection->Prepare(
                    u"select count(*) from T_Outbox_Done where OutboxKey=:OutboxKey"_s);
                query.bindValue(u":OutboxKey"_s, Text(write.Key));
                m_connection->Exec(query);
                skipped = query.next() && query.value(0).toInt() > 0;
            }
            if (!skipped) {
                bool insertRoom = write.Kind == TStoreWrite::TKind::NewRoom;
                if (write.Kind == TStoreWrite::TKind::RoomTime) {
                    QSqlQuery& query = m_connection->Prepare(
                        u"update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo"_s);
                    query.bindValue(u":LastCheckInTime"_s,
                                    m_connection->RoomTime(write.LastCheckInTime));
                    query.bindValue(u":RoomNo"_s, Text(write.RoomNo));
                    m_connection->Exec(query);
                    insertRoom = query.numRowsAffected() == 0;
                } else if (insertRoom && replay) {
                    // A copy card's new room, replayed: the room may have a row by now.
                    QSqlQuery& query = m_connection->Prepare(
                        u"select count(*) from T_Room where RoomNo=:RoomNo"_s);
                    query.bindValue(u":RoomNo"_s, Text(write.RoomNo));
                    m_connection->Exec(query);
                    insertRoom = !(query.next() && query.value(0).toInt() > 0);
                }
                if (insertRoom) {
                    QSqlQuery& query = m_connection->Prepare(
                        u"insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)"_s);
                    query.bindValue(u":RoomNo"_s, Text(write.RoomNo));
                    query.bindValue(u":LastCheckInTime"_s,
                                    m_connection->RoomTime(write.LastCheckInTime));
                    m_connection->Exec(query);
                    newRoom = true;
                }
                if (write.Kind == TStoreWrite::TKind::IssueRecord) {
                    QSqlQuery& query = m_connection->Prepare(
                        u"insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
                        u"LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, "
                        u"OpratingTime)"
                        u"\r\n"
                        u" Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
                        u":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime)"_s);
                    query.bindValue(u":RegisterId"_s, Text(write.RegisterId));
                    query.bindValue(u":CardNo"_s, Text(write.CardNo));
                    query.bindValue(u":RoomNo"_s, Text(write.RoomNo));
                    query.bindValue(u":CardType"_s, write.CardType);
                    query.bindValue(u":LastCheckInTime"_s,
                                    m_connection->RecordTime(write.LastCheckInTime));
                    query.bindValue(u":CheckInTime"_s, m_connection->RecordTime(write.CheckInTime));
                    query.bindValue(u":CheckOutTime"_s,
                                    m_connection->RecordTime(write.CheckOutTime));
                    query.bindValue(u":IsCopy"_s, write.IsCopy);
                    query.bindValue(u":GuestName"_s, Text(write.GuestName));
                    query.bindValue(u":OpratingTime"_s,
                                    m_connection->RecordTime(write.OpratingTime));
                    m_connection->Exec(query);
                }
                QSqlQuery& query = m_connection->Prepare(
                    u"insert into T_Outbox_Done(OutboxKey) Values(:OutboxKey)"_s);
                query.bindValue(u":OutboxKey"_s, Text(write.Key));
                m_connection->Exec(query);
            }
            m_connection->Commit();
        } catch (...) {
            m_connection->Rollback();
            throw;
        }
    });
    refused = !done && m_connection->TakeRefusal();
    if (done && newRoom)
        m_log.WriteLog(u"新建房间"_s + write.RoomNo);
    return done;
}

bool TDoorlockRecordManager::Refused(const TStoreWrite& write)
{
    if (++m_refusals[write.Key] < RefusalsBeforeSetAside)
        return false;
    m_refusals.remove(write.Key);
    ++m_setAside;
    const auto outbox = Outbox();
    if (!outbox) {
        m_log.WriteLog(u"record store refused "_s + write.Describe() + u" "_s +
                       QString::number(RefusalsBeforeSetAside) + u" times, given up: "_s +
                       LineText(write));
        return true;
    }
    QString error;
    const bool kept = outbox->SetAside(write, error);
    if (!error.isEmpty())
        m_log.WriteLog(u"outbox: "_s + error);
    m_log.WriteLog(u"outbox: "_s + write.Describe() + u" refused "_s +
                   QString::number(RefusalsBeforeSetAside) + u" times, set aside in "_s +
                   (kept ? QFileInfo(outbox->RejectedPath()).fileName() : u"the log only"_s) +
                   u": "_s + LineText(write));
    return true;
}

bool TDoorlockRecordManager::ReplayNow()
{
    const auto outbox = Outbox();
    if (!outbox)
        return true;
    // In order, each pass from where the last one stopped; what is stored leaves the file after
    // each pass, so the file holds only what is not stored yet, however long writes keep coming.
    for (;;) {
        const QList<TStoreWrite> items = outbox->Pending();
        if (items.isEmpty())
            break;
        qint64 doneThrough = 0;
        bool failed = false;
        for (const TStoreWrite& item : items) {
            bool skipped = false;
            bool refused = false;
            if (!WriteKeyed(item, true, skipped, refused)) {
                // A write refused for good is set aside, so that the ones behind it go on.
                if (refused && Refused(item)) {
                    doneThrough = item.Seq;
                    continue;
                }
                failed = true;
                break;
            }
            m_refusals.remove(item.Key);
            doneThrough = item.Seq;
            if (!skipped)
                m_log.WriteLog(u"outbox: "_s + item.Describe() + u" replayed"_s);
        }
        QString error;
        if (doneThrough > 0 && !outbox->Drop(doneThrough, error)) {
            m_log.WriteLog(u"outbox: "_s + error);
            failed = true;
        }
        if (failed) {
            m_schedule.Failed();
            return false;
        }
    }
    m_schedule.Done();
    return true;
}

bool TDoorlockRecordManager::ReplayOutbox()
{
    bool empty = false;
    m_thread.Run([&] {
        TBusy busy(m_busySince);
        empty = ReplayNow();
    });
    return empty;
}

qsizetype TDoorlockRecordManager::OutboxSize() const
{
    const auto outbox = Outbox();
    return outbox ? outbox->Size() : 0;
}

void TDoorlockRecordManager::StartReplay()
{
    m_thread.Start([this] {
        if (const auto outbox = Outbox(); outbox && !outbox->IsEmpty()) {
            TBusy busy(m_busySince);
            ReplayNow();
        } else {
            m_schedule.Done();
        }
        m_schedule.Ended();
    });
}
