/*
 * Start puts a shared job at the back of the queue and wakes Loop, which takes jobs from the front
 * and runs each with the queue unlocked. It then records the job's exception and Done under the
 * job's own mutex and wakes every ticket waiting on it.
 */
#include "core/JobThread.h"

void TJobThread::TTicket::Wait() const
{
    if (!m_job)
        return;
    std::unique_lock lock(m_job->Mutex);
    m_job->Finished.wait(lock, [this] { return m_job->Done; });
    if (m_job->Error)
        std::rethrow_exception(m_job->Error);
}

bool TJobThread::TTicket::WaitFor(std::chrono::milliseconds limit) const
{
    if (!m_job)
        return true;
    std::unique_lock lock(m_job->Mutex);
    if (!m_job->Finished.wait_for(lock, limit, [this] { return m_job->Done; }))
        return false;
    if (m_job->Error)
        std::rethrow_exception(m_job->Error);
    return true;
}

TJobThread::TJobThread() : m_thread([this] { Loop(); }) {}

TJobThread::~TJobThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_jobAdded.notify_one();
    m_thread.join();
}

TJobThread::TTicket TJobThread::Start(std::function<void()> job)
{
    auto entry = std::make_shared<TJob>(std::move(job));
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(entry);
    }
    m_jobAdded.notify_one();
    return TTicket(std::move(entry));
}

void TJobThread::Loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_jobAdded.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // Loop returns only with the queue empty, so a stop still runs every job handed in before
        // it.
        if (m_queue.empty())
            return; // stopping, and nothing left to do
        const std::shared_ptr<TJob> job = std::move(m_queue.front());
        m_queue.pop_front();

        // Unlocked while the job runs, so Start from other threads does not wait for it.
        lock.unlock();
        std::exception_ptr error;
        try {
            job->Work();
        } catch (...) {
            error = std::current_exception();
        }
        {
            // Done is set under the job's mutex, so a Wait that has just checked it cannot miss
            // this notification.
            std::lock_guard done(job->Mutex);
            job->Error = error;
            job->Done = true;
            job->Finished.notify_all();
        }
        lock.lock();
    }
}
