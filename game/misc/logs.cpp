/*
 * Formats trace points, assertions and memory checkpoints into fixed buffers and sends them to the
 * console and, while they are open, to two log files. Assertions pass their text to log_trace,
 * whose line goes to the console first and then to the crash log under g_files_mutex. Checkpoints
 * go through log_memory, which compares private bytes with an earlier figure kept in atomics and
 * indents by scope depth. Clock, counter and memory are read through the replaceable g_sources.
 * Set g_ClientNumber before open_logs, because the file names are built from it at that moment.
 */
#include "game/misc/logs.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sync.h"

int g_ClientNumber = 0;

namespace {

const log_sources k_machine = {
    platform::local_now,
    platform::perf_counter,
    platform::perf_frequency,
    platform::private_bytes,
};

// Holds the pointer, not a copy, so a table given to set_log_sources must live as long as it is in
// place.
std::atomic<const log_sources*> g_sources{&k_machine};
std::atomic<std::int64_t> g_counter_at_start{0};

// Log handles; the mutex keeps a write from meeting a close.
std::mutex g_files_mutex;
std::FILE* g_crash_log = nullptr;
std::FILE* g_memory_log = nullptr;

std::atomic<int> g_memory_depth{0};
std::atomic<std::uint64_t> g_last_private{0};
// Zero in the first-checkpoint time means that no checkpoint has been written yet.
std::atomic<int> g_first_checkpoint_ms{0};
std::atomic<int> g_last_checkpoint_ms{0};

// vsnprintf into a fixed buffer; a longer text is cut at the buffer's end,
// keeping the line break when the full text ends with one. Returns the length.
int format_cut(char* buf, int size, bool line_end, const char* format, va_list args) {
    const int n = std::vsnprintf(buf, static_cast<size_t>(size), format, args);
    // A negative result is a formatting error; the buffer becomes an empty string so that callers
    // can still use it.
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    if (n < size) return n;
    // With size 260 and a 300-character line, vsnprintf stores 259 characters and the terminator;
    // the last stored one, at index 258, becomes the line break and 259 is returned.
    if (line_end && size >= 2) {
        buf[size - 2] = '\n';
        buf[size - 1] = '\0';
    }
    return size - 1;
}

// Declared apart from its definition because GCC does not accept the format attribute in this
// position on a definition.
int format_line(char* buf, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int format_line(char* buf, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = format_cut(buf, size, true, format, args);
    va_end(args);
    return n;
}

std::string time_prefix() {
    const platform::local_time t = get_log_sources().local_now();
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%02d:%02d:%02d %d] ", t.hour, t.minute, t.second,
                  static_cast<int>(ms_since_start()));
    return buf;
}

// Flushed at once, so a line already written survives a crash of the process. Takes no lock:
// callers that pass a shared handle hold g_files_mutex.
void write_file(std::FILE* f, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
}

std::string slot_name(const char* kind) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "log/%s_%d.log", kind, g_ClientNumber);
    return buf;
}

std::uint64_t private_now() { return get_log_sources().private_bytes(); }

}  // namespace

void set_log_sources(const log_sources* sources) { g_sources.store(sources ? sources : &k_machine); }
const log_sources& get_log_sources() { return *g_sources.load(); }

void start_time_base() { g_counter_at_start.store(get_log_sources().counter()); }

// With a frequency of 10000000 and 25000000 counts since the start this gives 2500.0. Until
// start_time_base runs the start is 0, so the result counts from the counter's own zero. A
// frequency of 0 or less gives 0.0 instead of a division.
double ms_since_start() {
    const log_sources& s = get_log_sources();
    const std::int64_t f = s.frequency();
    if (f <= 0) return 0.0;
    return static_cast<double>(s.counter() - g_counter_at_start.load()) * 1000.0 / static_cast<double>(f);
}

int log_printf(const char* tag, const char* format, ...) {
    // One buffer per thread keeps about 100 KB off the stack and lets threads format without a
    // lock.
    thread_local char buf[k_console_buffer];
    // The division is between integers, so 210000000 bytes print as 200.0M.
    const double mb = static_cast<double>(private_now() / 1048576u);
    int n = std::snprintf(buf, 1024, "%.1fM [%s] ", mb, tag ? tag : "");
    if (n < 0) n = 0;
    // snprintf returns the length it wanted, not what it stored; a long tag must not move the text
    // past the 1024-byte prefix area.
    if (n > 1023) n = 1023;
    va_list args;
    va_start(args, format);
    // At most 1023 prefix bytes and 101375 text bytes put the line break at index 102398, still
    // inside the buffer. It overwrites the terminator, hence the explicit length below.
    n += format_cut(buf + n, k_console_text_max + 1, false, format, args);
    va_end(args);
    buf[n++] = '\n';
    platform::console_write(std::string_view(buf, static_cast<size_t>(n)));
    platform::console_flush();
    return 0;
}

