#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One resource, many callers: runs jobs one at a time in the order they were handed in, on a
// thread of its own, so the callers' threads never wait for their turn. A job may wait at most
// the queue's limit: if its turn has not come by then it is taken out and its expiry runs
// instead, on a second thread, so a long job ahead never delays that news. Every job gets the
// same limit, so the one at the front always expires first.
//
// Destruction lets a running job (or expiry) finish and drops the waiting ones without running
// either part; their function objects are destroyed. Built on std::thread and std::mutex so
// ThreadSanitizer sees every hand-over. Thread-safe: Post may be called from any thread.
class TOrderedQueue
{
public:
    // A limit of zero lets jobs wait as long as it takes.
    explicit TOrderedQueue(std::chrono::milliseconds waitLimit);
    ~TOrderedQueue();

    TOrderedQueue(const TOrderedQueue&) = delete;
    TOrderedQueue& operator=(const TOrderedQueue&) = delete;

    // Neither part may throw; exactly one of them runs, unless the queue is destroyed first.
    void Post(std::function<void()> run, std::function<void()> expire);

    std::chrono::milliseconds WaitLimit() const { return m_waitLimit; }

private:
    struct TJob
    {
        std::function<void()> Run;
        std::function<void()> Expire;
        std::chrono::steady_clock::time_point Deadline;
    };

    void RunJobs();
    void ExpireJobs();

    const std::chrono::milliseconds m_waitLimit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<TJob> m_jobs; // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    std::thread m_runner;    // last: they start once the fields above exist
    std::thread m_timekeeper;
};
