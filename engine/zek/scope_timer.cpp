/*
 * Keeps the running-timer count and the installed hooks in two globals: start reads the clock and
 * raises the count, stop lowers it and reports the elapsed time.
 */
#include "engine/zek/scope_timer.h"

namespace {

int g_depth = 0;
const scope_timer_hooks* g_hooks = nullptr;

// With no clock at either end both readings are 0.0, so exceeded() stays false.
double now_ms() { return g_hooks && g_hooks->now_ms ? g_hooks->now_ms() : 0.0; }

}  // namespace

void set_scope_timer_hooks(const scope_timer_hooks* hooks) { g_hooks = hooks; }

int timer_depth() { return g_depth; }

void scope_timer::start(std::uint32_t threshold_ms, bool accumulated, const char* section) {
    start_ms = now_ms();
    threshold = threshold_ms;
    accumulate = accumulated ? 1 : 0;
    name = section;
    function_key = 0;
    ++g_depth;
}

bool scope_timer::exceeded() const { return now_ms() - start_ms > static_cast<double>(threshold); }

void scope_timer::stop() {
    // Lowered before the early return, so the count balances without hooks too.
    --g_depth;
    if (!g_hooks || !g_hooks->stopped) return;
    g_hooks->stopped(*this, now_ms() - start_ms);
}
