#pragma once
// Clocks: the local wall-clock time with milliseconds, a millisecond tick and
// a high-resolution counter with its frequency.
#include <cstdint>

namespace platform {

struct local_time {
    int year;         // e.g. 2026
    int month;        // 1..12
    int day;          // 1..31
    int day_of_week;  // 0 = Sunday
    int hour;         // 0..23
    int minute;       // 0..59
    int second;       // 0..60
    int millisecond;  // 0..999
};

// The current local time (the TZ setting of the process applies).
local_time local_now();

// Milliseconds on a monotonic clock; wraps around like a 32-bit tick.
std::uint32_t tick_ms();

// A monotonic high-resolution counter and its ticks per second.
std::int64_t perf_counter();
std::int64_t perf_frequency();

}  // namespace platform
