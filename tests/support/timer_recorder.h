/*
 * Hooks into the scope timers so that they read a clock moved by advance() and leave an entry here
 * when they stop. The hooks capture nothing, so clock and list are statics shared by the whole
 * program. Each new recorder resets both and the destructor unhooks, so two recorders must not
 * overlap.
 */
#pragma once
// Records the scope timers that stop, on a clock the test moves by hand.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/zek/scope_timer.h"

namespace vell_test {

struct stopped_timer {
    std::string name;
    std::uint32_t threshold;
    bool accumulate;
    double elapsed_ms;
    int depth;  // timers still running around it
    // Compares elapsed_ms exactly: advance by steps such as 0.5 or 0.25, since 0.1 + 0.2 is not
    // 0.3.
    bool operator==(const stopped_timer&) const = default;
};

class timer_recorder {
public:
    timer_recorder() {
        now() = 0;
        seen().clear();
        set_scope_timer_hooks(&k_hooks);
    }
    ~timer_recorder() { set_scope_timer_hooks(nullptr); }
    timer_recorder(const timer_recorder&) = delete;
    timer_recorder& operator=(const timer_recorder&) = delete;

    static void advance(double ms) { now() += ms; }
    // Refers to the shared list, which the next recorder empties.
    const std::vector<stopped_timer>& stopped() const { return seen(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const stopped_timer& t : seen()) out.push_back(t.name);
        return out;
    }

private:
    static double& now() {
        static double ms = 0;
        return ms;
    }
    static std::vector<stopped_timer>& seen() {
        static std::vector<stopped_timer> list;
        return list;
    }
    static inline const scope_timer_hooks k_hooks = {
        [] { return now(); },
        [](const scope_timer& t, double elapsed) {
            seen().push_back({t.name ? t.name : "", t.threshold, t.accumulate != 0, elapsed, timer_depth()});
        },
    };
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// stopped_timer.
inline void PrintTo(const stopped_timer& t, std::ostream* os) {
    *os << t.name << " threshold " << t.threshold << (t.accumulate ? " accumulated" : "") << " ran " << t.elapsed_ms
        << " at depth " << t.depth;
}

}  // namespace vell_test
