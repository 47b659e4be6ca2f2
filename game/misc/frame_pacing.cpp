/*
 * Holds frames to a set period by sleeping, and adapts render_fps to the number of frames really
 * made. set_fps fixes the period and the time base, sleep_until_next_frame waits and moves the
 * base on, and fps_statistics closes the count when the wall-clock second changes. They share the
 * one record behind pacing() and read time through g_clock, which can be swapped. While the period
 * is 0, waiting and counting both return at once.
 */
#include "game/misc/frame_pacing.h"

#include <ctime>

#include "game/misc/logs.h"
#include "game/misc/trace_time.h"
#include "platform/sync.h"

namespace {

double machine_ms() { return ms_since_start(); }
std::int64_t machine_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }
void machine_sleep(std::uint32_t ms) { platform::sleep_ms(ms); }

const pacing_clock k_machine_clock = {machine_ms, machine_seconds, machine_sleep};
// Initialised with constants, so the pointer is already valid when k_started resets the record
// during static initialisation.
const pacing_clock* g_clock = &k_machine_clock;

// Seconds after a set_fps (or a map load) during which render_fps stays.
constexpr std::int64_t k_hold_seconds = 5;
// Falling this far behind drops the debt instead of catching up.
constexpr std::int64_t k_resync_ms = 1000;

}  // namespace

fps_pacing& pacing() {
    // Made by static initialisation, before the rates take their start values.
    static fps_pacing record = [] {
        fps_pacing p;
        p.deadline_base = g_clock->now_ms();
        p.last_second = g_clock->wall_seconds();
        return p;
    }();
    return record;
}

void set_pacing_clock(const pacing_clock* clock) { g_clock = clock ? clock : &k_machine_clock; }

fps_pacing& reset_fps() {
    fps_pacing& p = pacing();
    p = fps_pacing{};
    p.deadline_base = g_clock->now_ms();
    p.last_second = g_clock->wall_seconds();
    return p;
}

void set_fps(int fps) {
    fps_pacing& p = pacing();
    p.hold_start = g_clock->wall_seconds();
    if (fps > 0) {
        cur_fps = fps;
        render_fps = fps;
    }
    p.fps = fps;
    // Whole milliseconds: 60 fps gives 16 and 30 fps gives 33. A rate above 1000 gives 0, which
    // turns pacing off.
    p.period = fps != 0 ? 1000 / fps : 0;
    if (p.period < 0) p.period = 0;
    // Set one period back, so the next wait finds its time already used up.
    p.deadline_base = g_clock->now_ms() - p.period;
}

void sleep_until_next_frame() {
    fps_pacing& p = pacing();
    if (p.period <= 0) return;
    p.sleeps_this_frame = 0;
    // The fraction is cut off, so 15.9 ms counts as 15 and a period of 16 sleeps once more.
    auto elapsed = static_cast<std::int64_t>(g_clock->now_ms() - p.deadline_base);
    while (elapsed < p.period) {
        g_clock->sleep(1);
        ++p.sleeps_this_second;
        ++p.sleeps_this_frame;
        elapsed = static_cast<std::int64_t>(g_clock->now_ms() - p.deadline_base);
    }
    // Lateness is carried over: with a period of 16 and 20 ms elapsed, over is 4, the base becomes
    // now - 4, and the next frame has 12 ms left.
    std::int64_t over = elapsed - p.period;
    if (over > k_resync_ms) {
        ++p.resync_count;
        // After a long stall only one period of debt is kept: the next frame does not wait, and
        // the frames after it are not rushed.
        over = p.period;
    }
    p.deadline_base = g_clock->now_ms() - static_cast<double>(over);
}

void SleepFrame() {
    if (pacing().period <= 0) return;
    // Keeps the division below from dividing by zero when cur_fps is not positive.
    const int rate = cur_fps > 0 ? cur_fps : 1;
    timed_section section(static_cast<std::uint32_t>(1000 / rate), true, "SleepFrame()");
    sleep_until_next_frame();
}

void fps_statistics() {
    fps_pacing& p = pacing();
    if (p.period <= 0) return;
    ++p.frames_this_second;
    const std::int64_t now = g_clock->wall_seconds();
    // Within the same second the frame is only counted; the first call in a new second closes the
    // count, that frame included.
    if (now == p.last_second) return;
    p.last_second = now;
    p.frames_last_second = p.frames_this_second;
    p.frames_this_second = 0;
    p.sleeps_last_second = p.sleeps_this_second;
    p.sleeps_this_second = 0;
    trace_time_fps::instance().flush_second();
    if (now - p.hold_start >= k_hold_seconds) {
        // Limits the rate to between half of cur_fps and cur_fps. With cur_fps 60, a count of 45
        // stays 45, 20 becomes 30 and 70 becomes 60.
        int r = p.frames_last_second;
        if (r > cur_fps) r = cur_fps;
        if (r < cur_fps / 2) r = cur_fps / 2;
        render_fps = r;
    }
}

void hold_render_fps() {
    fps_pacing& p = pacing();
    // Replaces the low count of the stalled second, and the new hold_start then keeps
    // fps_statistics from lowering render_fps.
    p.frames_last_second = cur_fps;
    p.hold_start = g_clock->wall_seconds();
    render_fps = p.frames_last_second;
}

namespace {
// The record is reset by static initialisation at program start.
[[maybe_unused]] const fps_pacing& k_started = reset_fps();
}  // namespace
