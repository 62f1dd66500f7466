#pragma once

#include "core/DateTime.h"
#include "core/JobThread.h"
#include "records/DatabaseSettings.h"
#include "records/ReplaySchedule.h"
#include "records/StoreWrite.h"

#include <QHash>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class TLogFile;
class TRecordConnection;
class TRecordOutbox;

// The record store: each room's last check-in time (T_Room) and one record per card written
// (T_IssueCardRecord). No operation lets an error reach its caller: each failure is written to
// the log as the database's own message and the operation returns (GetLastCheckInTime then
// gives 0).
//
// Thread-safe. The connection lives on a thread of its own, because a QtSql connection may
// only be used by the thread that opened it; every operation is one job on that thread, so
// operations run one at a time in the order they arrive, and the caller waits for its own
// (or, with StartWrite, for the write's settling).
//
// The card step never waits for the store longer than AnswerWaitMs in all (its waits share one
// TWaitBudget): GetLastCheckInTime then gives the time the outbox holds for the room, or 0,
// and a write handed in with StartWrite that is not stored in time, or that fails, is kept in
// the outbox (when the settings name one) before Settle returns: in its file, or in memory
// only, with every field in the log, while the file cannot take it. The store's thread
// replays the outbox in order, retrying after 1 s, doubling up to 60 s, and before any newer
// write; each write carries a key that is stored with it, so a replay stores it once. A write
// that the database refuses for what it holds, RefusalsBeforeSetAside times, is set aside into
// the outbox's side file, logged whole and counted, and the writes behind it go on.
class TDoorlockRecordManager
{
    struct TWriteState;

public:
    // A write handed in with StartWrite. Copies share the write.
    class TPendingWrite
    {
    public:
        TPendingWrite() = default;

    private:
        friend class TDoorlockRecordManager;
        explicit TPendingWrite(std::shared_ptr<TWriteState> state) : m_state(std::move(state)) {}
        std::shared_ptr<TWriteState> m_state;
    };

    // What one card step may still wait for the store, over all of its waits. Not thread-safe.
    class TWaitBudget
    {
    public:
        explicit TWaitBudget(int ms) : m_leftMs(ms) {}
        int LeftMs() const { return m_leftMs; }
        void Spend(qint64 ms) { m_leftMs = ms >= m_leftMs ? 0 : m_leftMs - int(ms); }

    private:
        int m_leftMs;
    };

    static constexpr int RefusalsBeforeSetAside = 3;

    explicit TDoorlockRecordManager(TLogFile& log);
    // Closes the connection and ends the store's thread. Never throws. Waits for an operation
    // still running as long as it takes: see Close.
    ~TDoorlockRecordManager();

    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Chooses the database and opens the connection. A failure is logged and the store stays
    // closed; every later operation tries to open it first, and the first that succeeds keeps
    // the connection open.
    void Open(const TDatabaseSettings& settings);

    // The room's last check-in time; 0 when the room has no row, its row holds no time, or the
    // database cannot be read within AnswerWaitMs (logged). A time the outbox holds for the
    // room is newer than the database's and is given instead.
    TDateTime GetLastCheckInTime(const QString& RoomNo, TWaitBudget* budget = nullptr);
    // The card step's writes: handed in without waiting, in order with every other operation,
    // with a new key and the next sequence number.
    TPendingWrite StartWrite(TStoreWrite write);
    // Waits for the write at most AnswerWaitMs (not at all while the outbox holds writes or the
    // store is stuck in an earlier operation for longer than that); a write not stored by then
    // is kept in the outbox. True when it was stored.
    bool Settle(const TPendingWrite& pending, TWaitBudget* budget = nullptr);
    // A card step's budget: AnswerWaitMs.
    TWaitBudget NewWaitBudget() const { return TWaitBudget(m_waitMs); }

    // Replays the outbox now and waits for it; true when the outbox is empty afterwards.
    bool ReplayOutbox();
    // Writes waiting in the outbox, in its file or in memory only.
    qsizetype OutboxSize() const;
    // Writes set aside because the database refused them: those in the side file when the
    // outbox was opened and those set aside since.
    qsizetype SetAsideCount() const { return m_setAside; }

    // Ends the replays and closes the connection, waiting at most the limit. False when the
    // store's thread is still inside an operation by then (a database server that stopped
    // answering): writes settled before are stored or in the outbox, but the store must then
    // not be destroyed, since its thread cannot be ended. No operation may follow.
    bool Close(std::chrono::milliseconds limit);

private:
    // These run on the store's thread only.
    void RunWrite(TWriteState& state, const TStoreWrite& write);
    bool StoreWrite(const TStoreWrite& write, bool& refused);
    // One write with its key in one transaction; a replayed write already stored is skipped.
    bool WriteKeyed(const TStoreWrite& write, bool replay, bool& skipped, bool& refused);
    // Counts a refusal of the write; true once it is set aside.
    bool Refused(const TStoreWrite& write);
    bool ReplayNow();
    TDateTime ReadRoomTime(const QString& RoomNo);

    // Any thread.
    std::shared_ptr<TRecordOutbox> Outbox() const;
    void Keep(const TStoreWrite& write);
    int WaitMs() const;
    // Hands a due replay to the store's thread.
    void StartReplay();
    // Runs one statement frame; a failure is logged and gives false.
    template <class Frame> bool Guarded(Frame&& frame) noexcept;

    TLogFile& m_log;
    std::unique_ptr<TRecordConnection> m_connection; // made and destroyed by jobs on m_thread
    std::atomic<int> m_waitMs{2000};
    // When the operation now running on the store's thread began (milliseconds of the steady
    // clock), 0 while the thread is idle.
    std::atomic<qint64> m_busySince{0};

    mutable std::mutex m_outboxMutex;
    std::shared_ptr<TRecordOutbox> m_outbox; // guarded by m_outboxMutex; set by Open

    QHash<QString, int> m_refusals; // by key; used on the store's thread only
    std::atomic<qsizetype> m_setAside{0};

    std::mutex m_handInMutex; // hand-in order is sequence order
    qint64 m_lastSeq = 0;     // guarded by m_handInMutex

    TJobThread m_thread; // its jobs use the fields above
    // Last: hands replays to m_thread.
    TReplaySchedule m_schedule{[this] { StartReplay(); }};
};
