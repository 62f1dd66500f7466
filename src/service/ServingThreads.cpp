/*
 * Starts count workers that sleep on m_posted until a job is queued or stopping begins; Post and
 * the workers share m_jobs and m_stopping under m_mutex. Once the destructor sets m_stopping, each
 * worker returns after its current job.
 */
#include "service/ServingThreads.h"

#include <utility>

TServingThreads::TServingThreads(int count)
{
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { Run(); });
}

TServingThreads::~TServingThreads()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_posted.notify_all();
    // Waiting jobs are destroyed outside the lock, so their captured state may call Post without
    // deadlocking.
    dropped.clear();
    for (std::thread& thread : m_threads)
        thread.join();
}

void TServingThreads::Post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_posted.notify_one();
}

void TServingThreads::Run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_posted.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}
