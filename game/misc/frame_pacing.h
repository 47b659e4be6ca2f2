#pragma once
// Frame pacing: the frame loop sleeps in 1 ms steps between drawing and
// presenting until the frame's period is over, and counts once per
// wall-clock second how many frames it made; from that count comes the
// render rate that animation speed and the scripts read. Main thread only.
#include <cstdint>

#include "game/misc/frame_rates.h"

struct fps_pacing {
    int period = 0;                  // ms: 1000 / fps of the last set_fps; 0 = pacing off
    int fps = 60;                    // the value last given to set_fps
    double deadline_base = 0;        // ms since start the current period counts from
    std::int64_t last_second = 0;    // the wall-clock second being counted
    int frames_this_second = 0;
    int frames_last_second = 60;
    std::int64_t hold_start = 0;     // wall-clock second of the last set_fps
    int sleeps_this_second = 0;
    int sleeps_this_frame = 0;
    int resync_count = 0;            // times the pacing gave up catching up
    int sleeps_last_second = 0;
};

// The one pacing record, read by the rate queries of the scripts.
fps_pacing& pacing();

// What the pacing reads of the machine; tests put a fake clock in place.
struct pacing_clock {
    double (*now_ms)();              // milliseconds since start
    std::int64_t (*wall_seconds)();  // wall-clock seconds
    void (*sleep)(std::uint32_t ms);
};
// Null puts the machine's clock back.
void set_pacing_clock(const pacing_clock* clock);

// Pacing off, fps 60, frames last second 60, the time bases now.
fps_pacing& reset_fps();
// Sets the target rate (cur_fps and render_fps only for a rate above 0);
// a rate of 0 or below switches pacing off. The first frame after it does
// not wait.
void set_fps(int fps);
// The wait of one frame (timed section "SleepFrame()").
void SleepFrame();
void sleep_until_next_frame();
// Once a frame after presenting: the per-second counts and the render rate.
void fps_statistics();
// After a map load: the stall shall not lower the render rate for 5 s.
void hold_render_fps();
