/*
 * Composes a text line for a failed check and hands it to a replaceable receiver. The receiver is
 * loaded once per call, so the null test and the call use the same pointer even when another
 * thread swaps it.
 */
#include "engine/zek/compress_check.h"

#include <atomic>

namespace zek::detail {

namespace {
std::atomic<check_sink> g_sink{nullptr};
}

void check_failed(const char* file, int line, const char* function, const char* expression,
                  const std::string& text) {
    const check_sink sink = g_sink.load(std::memory_order_acquire);
    if (!sink) return;  // nothing listens: the line is not even composed
    std::string s;
    s.reserve(128);
    s += file;
    s += '(';
    s += std::to_string(line);
    s += ") ";
    s += function;
    s += ' ';
    s += expression;
    s += ' ';
    s += text;
    s += '\n';
    sink(s);
}

void set_check_sink(check_sink sink) { g_sink.store(sink, std::memory_order_release); }

}  // namespace zek::detail
