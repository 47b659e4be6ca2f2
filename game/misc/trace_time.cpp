/*
 * Gathers the times of stopped scope timers and writes them to append-mode text logs, provided a
 * switch file can be opened at the start. Each stopped timer arrives in timer_stopped, which feeds
 * the per-second tables and writes a cost line for a slow run. flush_second prints the current
 * second and folds it into the totals, and end_fps prints the totals and closes the logs.
 * start_timepass comes first, because it installs the timer hooks and opens the logs.
 */
#include "game/misc/trace_time.h"

#include <algorithm>
#include <cstring>

#include "game/misc/frame_rates.h"
#include "game/misc/logs.h"
#include "platform/files.h"

namespace {

constexpr int k_line = 1024;
constexpr int k_max_tabs = 31;

std::FILE* g_timepass_log = nullptr;

std::vector<trace_time_fps::registrar>& registrars() {
    // Built on first use, so a registrar added during another file's static initialisation already
    // finds a working list.
    static std::vector<trace_time_fps::registrar> list;
    return list;
}

bool trace_switch_exists() {
    // Only whether the file opens matters; its content is not read.
    std::FILE* f = platform::files::open("log/trace.log", "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

void write_text(std::FILE* f, const char* text) {
    if (!f) return;
    std::fputs(text, f);
    // Flushed after each write, so the lines so far are kept if the process dies.
    std::fflush(f);
}

// " %04d-%02d-%02d %02d:%02d:%02d \n"
void write_date_line(std::FILE* f) {
    const platform::local_time t = get_log_sources().local_now();
    char line[64];
    std::snprintf(line, sizeof line, " %04d-%02d-%02d %02d:%02d:%02d \n", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    write_text(f, line);
}

// A 1024-byte line: "[hh:mm:ss] " and then "name:ms count " per entry in the
// order given; an entry that does not fit ends the line early.
struct row {
    const char* name;
    int ms;
    int count;
};
std::string write_rows(std::FILE* f, std::vector<row>& rows) {
    // The largest time goes first, so when the line fills up the cheaper entries are the ones
    // lost. Equal times keep their order.
    std::stable_sort(rows.begin(), rows.end(), [](const row& a, const row& b) { return a.ms > b.ms; });
    const platform::local_time t = get_log_sources().local_now();
    char line[k_line];
    int n = std::snprintf(line, sizeof line, "[%02d:%02d:%02d] ", t.hour, t.minute, t.second);
    for (const row& r : rows) {
        char item[k_line];
        const int len = std::snprintf(item, sizeof item, "%s:%d %d ", r.name, r.ms, r.count);
        // Two bytes stay free for the line feed and the terminator: n reaches 1022 at most, so
        // they land at 1022 and 1023. len is the wanted length, so an item cut by its own buffer
        // fails this test too and is not copied.
        if (len < 0 || n + len > k_line - 2) break;
        std::memcpy(line + n, item, static_cast<std::size_t>(len));
        n += len;
    }
    line[n++] = '\n';
    line[n] = '\0';
    write_text(f, line);
    // The answer leaves out the line feed that went to the file.
    return std::string(line, static_cast<std::size_t>(n - 1));
}

template <class Table>
void roll_over(Table& table) {
    for (auto& [key, e] : table) {
        e.total_ms += e.second_ms;
        e.total_count += e.second_count;
        e.second_ms = 0;
        e.second_count = 0;
    }
}

}  // namespace

// ---------------------------------------------------------------- timers

namespace {

void timer_stopped(const scope_timer& t, double elapsed) {
    trace_time_fps& fps = trace_time_fps::instance();
    // Accumulation and the cost line below are independent: a timer may do either, both or
    // neither.
    if (t.accumulate && fps.fps_open()) fps.add(t.name, t.function_key, elapsed);
    if (elapsed > static_cast<double>(t.threshold) && g_timepass_log) {
        char tabs[k_max_tabs + 1];
        // The clamp keeps the terminator inside the array: a depth of 40 gives 31 tabs and the NUL
        // at index 31.
        const int n = std::clamp(timer_depth(), 0, k_max_tabs);
        std::memset(tabs, '\t', static_cast<std::size_t>(n));
        tabs[n] = '\0';
        const platform::local_time now = get_log_sources().local_now();
        char line[k_line];
        std::snprintf(line, sizeof line, "[%02d:%02d:%02d]%s %s cost: %d \n", now.hour, now.minute, now.second, tabs,
                      t.name ? t.name : "", static_cast<int>(elapsed));
        write_text(g_timepass_log, line);
    }
}

// Has static lifetime because attach_timers hands out its address.
const scope_timer_hooks k_timer_hooks = {ms_since_start, timer_stopped};

}  // namespace

// ------------------------------------------------------ per-second table

trace_time_fps& trace_time_fps::instance() {
    static trace_time_fps fps;
    return fps;
}

// Writes the summaries at exit if nobody ended the trace; after an earlier end_fps both logs are
// null and this does nothing.
trace_time_fps::~trace_time_fps() { end_fps(); }

void trace_time_fps::add_registrar(registrar r) {
    if (r) registrars().push_back(r);
}

void trace_time_fps::register_function(std::uintptr_t key, const char* name) {
    function_names_[key] = name ? name : "";
}

void trace_time_fps::add(const char* name, std::uintptr_t function_key, double elapsed_ms) {
    entry* e = nullptr;
    // A name wins over a key, and with neither the time is dropped. The table is keyed by the
    // pointer, not the text: equal names at two addresses make two entries, and a name must stay
    // valid as long as its entry.
    if (name) e = &names_[name];
    else if (function_key) e = &functions_[function_key];
    if (!e) return;
    e->second_ms += elapsed_ms;
    ++e->second_count;
}

void trace_time_fps::start_fps(int slot) {
    // Logs still open from an earlier start are closed here without a summary.
    if (fps_log_) std::fclose(fps_log_);
    if (func_fps_log_) std::fclose(func_fps_log_);
    fps_log_ = nullptr;
    func_fps_log_ = nullptr;
    names_.clear();
    functions_.clear();
    last_function_text_.clear();
    last_frame_text_.clear();
    if (trace_switch_exists()) {
        char name[64];
        std::snprintf(name, sizeof name, "log/fps_%d.log", slot);
        fps_log_ = platform::files::open(name, "a+");
        // The function log is tried only when the first log opened, so a null fps_log_ implies a
        // null func_fps_log_. The early return in flush_second relies on this.
        if (fps_log_) {
            std::snprintf(name, sizeof name, "log/func_fps_%d.log", slot);
            func_fps_log_ = platform::files::open(name, "a+");
        }
        write_date_line(fps_log_);
        write_date_line(func_fps_log_);
    }
    // Runs even when no log was opened, so the names are registered either way.
    for (registrar r : registrars()) r(*this);
}

void trace_time_fps::flush_second() {
    if (!fps_log_) return;
    std::vector<row> rows;
    // Sections with 5 ms or less are left out of the line but still roll into the totals.
    for (const auto& [key, e] : names_)
        if (e.second_ms > 5.0) rows.push_back({key, static_cast<int>(e.second_ms), e.second_count});
    last_frame_text_ = write_rows(fps_log_, rows);

    if (func_fps_log_) {
        rows.clear();
        for (const auto& [key, e] : functions_) {
            if (e.second_ms <= 5.0) continue;
            const auto it = function_names_.find(key);
            // Calls per frame, rounded to nearest: 150 calls at 60 frames give 2.5 + 0.5, so 3.
            // Without a positive frame rate the raw count is shown, which avoids dividing by zero.
            const int per_frame = render_fps > 0 ? static_cast<int>(static_cast<double>(e.second_count) / render_fps + 0.5)
                                                 : e.second_count;
            rows.push_back({it == function_names_.end() ? "" : it->second.c_str(), static_cast<int>(e.second_ms),
                            per_frame});
        }
        last_function_text_ = write_rows(func_fps_log_, rows);
    }

    // Must follow both lines, since it zeroes the second's values they print.
    roll_over(names_);
    roll_over(functions_);
}

void trace_time_fps::end_fps() {
    if (fps_log_) {
        // Totals hold the seconds that flush_second has rolled over; entries of 1000 ms or less
        // are left out.
        std::vector<row> rows;
        for (const auto& [key, e] : names_)
            if (e.total_ms > 1000.0) rows.push_back({key, static_cast<int>(e.total_ms), e.total_count});
        write_text(fps_log_, "all:\n");
        write_rows(fps_log_, rows);
    }
    if (func_fps_log_) {
        std::vector<row> rows;
        for (const auto& [key, e] : functions_) {
            if (e.total_ms <= 1000.0) continue;
            const auto it = function_names_.find(key);
            // The count is divided by 60 and rounded: 1250 calls show as 21.
            rows.push_back({it == function_names_.end() ? "" : it->second.c_str(), static_cast<int>(e.total_ms),
                            static_cast<int>(e.total_count / 60.0 + 0.5)});
        }
        write_text(func_fps_log_, "all:\n");
        write_rows(func_fps_log_, rows);
    }
    // Goes through pointers to the members so that each can be set to null, which makes a second
    // call harmless.
    for (std::FILE** log : {&fps_log_, &func_fps_log_}) {
        if (!*log) continue;
        write_text(*log, "trace_time_fps::end_fps\n");
        std::fclose(*log);
        *log = nullptr;
    }
}

// -------------------------------------------------------------- timepass

namespace trace_time_pass {

void attach_timers() { set_scope_timer_hooks(&k_timer_hooks); }

void start_timepass() {
    attach_timers();
    trace_time_fps::instance().start_fps(g_ClientNumber);
    // A repeated start has restarted the fps logs by now but keeps a timepass log that is already
    // open.
    if (!trace_switch_exists() || g_timepass_log) return;
    char name[64];
    std::snprintf(name, sizeof name, "log/timepass_%d.log", g_ClientNumber);
    g_timepass_log = platform::files::open(name, "a+");
    if (!g_timepass_log) return;
    write_text(g_timepass_log, "\n\n");
    write_text(g_timepass_log, "trace_time_pass::start_timepass");
    write_date_line(g_timepass_log);
}

void end_timepass() {
    trace_time_fps::instance().end_fps();
    if (!g_timepass_log) return;
    write_text(g_timepass_log, "trace_time_pass::end_timepass\n");
    std::fclose(g_timepass_log);
    g_timepass_log = nullptr;
}

bool timepass_open() { return g_timepass_log != nullptr; }

}  // namespace trace_time_pass

float get_fps_scale() {
    int d;
    // With cur_fps 60, a render_fps of 20 gives d = 30, 70 gives 60 and 40 gives 41. The lower
    // bound limits how large the scale can grow when drawing is slow.
    if (render_fps < cur_fps / 2) d = cur_fps / 2;
    else if (render_fps > cur_fps) d = cur_fps;
    else d = render_fps + 1;
    // Guards the division: cur_fps 0 with a render_fps of 5 makes d 0.
    if (d <= 0) return 1.0f;
    return static_cast<float>(org_fps) / static_cast<float>(d);
}
