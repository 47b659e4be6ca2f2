#pragma once
// Internal to platform/linux: a moment of the real-time clock broken down in
// local time (the TZ setting of the process applies).
#include <cstdint>

#include "platform/time.h"

namespace platform {

// False when the C library cannot break the moment down; *out then holds the
// fields of an all-zero calendar time and the milliseconds.
bool local_time_at(std::int64_t seconds, long nanoseconds, local_time* out);

}  // namespace platform
