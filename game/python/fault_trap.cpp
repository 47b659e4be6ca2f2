/*
 * Links the running script calls into a list of traps headed by g_innermost, and on an unhandled
 * fault traces the head's name before calling the filter installed earlier.
 */
#include "game/python/fault_trap.h"

#include "game/misc/logs.h"
#include "platform/crash.h"

namespace {
script_fault_trap* g_innermost = nullptr;
platform::crash::filter g_next = nullptr;
bool g_installed = false;

int script_fault_filter(const platform::crash::exception_pointers* pointers) {
    script_fault_filter_trace();
    return g_next != nullptr ? g_next(pointers) : 1;
}
}  // namespace

script_fault_trap::script_fault_trap(const char* name, int number, bool with_number)
    : name_(name), number_(number), with_number_(with_number), outer_(g_innermost) {
    g_innermost = this;
}

// Traps must end in reverse order of their making, as locals do.
script_fault_trap::~script_fault_trap() { g_innermost = outer_; }

int script_fault_filter_trace() {
    const script_fault_trap* trap = g_innermost;
    if (trap == nullptr) return 0;
    if (trap->with_number_) return log_trace_num("gamepy", __LINE__, trap->name_, trap->number_);
    return log_trace("gamepy", __LINE__, trap->name_);
}

void install_script_fault_trace() {
    // A second installation would make g_next this very filter, which would then call itself.
    if (g_installed) return;
    g_installed = true;
    g_next = platform::crash::set_unhandled_filter(script_fault_filter);
}
