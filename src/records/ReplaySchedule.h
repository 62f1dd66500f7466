#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// When the record store replays its outbox: at once when asked to, otherwise 1 s after a write
// was kept; after a failed replay the wait doubles up to 60 s, and a replay that empties the
// outbox starts again from 1 s. A thread of its own hands each due replay to the store, one at
// a time. Thread-safe.
class TReplaySchedule
{
public:
    // Called on the schedule's thread when a replay is due; it hands the replay on and returns.
    // The replay reports Failed or Done, and Ended once it has run.
    explicit TReplaySchedule(std::function<void()> startReplay);
    ~TReplaySchedule() { Stop(); }

    TReplaySchedule(const TReplaySchedule&) = delete;
    TReplaySchedule& operator=(const TReplaySchedule&) = delete;

    // No replay is handed on after this returns.
    void Stop();

    // A replay is wanted: now, or after the current wait.
    void Wanted(bool now);
    void Failed();
    // The outbox was emptied: no replay is wanted unless one was asked for since the last
    // replay was handed on.
    void Done();
    void Ended();
    // Whether a replay may be tried now.
    bool Due();

private:
    using TClock = std::chrono::steady_clock;

    void Run();

    std::function<void()> m_startReplay;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_pending = false; // guarded by m_mutex
    // Counts the calls of Wanted; a replay's Done ends the wish only when none came after the
    // replay was handed on, because a write kept meanwhile may have missed the replay.
    std::uint64_t m_wanted = 0;         // guarded by m_mutex
    std::uint64_t m_wantedAtStart = 0;  // guarded by m_mutex
    bool m_queued = false;              // guarded by m_mutex
    bool m_stopping = false;            // guarded by m_mutex
    int m_backoffMs = 1000;             // guarded by m_mutex
    TClock::time_point m_nextAttempt{}; // guarded by m_mutex
    std::thread m_thread;               // last: starts once the fields above exist
};
