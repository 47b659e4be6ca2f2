#pragma once
// The game program's logs: the crash log "log/crash_%d.log" (truncated at
// every start), the memory log "log/memory_%d.log" (appended to across runs),
// console lines with the process's memory, trace points, assertions that
// report and return, and memory checkpoints. The client slot number names
// every log, so running copies never share one.
//
// Every operation works while the logs are closed (only the console part
// happens). Fixed-size line buffers cut a longer text at their end and keep
// the line break.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/time.h"

// The client slot of this copy of the program (1..10 once a slot is taken).
extern int g_ClientNumber;

// What the logs read of the machine. Tests put their own readings in place.
struct log_sources {
    platform::local_time (*local_now)();
    std::int64_t (*counter)();
    std::int64_t (*frequency)();
    std::uint64_t (*private_bytes)();
};
// Null puts the machine's readings back.
void set_log_sources(const log_sources* sources);
const log_sources& get_log_sources();

// Takes the counter value that milliseconds since start count from.
void start_time_base();
// (counter - counter at start) * 1000.0 / frequency.
double ms_since_start();

constexpr int k_line_buffer = 260;
constexpr int k_console_buffer = 102400;
constexpr int k_console_text_max = 101375;

// Console line "<MB>.0M [<tag>] <text>\n" (memory in whole megabytes).
int log_printf(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Trace point "<file>(<line>):<text>\n" to the console (tag "c++") and, after
// the time prefix, to the crash log.
int log_trace(const char* file, int line, const char* text);
int log_trace_num(const char* file, int line, const char* text, int number);
// "[hh:mm:ss <ms since start>] " to a log.
void log_time_prefix(std::FILE* log);

// Assertion sink: "<expression> err: <message> [code] <code>\n" as a trace
// point of the file and line. Never stops the program.
void assert_report(const char* message, const char* code, const char* file, int line, const char* expression);
void assert_report_num(const char* message, int number, const char* file, int line, const char* expression);
void assert_report_2num(int first, int second, const char* file, int line, const char* expression);
void assert_report_counts(const char* message, const char* text, int first, int second, const char* file, int line,
                          const char* expression);

// Reports a false expression with the caller's message (code "0") and goes on.
#define GAME_ASSERT(expression, message)                                               \
    do {                                                                               \
        if (!(expression)) assert_report((message), "0", __FILE__, __LINE__, #expression); \
    } while (0)
#define GAME_ASSERT_CODE(expression, message, code)                                       \
    do {                                                                                  \
        if (!(expression)) assert_report((message), (code), __FILE__, __LINE__, #expression); \
    } while (0)

// A named memory scope: private bytes at its opening checkpoint.
struct memory_scope {
    std::string name;
    std::uint64_t start;
};

// Memory checkpoint "<name>: <MB>(M) -> <change MB>(M)" against start (the
// previous checkpoint when start is 0). Returns the private bytes measured,
// or, with the memory log closed, those of the last checkpoint.
std::uint64_t log_memory(std::uint64_t start, const char* name);
// Opens a scope: a line break first for a top-level scope, then the
// checkpoint "<name> start"; lines inside are indented one tab more.
memory_scope log_memory_begin(const char* name, bool top_level);
// Closes it with "<name> end" at the scope's own indentation.
void log_memory_end(const memory_scope& scope);
// The scripts' own nesting of checkpoints: one level more (+1) or less (-1);
// never below 0.
void memory_depth_step(int delta);
int memory_depth();
// The next checkpoint counts its time since the last one from now.
void memory_checkpoint_clock_now();

// Opens both logs of g_ClientNumber under "log/" of the current folder (once);
// close_logs writes the trace point "end" and closes them.
void open_logs();
void close_logs();
bool crash_log_open();
bool memory_log_open();
// Forgets the checkpoint figures and times and the scope depth (a fresh run).
void reset_memory_checkpoints();
std::string crash_log_name();   // "log/crash_<slot>.log"
std::string memory_log_name();  // "log/memory_<slot>.log"

// The crash callback's end of the logs: each trace point as log_trace writes
// it, then both logs closed and forgotten, so that the crash report carries
// everything. The crashing thread may have been inside a log write: when the
// logs stay locked for about 100 ms the points go to the console only and
// the logs are left open (every line written before is already flushed).
struct trace_at {
    const char* file;
    int line;
    const char* text;
};
void close_logs_after_crash(const trace_at* points, int count);
