#include "platform/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

void set_tz(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

TEST(Time, LocalTimeFollowsTheTimeZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    // Two readings a moment apart may straddle a minute; retry until both
    // fall into the same one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        set_tz("UTC0");
        const platform::local_time utc = platform::local_now();
        set_tz("CST-8");
        const platform::local_time cst = platform::local_now();
        if (utc.minute != cst.minute) continue;
        EXPECT_EQ(cst.hour, (utc.hour + 8) % 24);
        const std::time_t now = std::time(nullptr);
        std::tm g{};
        gmtime_r(&now, &g);
        EXPECT_EQ(utc.year, g.tm_year + 1900);
        EXPECT_EQ(utc.month, g.tm_mon + 1);
        EXPECT_GE(utc.millisecond, 0);
        EXPECT_LE(utc.millisecond, 999);
        EXPECT_EQ(utc.day_of_week, g.tm_wday);
        break;
    }
    if (old) set_tz(saved.c_str()); else { ::unsetenv("TZ"); ::tzset(); }
}

TEST(Time, TickAndCounterAdvanceTogether) {
    EXPECT_EQ(platform::perf_frequency(), 1000000000);
    auto ms = [](std::int64_t a, std::int64_t b) {
        return static_cast<double>(b - a) * 1000.0 / static_cast<double>(platform::perf_frequency());
    };
    // The tick readings are bracketed by counter readings, so the ticked
    // interval lies between the inner and the outer counted one.
    const std::int64_t outer0 = platform::perf_counter();
    const std::uint32_t t0 = platform::tick_ms();
    const std::int64_t inner0 = platform::perf_counter();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::int64_t inner1 = platform::perf_counter();
    const std::uint32_t t1 = platform::tick_ms();
    const std::int64_t outer1 = platform::perf_counter();
    EXPECT_GE(ms(inner0, inner1), 30.0);
    const std::uint32_t ticked = t1 - t0;  // wraps like a 32-bit tick
    EXPECT_GE(static_cast<double>(ticked) + 1.0, ms(inner0, inner1));
    EXPECT_LE(static_cast<double>(ticked), ms(outer0, outer1) + 1.0);
}

}  // namespace
