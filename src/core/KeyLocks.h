#pragma once

#include <QString>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

// One lock per key, made when first taken: steps for one room never interleave, steps for
// different rooms do not wait for each other. Thread-safe.
class TKeyLocks
{
public:
    // Holds one key's lock until destroyed or Unlock.
    class TLock
    {
    public:
        TLock() = default;
        TLock(TLock&& other) noexcept;
        TLock& operator=(TLock&& other) noexcept;
        ~TLock() { Unlock(); }
        void Unlock();

    private:
        friend class TKeyLocks;
        TLock(TKeyLocks* owner, std::u16string key) : m_owner(owner), m_key(std::move(key)) {}
        TKeyLocks* m_owner = nullptr;
        std::u16string m_key;
    };

    // Waits until no other holder has the key's lock, then takes it.
    TLock Lock(const QString& key);

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::set<std::u16string> m_held; // guarded by m_mutex
};
