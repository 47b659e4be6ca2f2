#pragma once
// What the window shell writes about its progress: assertion reports, trace
// points and memory-log lines. They go to the console here; the game logs
// take them over once they are open.
#include <cstdarg>

namespace win32shell {

// One assertion line: file(line):expr err: message [code] code-text. Never stops.
void assert_report(const char* message, const char* code, const char* file, int line, const char* expr);
// A trace point "file(line):text".
void trace_point(const char* file, int line, const char* text);
// A memory checkpoint named `text`.
void memory_checkpoint(const char* text);
// A line break into the memory log.
void memory_newline();
// A named memory scope: its start line, and later its end line.
void memory_scope_open(const char* name);
void memory_scope_close(const char* name);

// A formatted console line (at most 511 bytes) to `sink`, or to standard
// output when there is none.
void vprint_line(void (*sink)(const char* line), const char* format, va_list ap);

// Where the lines go; the default writes them to standard output.
struct ShellLogSink {
    void (*assert_report)(const char* message, const char* code, const char* file, int line, const char* expr);
    void (*trace_point)(const char* file, int line, const char* text);
    void (*memory_checkpoint)(const char* text);
    void (*memory_newline)();
    void (*memory_scope_open)(const char* name);
    void (*memory_scope_close)(const char* name);
};
void set_shell_log_sink(const ShellLogSink* sink);

}  // namespace win32shell
