#include "core/OrderedQueue.h"

TOrderedQueue::TOrderedQueue(std::chrono::milliseconds waitLimit)
    : m_waitLimit(waitLimit), m_runner([this] { RunJobs(); }),
      m_timekeeper([this] { ExpireJobs(); }), m_follower([this] { RunFollowUps(); })
{}

TOrderedQueue::~TOrderedQueue()
{
    std::deque<TJob> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_changed.notify_all();
    // Destroyed outside the lock: what a job holds may do work when it is released.
    dropped.clear();
    m_runner.join();
    {
        std::lock_guard lock(m_mutex);
        m_runnerDone = true;
    }
    m_changed.notify_all();
    m_follower.join();
    m_timekeeper.join();
}

void TOrderedQueue::Post(std::function<TFollowUp()> run, std::function<void()> expire)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(
            {std::move(run), std::move(expire), std::chrono::steady_clock::now() + m_waitLimit});
    }
    m_changed.notify_all();
}

void TOrderedQueue::RunJobs()
{
    for (;;) {
        std::function<TFollowUp()> run;
        std::function<void()> expire;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            // Its time ran out before the timekeeper woke: it gets its expiry, never its run.
            TJob& job = m_jobs.front();
            if (m_waitLimit.count() > 0 && std::chrono::steady_clock::now() >= job.Deadline)
                expire = std::move(job.Expire);
            else
                run = std::move(job.Run);
            m_jobs.pop_front();
        }
        // The timekeeper may be waiting for the job just taken.
        m_changed.notify_all();
        if (expire) {
            expire();
            continue;
        }
        TFollowUp followUp = run();
        if (!followUp)
            continue;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_followUp; });
            m_followUp = std::move(followUp);
        }
        m_changed.notify_all();
    }
}

void TOrderedQueue::RunFollowUps()
{
    for (;;) {
        TFollowUp followUp;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_followUp || m_runnerDone; });
            if (!m_followUp)
                return; // the runner has ended and handed back its last follow-up
            followUp = std::move(m_followUp);
            m_followUp = nullptr;
        }
        // The runner may be waiting for the place just freed.
        m_changed.notify_all();
        followUp();
    }
}

void TOrderedQueue::ExpireJobs()
{
    for (;;) {
        std::function<void()> expire;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_stopping)
                    return;
                if (m_waitLimit.count() > 0 && !m_jobs.empty()) {
                    const auto deadline = m_jobs.front().Deadline;
                    if (std::chrono::steady_clock::now() >= deadline)
                        break;
                    m_changed.wait_until(lock, deadline);
                } else {
                    m_changed.wait(lock);
                }
            }
            expire = std::move(m_jobs.front().Expire);
            m_jobs.pop_front();
        }
        expire();
    }
}
