#pragma once
// Timing traces. Sections of start-up and of every frame are timed with
// scope timers (engine/zek/scope_timer.h), which report here. While the file "log/trace.log" exists when the trace starts,
// a timer that runs past its threshold writes a cost line to
// "log/timepass_<slot>.log", and timers marked for accumulation add their
// time to a per-second table written to "log/fps_<slot>.log" once a second
// (drawing functions, keyed by their address, to "log/func_fps_<slot>.log")
// and summed up when the trace ends. Without the file nothing is written.
//
// Main thread only; no locks.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/zek/scope_timer.h"

// The per-second tables and the fps logs.
class trace_time_fps {
public:
    struct entry {
        double total_ms = 0;
        int total_count = 0;
        double second_ms = 0;
        int second_count = 0;
    };
    using registrar = void (*)(trace_time_fps&);

    static trace_time_fps& instance();
    ~trace_time_fps();

    // Clears both logs; opens them while "log/trace.log" exists and writes
    // the date line; then registers the drawing functions' names.
    void start_fps(int slot);
    // The per-second lines, then the roll-over of both tables.
    void flush_second();
    // The summaries and the close.
    void end_fps();

    // Code that draws adds its functions' names through a registrar, which
    // every start_fps runs (in the order added).
    static void add_registrar(registrar r);
    void register_function(std::uintptr_t key, const char* name);

    bool fps_open() const { return fps_log_ != nullptr; }
    // The lines of the last second (empty before the first): the function
    // rates and the section (frame) rates.
    const std::string& last_function_text() const { return last_function_text_; }
    const std::string& last_frame_text() const { return last_frame_text_; }
    void add(const char* name, std::uintptr_t function_key, double elapsed_ms);

private:
    trace_time_fps() = default;
    std::FILE* fps_log_ = nullptr;
    std::FILE* func_fps_log_ = nullptr;
    std::unordered_map<const char*, entry> names_;
    std::unordered_map<std::uintptr_t, entry> functions_;
    std::map<std::uintptr_t, std::string> function_names_;
    std::string last_function_text_;
    std::string last_frame_text_;
};

namespace trace_time_pass {
// Makes the scope timers read ms_since_start and report here (done by
// start_timepass; timers before it only count their depth).
void attach_timers();
// Starts the trace (once, after the time base is taken): the fps logs of
// g_ClientNumber, then the timepass log while "log/trace.log" exists.
void start_timepass();
// The fps summaries, then the timepass log's end line and close.
void end_timepass();
bool timepass_open();
}  // namespace trace_time_pass

// The frame-rate scale that animation and movement multiply by:
// org_fps / d, d being cur_fps / 2 when render_fps is below that, cur_fps
// when render_fps is above cur_fps, else render_fps + 1.
float get_fps_scale();
