#include "core/OrderedQueue.h"

#include <memory>
#include <vector>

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
    m_jobReady.notify_all();
    m_stopped.notify_all();
    // Destroyed outside the lock: what a job holds may do work when it is released.
    dropped.clear();
    m_runner.join();
    {
        std::lock_guard lock(m_mutex);
        m_runnerDone = true;
    }
    m_followUpReady.notify_all();
    m_follower.join();
    m_timekeeper.join();
}

void TOrderedQueue::Post(std::function<TFollowUp()> run, std::function<void()> expire)
{
    if (const auto refused = Enqueue(
            {std::move(run), std::move(expire), std::chrono::steady_clock::now() + m_waitLimit}))
        refused();
}

std::function<void()> TOrderedQueue::Enqueue(TJob job)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return {};
        if (m_closed && job.Refusable)
            return std::move(job.Expire);
        m_jobs.push_back(std::move(job));
        wake = !m_running;
    }
    // The runner is woken only when it could take the job now: whoever has the running job
    // passes the turn on when it ends. The timekeeper is not woken either: a job handed in now
    // has its deadline after the one it is waiting for (see ExpireJobs).
    if (wake)
        m_jobReady.notify_one();
    return {};
}

void TOrderedQueue::Close()
{
    std::vector<std::function<void()>> refused;
    std::deque<TJob> jobs;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        jobs.swap(m_jobs);
        for (TJob& job : jobs) {
            if (job.Refusable)
                refused.push_back(std::move(job.Expire));
            else
                m_jobs.push_back(std::move(job));
        }
    }
    // A timekeeper waiting for a job just taken out finds it gone at that job's deadline.
    for (const auto& expire : refused)
        expire();
}

void TOrderedQueue::Open()
{
    std::lock_guard lock(m_mutex);
    m_closed = false;
}

bool TOrderedQueue::IsClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void TOrderedQueue::RunJobs()
{
    for (;;) {
        std::function<TFollowUp()> run;
        std::function<void()> expire;
        {
            std::unique_lock lock(m_mutex);
            m_jobReady.wait(lock, [this] { return m_stopping || (!m_jobs.empty() && !m_running); });
            if (m_stopping)
                return;
            // Its time ran out before the timekeeper woke: it gets its expiry, never its run.
            TJob& job = m_jobs.front();
            if (m_waitLimit.count() > 0 && std::chrono::steady_clock::now() >= job.Deadline)
                expire = std::move(job.Expire);
            else
                run = std::move(job.Run);
            m_jobs.pop_front();
            m_running = !expire;
        }
        // The timekeeper is not woken for the job just taken: when it wakes at that job's
        // deadline it looks at the queue's front again.
        if (expire) {
            expire();
            continue;
        }
        TFollowUp followUp = run();
        const bool handOver = bool(followUp);
        {
            std::unique_lock lock(m_mutex);
            if (followUp) {
                m_placeFree.wait(lock, [this] { return !m_followUp; });
                m_followUp = std::move(followUp);
            }
            m_running = false;
        }
        // This thread takes the next job itself.
        if (handOver)
            m_followUpReady.notify_one();
    }
}

void TOrderedQueue::RunOrPost(std::function<TFollowUp()> run, std::function<void()> expire)
{
    bool now = false;
    bool wake = false;
    std::function<void()> refused;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        if (m_closed) {
            refused = std::move(expire);
        } else {
            now = !m_running && m_jobs.empty() && !m_followUp;
            if (now) {
                m_running = true;
            } else {
                m_jobs.push_back({std::move(run), std::move(expire),
                                  std::chrono::steady_clock::now() + m_waitLimit});
                wake = !m_running; // as in Enqueue
            }
        }
    }
    if (refused) {
        refused();
        return;
    }
    if (!now) {
        if (wake)
            m_jobReady.notify_one();
        return;
    }
    // Only this call can hand back a follow-up meanwhile, and the place was free.
    TFollowUp followUp = run();
    const bool handOver = bool(followUp);
    bool queued = false;
    {
        std::lock_guard lock(m_mutex);
        if (followUp)
            m_followUp = std::move(followUp);
        m_running = false;
        queued = !m_jobs.empty();
    }
    // The runner waits for a job only while one is queued.
    if (queued)
        m_jobReady.notify_one();
    if (handOver)
        m_followUpReady.notify_one();
}

void TOrderedQueue::RunFollowUps()
{
    for (;;) {
        TFollowUp followUp;
        {
            std::unique_lock lock(m_mutex);
            m_followUpReady.wait(lock, [this] { return m_followUp || m_runnerDone; });
            if (!m_followUp)
                return; // the runner has ended and handed back its last follow-up
            followUp = std::move(m_followUp);
            m_followUp = nullptr;
        }
        // The runner may be waiting for the place just freed.
        m_placeFree.notify_one();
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
                if (m_waitLimit.count() == 0) {
                    m_stopped.wait(lock);
                    continue;
                }
                // Nobody wakes this thread for a new job: the front's deadline comes first, and
                // with nothing queued, a job handed in from now on has its deadline a full limit
                // after now.
                const auto now = std::chrono::steady_clock::now();
                if (!m_jobs.empty() && now >= m_jobs.front().Deadline)
                    break;
                m_stopped.wait_until(lock,
                                     m_jobs.empty() ? now + m_waitLimit : m_jobs.front().Deadline);
            }
            expire = std::move(m_jobs.front().Expire);
            m_jobs.pop_front();
        }
        expire();
    }
}

void TOrderedQueue::RunAndWait(const std::function<void()>& work)
{
    enum class TState
    {
        Waiting,
        Ran,
        Expired,
        Dropped
    };
    struct TTurn
    {
        std::mutex Mutex;
        std::condition_variable Changed;
        TState State = TState::Waiting; // guarded by Mutex
        std::exception_ptr Error;       // guarded by Mutex
        void End(TState state, std::exception_ptr error = {})
        {
            std::lock_guard lock(Mutex);
            if (State != TState::Waiting)
                return;
            State = state;
            Error = std::move(error);
            Changed.notify_all();
        }
    };
    for (;;) {
        const auto turn = std::make_shared<TTurn>();
        {
            // Released with the last part of the job: a job dropped unrun ends the wait.
            const std::shared_ptr<void> dropped(nullptr,
                                                [turn](void*) { turn->End(TState::Dropped); });
            // Not refused by Close: the test dialog waits for the encoder whatever the listener
            // does.
            Enqueue({
                [turn, dropped, &work]() -> TFollowUp {
                    try {
                        work();
                        turn->End(TState::Ran);
                    } catch (...) {
                        turn->End(TState::Ran, std::current_exception());
                    }
                    return {};
                },
                [turn, dropped] { turn->End(TState::Expired); },
                std::chrono::steady_clock::now() + m_waitLimit,
                false,
            });
        }
        std::unique_lock lock(turn->Mutex);
        turn->Changed.wait(lock, [&turn] { return turn->State != TState::Waiting; });
        if (turn->State == TState::Expired)
            continue;
        if (turn->Error)
            std::rethrow_exception(turn->Error);
        return;
    }
}