void log_time_prefix(std::FILE* log) {
    if (!log) return;
    write_file(log, time_prefix());
}

namespace {
// The line is passed as an argument to "%s", so percent signs in it are not read as a format. The
// mutex is taken here, so no caller may already hold it.
void trace_line(const char* line) {
    log_printf("c++", "%s", line);
    std::lock_guard<std::mutex> lock(g_files_mutex);
    if (g_crash_log) write_file(g_crash_log, time_prefix() + line);
}
}  // namespace

int log_trace(const char* file, int line, const char* text) {
    char buf[k_line_buffer];
    format_line(buf, sizeof buf, "%s(%d):%s\n", file ? file : "", line, text ? text : "");
    trace_line(buf);
    return 0;
}

int log_trace_num(const char* file, int line, const char* text, int number) {
    char buf[k_line_buffer];
    format_line(buf, sizeof buf, "%s(%d):%s %d\n", file ? file : "", line, text ? text : "", number);
    trace_line(buf);
    return 0;
}

// The text is cut twice, here to 259 characters and again in log_trace with file and line in
// front, so a long path leaves less room for the message.
void assert_report(const char* message, const char* code, const char* file, int line, const char* expression) {
    char text[k_line_buffer];
    format_line(text, sizeof text, "%s err: %s [code] %s\n", expression ? expression : "", message ? message : "",
                code ? code : "");
    log_trace(file, line, text);
}

void assert_report_num(const char* message, int number, const char* file, int line, const char* expression) {
    char code[32];
    std::snprintf(code, sizeof code, "%d", number);
    assert_report(message, code, file, line, expression);
}

// The first number takes the place of the message and the second that of the code: 3 and 7 give
// "err: 3 [code] 7".
void assert_report_2num(int first, int second, const char* file, int line, const char* expression) {
    char message[32];
    char code[32];
    std::snprintf(message, sizeof message, "%d", first);
    std::snprintf(code, sizeof code, "%d", second);
    assert_report(message, code, file, line, expression);
}

void assert_report_counts(const char* message, const char* text, int first, int second, const char* file, int line,
                          const char* expression) {
    char code[256];
    std::snprintf(code, sizeof code, "%s n1 %d n2 %d", text ? text : "", first, second);
    assert_report(message, code, file, line, expression);
}

// Holds g_files_mutex from the check of the handle to the write, so callers must have released it.
// The result can be passed back as start of a later checkpoint.
std::uint64_t log_memory(std::uint64_t start, const char* name) {
    std::lock_guard<std::mutex> lock(g_files_mutex);
    if (!g_memory_log) return g_last_private.load();
    const std::uint64_t now = private_now();
    if (start == 0) start = g_last_private.load();

    // Memory prefix: time, ms since the first checkpoint, ms since the last.
    const int ms = static_cast<int>(ms_since_start());
    // The first checkpoint sets both times to now and so prints 0 0. Checkpoints at 500, 800 and
    // 1200 ms print "0 0", "300 300" and "700 400".
    if (g_first_checkpoint_ms.load() == 0) {
        g_first_checkpoint_ms.store(ms);
        g_last_checkpoint_ms.store(ms);
    }
    const int previous = g_last_checkpoint_ms.exchange(ms);
    const platform::local_time t = get_log_sources().local_now();
    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "[%02d:%02d:%02d %d %d] ", t.hour, t.minute, t.second,
                  ms - g_first_checkpoint_ms.load(), ms - previous);

    std::string text = prefix;
    for (int i = g_memory_depth.load(); i > 0; --i) text += '\t';
    char line[k_line_buffer];
    // When memory has shrunk the unsigned difference wraps; the signed cast turns it back into a
    // negative number, so 100 MB down to 90 MB prints -10.00.
    const double change = static_cast<double>(static_cast<std::int64_t>(now - start)) / 1048576.0;
    format_line(line, sizeof line, "%s: %.2f(M) -> %.2f(M)\n", name ? name : "",
                static_cast<double>(now) / 1048576.0, change);
    text += line;
    write_file(g_memory_log, text);
    g_last_private.store(now);
    return now;
}

