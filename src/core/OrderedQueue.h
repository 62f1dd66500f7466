#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// One resource, many callers: runs jobs one at a time in the order they were handed in, on a
// thread of its own, so the callers' threads never wait for their turn. A job may wait at most
// the queue's limit: if its turn has not come by then it is taken out and its expiry runs
// instead, on a second thread, so a long job ahead never delays that news. Every job gets the
// same limit, so the one at the front always expires first.
//
// A job may hand back a follow-up: the part that no longer needs the resource (waiting for
// others, answering). Follow-ups run in order on a third thread while the next job has the
// resource. At most one waits besides the one running: a job that finishes while both places
// are taken waits for a place, so follow-ups never pile up behind the resource.
//
// Closing stops the queue from starting further jobs handed in with Post or RunOrPost: each one
// waiting gets its expiry at once, and so does each one handed in later, while the running job
// and its follow-up finish. RunAndWait's work is not refused: it keeps its place.
//
// Destruction lets a running job (or expiry) and every follow-up handed back finish, and drops
// the waiting jobs without running either part; their function objects are destroyed. Built
// on std::thread and std::mutex so ThreadSanitizer sees every hand-over. Thread-safe: Post may
// be called from any thread.
class TOrderedQueue
{
public:
    // A limit of zero lets jobs wait as long as it takes.
    explicit TOrderedQueue(std::chrono::milliseconds waitLimit);
    ~TOrderedQueue();

    TOrderedQueue(const TOrderedQueue&) = delete;
    TOrderedQueue& operator=(const TOrderedQueue&) = delete;

    using TFollowUp = std::function<void()>;

    // No part may throw; exactly one of run and expire runs, unless the queue is destroyed
    // first. What run returns, when not empty, runs after it.
    void Post(std::function<TFollowUp()> run, std::function<void()> expire);

    // Post, except that a job that would be served at once (nothing running or waiting, the
    // follow-up place free) runs on the caller's thread: the same order and the same one job at
    // a time, without handing the job to the queue's thread and back. Its follow-up still goes
    // to the follower. The caller's thread is taken for the job's time; the queue must outlive
    // the call.
    void RunOrPost(std::function<TFollowUp()> run, std::function<void()> expire);

    // Runs the work in its turn and returns once it has run, rethrowing what it threw. A turn
    // that expires is queued again at the back, so the work waits as long as it takes; when the
    // queue is destroyed first the work never runs. For a caller that may block (the test
    // dialog's background thread), never for one that must stay free.
    void RunAndWait(const std::function<void()>& work);

    std::chrono::milliseconds WaitLimit() const { return m_waitLimit; }

    // Refuses the jobs waiting now and every later one from Post or RunOrPost: their expiries
    // run on this thread before it returns (later ones on the thread that hands them in). The
    // job running now and its follow-up are not touched. Open takes jobs again.
    void Close();
    void Open();
    // Whether Close was called since the last Open; an expiry may ask why it runs.
    bool IsClosed() const;

private:
    struct TJob
    {
        std::function<TFollowUp()> Run;
        std::function<void()> Expire;
        std::chrono::steady_clock::time_point Deadline;
        bool Refusable = true; // Close gives it its expiry
    };

    // Queues the job, or gives back its expiry when the queue is closed and may refuse it.
    std::function<void()> Enqueue(TJob job);

    void RunJobs();
    void ExpireJobs();
    void RunFollowUps();

    const std::chrono::milliseconds m_waitLimit;
    mutable std::mutex m_mutex;
    // One per waiting thread, so that a change wakes only the thread waiting for it.
    std::condition_variable m_jobReady;      // the runner: a job it may take
    std::condition_variable m_placeFree;     // the runner: the follow-up place was emptied
    std::condition_variable m_followUpReady; // the follower: a follow-up, or the runner's end
    std::condition_variable m_stopped;       // the timekeeper: only the end
    std::deque<TJob> m_jobs;                 // guarded by m_mutex
    bool m_stopping = false;                 // guarded by m_mutex
    bool m_closed = false;                   // guarded by m_mutex
    TFollowUp m_followUp;                    // guarded by m_mutex: the one waiting for the follower
    bool m_runnerDone = false;               // guarded by m_mutex
    bool m_running = false; // guarded by m_mutex: a job runs, on the runner or a caller
    std::thread m_runner;   // last: they start once the fields above exist
    std::thread m_timekeeper;
    std::thread m_follower;
};
