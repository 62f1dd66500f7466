#pragma once

#include <atomic>
#include <cstdint>

// The system's date-time value (see DateTime.h).
using TDateTime = double;

// Source of "now" and the current year; tests substitute their own.
// The system clock is thread-safe; substitutes must be if they are shared between threads.
class TClock
{
public:
    virtual ~TClock() = default;
    virtual TDateTime Now() const;
    virtual int CurrentYear() const;

    // The wall clock, local time, with milliseconds.
    static const TClock& System();

private:
    // Wall-clock second of the last look at the time zone (see Now).
    mutable std::atomic<std::int64_t> m_zoneCheckedAt{-1};
};