memory_scope log_memory_begin(const char* name, bool top_level) {
    if (top_level) {
        // This lock ends with the block, before log_memory takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_files_mutex);
        if (g_memory_log) write_file(g_memory_log, "\n");
    }
    memory_scope scope{name ? name : "", 0};
    char text[k_line_buffer];
    format_line(text, sizeof text, "%s start", scope.name.c_str());
    scope.start = log_memory(0, text);
    // Raised only after the start line is written, and lowered in log_memory_end before the end
    // line, so both stand at the same indentation with the inner lines one tab deeper.
    ++g_memory_depth;
    return scope;
}

void log_memory_end(const memory_scope& scope) {
    char text[k_line_buffer];
    format_line(text, sizeof text, "%s end", scope.name.c_str());
    --g_memory_depth;
    log_memory(scope.start, text);
}

void memory_depth_step(int delta) {
    int depth = g_memory_depth.load();
    // A failed exchange reloads depth, so the clamp is worked out again from the current value and
    // no other thread's step is lost.
    while (!g_memory_depth.compare_exchange_weak(depth, std::max(0, depth + delta))) {
    }
}

int memory_depth() { return g_memory_depth.load(); }

// Moves only the second figure of the memory prefix; the time since the first checkpoint keeps
// running.
void memory_checkpoint_clock_now() { g_last_checkpoint_ms.store(static_cast<int>(ms_since_start())); }

void open_logs() {
    std::lock_guard<std::mutex> lock(g_files_mutex);
    bool opened_memory = false;
    char line[128];
    // Each handle is tested by itself, so a repeated call opens only a log that is still closed,
    // such as one that failed before.
    if (!g_memory_log) {
        g_memory_log = platform::files::open(memory_log_name(), "a+");
        opened_memory = g_memory_log != nullptr;
        std::snprintf(line, sizeof line, "g_f_memory_log opened %d\n", g_memory_log ? 1 : 0);
        platform::console_write(line);
        if (g_memory_log) write_file(g_memory_log, "\n");
    }
    if (!g_crash_log) {
        g_crash_log = platform::files::open(crash_log_name(), "w");
        std::snprintf(line, sizeof line, "g_f_crash_log opened %d\n", g_crash_log ? 1 : 0);
        platform::console_write(line);
    }
    platform::console_flush();
    if (opened_memory) write_file(g_memory_log, "\n\nWinMain Start!\n");
}

void close_logs() {
    // Must come before the lock, since trace_line takes the same mutex and would block on it.
    log_trace(__FILE__, __LINE__, "end");
    std::lock_guard<std::mutex> lock(g_files_mutex);
    if (g_crash_log) std::fclose(g_crash_log);
    if (g_memory_log) std::fclose(g_memory_log);
    // Cleared under the lock, so later writers see closed logs instead of a dead handle.
    g_crash_log = nullptr;
    g_memory_log = nullptr;
}

bool crash_log_open() {
    std::lock_guard<std::mutex> lock(g_files_mutex);
    return g_crash_log != nullptr;
}

bool memory_log_open() {
    std::lock_guard<std::mutex> lock(g_files_mutex);
    return g_memory_log != nullptr;
}

void reset_memory_checkpoints() {
    g_memory_depth.store(0);
    g_last_private.store(0);
    g_first_checkpoint_ms.store(0);
    g_last_checkpoint_ms.store(0);
}

std::string crash_log_name() { return slot_name("crash"); }
std::string memory_log_name() { return slot_name("memory"); }

void close_logs_after_crash(const trace_at* points, int count) {
    std::unique_lock<std::mutex> lock(g_files_mutex, std::defer_lock);
    // Tries instead of waiting without end, because the mutex's holder may never run again after
    // the crash.
    for (int tries = 0; tries < 100 && !lock.try_lock(); ++tries) platform::sleep_ms(1);
    for (int i = 0; i < count; ++i) {
        char buf[k_line_buffer];
        format_line(buf, sizeof buf, "%s(%d):%s\n", points[i].file ? points[i].file : "", points[i].line,
                    points[i].text ? points[i].text : "");
        // log_trace is not used here, as it would lock the mutex that this function may already
        // hold.
        log_printf("c++", "%s", buf);
        if (lock.owns_lock() && g_crash_log) write_file(g_crash_log, time_prefix() + buf);
    }
    // Without the lock another thread may be using the handles, so they are neither closed nor
    // cleared.
    if (!lock.owns_lock()) return;
    if (g_crash_log) std::fclose(g_crash_log);
    if (g_memory_log) std::fclose(g_memory_log);
    g_crash_log = nullptr;
    g_memory_log = nullptr;
}
