#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The threads that run request handlers, so that the network thread never waits for one: a
// handler may take its thread for as long as a card takes. Jobs start in the order they were
// posted, each on the first free thread. Built on std::thread and std::mutex so ThreadSanitizer
// sees every hand-over. Thread-safe: Post from any thread.
class TServingThreads
{
public:
    explicit TServingThreads(int count);
    // Lets the running jobs finish, drops those still waiting (their function objects are
    // destroyed here) and joins every thread.
    ~TServingThreads();

    TServingThreads(const TServingThreads&) = delete;
    TServingThreads& operator=(const TServingThreads&) = delete;

    // The job must not throw. Dropped once destruction has begun.
    void Post(std::function<void()> job);

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_jobs; // guarded by m_mutex
    bool m_stopping = false;                  // guarded by m_mutex
    std::vector<std::thread> m_threads;
};
