#pragma once

#include <QString>
#include <mutex>

// A text one thread changes while others read it. A reader gets its own copy; a new value is
// swapped in under the lock, and the old text is released after it.
class TSharedText
{
public:
    explicit TSharedText(QString text) : m_text(std::move(text)) {}

    QString Get() const
    {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

    void Set(const QString& value)
    {
        QString copy = value;
        const std::lock_guard lock(m_mutex);
        m_text.swap(copy);
    }

private:
    mutable std::mutex m_mutex;
    QString m_text;
};
