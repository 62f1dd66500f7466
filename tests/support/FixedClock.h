#pragma once

#include "core/DateTime.h"

#include <atomic>
#include <cstdint>

// A clock that shows the time it is set to, so stamps and card times are known to the bit.
// Told to step, each reading comes that many minutes after the one before, so no two readings
// are alike. The current year is the year of the set time. Thread-safe.
class TFixedClock : public TClock
{
public:
    explicit TFixedClock(TDateTime now) : m_now(now) {}

    TDateTime Now() const override
    {
        const TDateTime now = m_now.load();
        const int step = m_stepMinutes.load();
        if (step == 0)
            return now;
        return DateTime::AddMinutes(now, std::int64_t{step} * m_readings++);
    }
    int CurrentYear() const override { return DateTime::Decode(m_now.load()).Year; }

    // A stepping clock starts again from the new time.
    void Set(TDateTime now)
    {
        m_now.store(now);
        m_readings.store(0);
    }
    // The next reading shows the set time, each after it that many minutes more.
    void StepEachReading(int minutes)
    {
        m_stepMinutes.store(minutes);
        m_readings.store(0);
    }

private:
    std::atomic<TDateTime> m_now;
    std::atomic<int> m_stepMinutes{0};
    mutable std::atomic<std::int64_t> m_readings{0};
};
