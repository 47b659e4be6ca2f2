/*
 * Passes the shell's progress lines to an installed sink, testing each entry separately so that a
 * partly filled sink works. Without an entry, assertions and trace points go to standard output,
 * while the memory calls do nothing.
 */
#include "engine/win32/shell_log.h"

#include <cstdio>

namespace win32shell {

namespace {
// Just the pointer is kept, so the sink must outlive its use here.
const ShellLogSink* g_sink = nullptr;
}

void set_shell_log_sink(const ShellLogSink* sink) { g_sink = sink; }

void vprint_line(void (*sink)(const char* line), const char* format, va_list ap) {
    char line[512];
    // Longer text is cut to 511 bytes plus the terminator. The call uses up `ap`, and va_end stays
    // with the caller.
    std::vsnprintf(line, sizeof line, format, ap);
    if (sink) {
        sink(line);
    } else {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
}

void assert_report(const char* message, const char* code, const char* file, int line, const char* expr) {
    if (g_sink && g_sink->assert_report) return g_sink->assert_report(message, code, file, line, expr);
    std::printf("%s(%d):%s err: %s [code] %s\n", file, line, expr, message, code);
    std::fflush(stdout);
}

void trace_point(const char* file, int line, const char* text) {
    if (g_sink && g_sink->trace_point) return g_sink->trace_point(file, line, text);
    std::printf("%s(%d):%s\n", file, line, text);
    std::fflush(stdout);
}

void memory_checkpoint(const char* text) {
    if (g_sink && g_sink->memory_checkpoint) return g_sink->memory_checkpoint(text);
}

void memory_newline() {
    if (g_sink && g_sink->memory_newline) return g_sink->memory_newline();
}

void memory_scope_open(const char* name) {
    if (g_sink && g_sink->memory_scope_open) return g_sink->memory_scope_open(name);
}

void memory_scope_close(const char* name) {
    if (g_sink && g_sink->memory_scope_close) return g_sink->memory_scope_close(name);
}

}  // namespace win32shell
