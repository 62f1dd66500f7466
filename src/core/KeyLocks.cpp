/*
 * Lock waits on one shared condition until the key is absent from the held set, then adds it.
 * Unlock removes it and wakes every waiter, since they may be waiting for different keys.
 */
#include "core/KeyLocks.h"

#include <utility>

// The moved-from lock is left without an owner, so its destructor and Unlock do nothing.
TKeyLocks::TLock::TLock(TLock&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_key(std::move(other.m_key))
{}

TKeyLocks::TLock& TKeyLocks::TLock::operator=(TLock&& other) noexcept
{
    if (this != &other) {
        Unlock();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_key = std::move(other.m_key);
    }
    return *this;
}

void TKeyLocks::TLock::Unlock()
{
    if (!m_owner)
        return;
    {
        std::lock_guard lock(m_owner->m_mutex);
        m_owner->m_held.erase(m_key);
    }
    m_owner->m_released.notify_all();
    m_owner = nullptr;
}

TKeyLocks::TLock TKeyLocks::Lock(const QString& key)
{
    std::u16string text(reinterpret_cast<const char16_t*>(key.utf16()),
                        static_cast<size_t>(key.size()));
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [&] { return !m_held.contains(text); });
    m_held.insert(text);
    return TLock(this, std::move(text));
}
