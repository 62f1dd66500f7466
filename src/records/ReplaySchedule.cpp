/*
 * Runs a worker thread that calls startReplay once a replay is pending, none is queued and the
 * next attempt time has come. Wanted asks for a replay, Failed retries with a doubling delay from
 * 1 s up to 60 s, and Done resets the delay. Ended must follow each run before another can start.
 * All state sits under one mutex, and each change wakes the thread.
 */
#include "records/ReplaySchedule.h"

#include <algorithm>

namespace {

constexpr int FirstBackoffMs = 1000;
constexpr int LastBackoffMs = 60000;

} // namespace

TReplaySchedule::TReplaySchedule(std::function<void()> startReplay)
    : m_startReplay(std::move(startReplay)), m_thread([this] { Run(); })
{}

void TReplaySchedule::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void TReplaySchedule::Wanted(bool now)
{
    {
        std::lock_guard lock(m_mutex);
        if (now)
            m_nextAttempt = TClock::now();
        else if (!m_pending)
            m_nextAttempt = TClock::now() + std::chrono::milliseconds(m_backoffMs);
        m_pending = true;
        ++m_wanted;
    }
    m_changed.notify_all();
}

void TReplaySchedule::Failed()
{
    {
        std::lock_guard lock(m_mutex);
        m_nextAttempt = TClock::now() + std::chrono::milliseconds(m_backoffMs);
        // Delays run 1000, 2000, 4000 ms and so on, capped at 60000.
        m_backoffMs = std::min(m_backoffMs * 2, LastBackoffMs);
        m_pending = true;
    }
    m_changed.notify_all();
}

void TReplaySchedule::Done()
{
    {
        std::lock_guard lock(m_mutex);
        m_backoffMs = FirstBackoffMs;
        // The replay stays pending only if Wanted was called after the run began.
        m_pending = m_wanted != m_wantedAtStart;
    }
    m_changed.notify_all();
}

void TReplaySchedule::Ended()
{
    {
        std::lock_guard lock(m_mutex);
        m_queued = false;
    }
    m_changed.notify_all();
}

bool TReplaySchedule::Due()
{
    std::lock_guard lock(m_mutex);
    return TClock::now() >= m_nextAttempt;
}

void TReplaySchedule::Run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_pending && !m_queued && TClock::now() >= m_nextAttempt) {
            m_queued = true;
            m_wantedAtStart = m_wanted;
            // The lock is released during the callback, so the callback may call back into this
            // object.
            lock.unlock();
            m_startReplay();
            lock.lock();
        } else if (m_pending && !m_queued) {
            m_changed.wait_until(lock, m_nextAttempt);
        } else {
            m_changed.wait(lock);
        }
    }
}
