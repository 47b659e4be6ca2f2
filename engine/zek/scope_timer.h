#pragma once
// Scope timers: the timed sections of start-up and of every frame.
//
// A timer reads a millisecond clock when it starts and when it stops and
// counts how many timers run at once (the indentation of a cost line). What
// a stopped timer means (a cost line past its threshold, time added to the
// per-second tables) is decided by the game's timing traces, which install
// themselves here with set_scope_timer_hooks; until then timers only keep
// the depth and cost nothing else. Living this low lets every layer of the
// program time its sections while the traces stay in the game.
//
// Main thread only; no locks.
#include <cstdint>

// A timed section; lives on the stack of the timed code.
struct scope_timer {
    double start_ms = 0;              // milliseconds since start when it began
    std::uint32_t threshold = 0;      // a longer run writes a cost line
    std::uint8_t accumulate = 0;      // 1: the time goes to the per-second table
    const char* name = nullptr;       // not owned; its address is its table key
    std::uintptr_t function_key = 0;  // a drawing function's address instead of a name; 0 = none

    void start(std::uint32_t threshold_ms, bool accumulated, const char* section);
    bool exceeded() const;
    void stop();
};

// Starts a scope timer here and stops it at the end of the scope.
class timed_section {
public:
    timed_section(std::uint32_t threshold_ms, bool accumulated, const char* section) {
        timer_.start(threshold_ms, accumulated, section);
    }
    ~timed_section() { timer_.stop(); }
    timed_section(const timed_section&) = delete;
    timed_section& operator=(const timed_section&) = delete;

private:
    scope_timer timer_;
};

// Number of timers running now.
int timer_depth();

// The clock timers read and what a stopped timer reports to. stopped runs
// after the depth went down, with the time the timer ran.
struct scope_timer_hooks {
    double (*now_ms)();
    void (*stopped)(const scope_timer& timer, double elapsed_ms);
};
// Null takes the hooks away (timers then count the depth only). The table
// must outlive its use.
void set_scope_timer_hooks(const scope_timer_hooks* hooks);
