#pragma once

#include <condition_variable>
#include <mutex>

// Lets one thread wait until another has done something. A std::mutex and condition variable,
// so ThreadSanitizer sees that whatever the setter wrote before Set happens before Wait returns.
// Thread-safe: Set and Wait from any threads; the waiter may destroy it once Wait returns.
class TDoneSignal
{
public:
    void Set()
    {
        // Notified under the lock: the waiter owns this object and destroys it once it returns.
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false; // guarded by m_mutex
};
