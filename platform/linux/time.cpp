/*
 * Reads the wall clock for local calendar time and the monotonic clock for intervals, so changes
 * to the system time do not disturb measured durations.
 */
#include "platform/time.h"

#include <ctime>
#include <sys/time.h>

#include "platform/linux/local_clock.h"

namespace platform {

// Fills *out even when the conversion fails, so callers must look at the result. The fraction is
// cut, not rounded: 1999999 ns gives 1 ms.
bool local_time_at(std::int64_t seconds, long nanoseconds, local_time* out) {
    std::tm tm{};
    const time_t secs = static_cast<time_t>(seconds);
    const bool ok = ::localtime_r(&secs, &tm) != nullptr;
    local_time t{};
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.day_of_week = tm.tm_wday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(nanoseconds / 1000000);
    *out = t;
    return ok;
}

local_time local_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    local_time t{};
    local_time_at(ts.tv_sec, ts.tv_nsec, &t);
    return t;
}

// The count wraps after 2^32 ms, about 49.7 days; compare ticks by unsigned subtraction.
std::uint32_t tick_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

// Counts nanoseconds, which is why perf_frequency() answers 1000000000.
std::int64_t perf_counter() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t perf_frequency() { return 1000000000; }

}  // namespace platform
