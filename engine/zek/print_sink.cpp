/*
 * Sends text to one process-wide sink, or to stdout, flushed after each call, while none is set.
 */
#include "engine/zek/print_sink.h"

#include <atomic>
#include <cstdio>

namespace zek {

namespace {
std::atomic<console_sink> g_sink{nullptr};
std::atomic<void*> g_user{nullptr};
}  // namespace

void console_print(std::string_view text) {
    if (console_sink s = g_sink.load(std::memory_order_acquire)) {
        s(text, g_user.load(std::memory_order_acquire));
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

console_redirect set_console_sink(console_sink sink, void* user) {
    console_redirect old{g_sink.load(), g_user.load()};
    // Stored before the sink, so a thread that loads the new sink does not pair it with the
    // earlier user.
    g_user.store(user, std::memory_order_release);
    g_sink.store(sink, std::memory_order_release);
    return old;
}

}  // namespace zek
