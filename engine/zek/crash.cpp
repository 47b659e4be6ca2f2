/*
 * Leaves a minidump behind when the program crashes and can start a reporter program on it.
 * Installation does the string building, address lookup and path work in advance and publishes the
 * results as fixed-size settings through an atomic pointer. The filter reads those settings and
 * composes its names in static buffers, in the order callback, dump, log copy, reporter. Two
 * further entry points run the dump step and the reporter step on request, outside the filter.
 */
#include "engine/zek/crash.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/zek/file_os.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_names.h"

namespace zek {

namespace {

constexpr std::size_t k_path = 4096;
constexpr std::size_t k_text = 256;
constexpr int k_max_suffix = 9999;

// One complete set of settings. Installation fills the spare one and then
// publishes it, so a filter running meanwhile reads a whole set.
struct crash_settings {
    char reporter[k_path];        // absolute path; empty: no reporter
    char log_path[k_path];        // the log to copy beside the dump
    char version[k_text];         // cleaned version text (may be empty)
    char default_version[k_text];
    char prefix[3 * k_text + 16]; // "version--program--address--", cleaned
    crash_callback callback;
    std::intptr_t callback_arg;
};
crash_settings g_settings[2];
std::atomic<const crash_settings*> g_active{nullptr};
std::mutex g_install_mutex;

// Appends to a fixed buffer; a text that does not fit marks it failed.
struct fixed_text {
    char* data;
    std::size_t cap;
    std::size_t len = 0;
    bool ok = true;

    // Needs a capacity of at least 1, because the terminator is written at once.
    fixed_text(char* buffer, std::size_t size) : data(buffer), cap(size) { data[0] = '\0'; }
    fixed_text& add(const char* s) {
        while (*s) {
            // One byte is reserved for the terminator, so a capacity of 4 takes three characters.
            // What fitted stays, terminated, and ok remains false from then on.
            if (len + 1 >= cap) {
                ok = false;
                break;
            }
            data[len++] = *s++;
        }
        data[len] = '\0';
        return *this;
    }
    // Collects digits from the lowest up, pads with zeros and then reverses them. The value 7 with
    // two digits is collected as 7, 0 and appended as "07".
    fixed_text& number(unsigned v, int min_digits) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 15);
        while (n < min_digits && n < 15) digits[n++] = '0';
        char s[16];
        for (int i = 0; i < n; ++i) s[i] = digits[n - 1 - i];
        s[n] = '\0';
        return add(s);
    }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Cuts silently at cap - 1 bytes. Where a shortened text would be wrong, as with paths, the caller
// must check the length first.
void copy_text(char* out, std::size_t cap, std::string_view s) {
    const std::size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// "%Y_%m_%d-%H.%M.%S" of the local time now, without the C library.
void time_text_now(fixed_text& out) {
    const platform::crash::civil_time t = platform::crash::local_now();
    out.number(static_cast<unsigned>(t.year), 4).add("_").number(static_cast<unsigned>(t.month), 2).add("_");
    out.number(static_cast<unsigned>(t.day), 2).add("-").number(static_cast<unsigned>(t.hour), 2).add(".");
    out.number(static_cast<unsigned>(t.minute), 2).add(".").number(static_cast<unsigned>(t.second), 2);
}

// Takes the first non-empty text of the caller's version, the installed one, the installed default
// and the built-in default. The settings may be null when no filter is installed. The result
// points into one of these sources and lives only as long as it does.
const char* report_version(const crash_settings* s, const char* given) {
    if (given && *given) return given;
    if (s && s->version[0]) return s->version;
    if (s && s->default_version[0]) return s->default_version;
    return k_crash_default_version;
}

// Prints the command line and starts the reporter; every text is ready.
bool launch_reporter(const char* reporter, const char* version, const char* dump_path, const char* log_path) {
    if (!reporter || !*reporter) return false;
    // Static, so it takes no stack, of which a crashing thread may have little left. Its quotes
    // are for the printed line only; the reporter gets its arguments as separate strings, where a
    // path with spaces needs none.
    static char line[3 * k_path + k_text + 64];
    fixed_text cmd(line, sizeof line);
    cmd.add(reporter).add(" --version ").add(version).add(" --dump \"").add(dump_path).add("\" --log \"");
    cmd.add(log_path).add("\"\n");
    platform::crash::print(line);
    const char* argv[] = {reporter, "--version", version, "--dump", dump_path, "--log", log_path, nullptr};
    return platform::crash::spawn(argv);
}

platform::crash::create_result dump_to(const char* path, const exception_pointers* pointers) {
    static char line[k_path + 32];
    fixed_text start(line, sizeof line);
    start.add("start to dump to ").add(path).add("\n");
    platform::crash::print(line);
    const platform::crash::create_result r = platform::crash::write_minidump(path, pointers);
    // Reuses the buffer of the start message, which therefore has to be printed before this point.
    fixed_text end(line, sizeof line);
    end.add(r == platform::crash::create_result::created ? "dumped " : "error dumped ").add(path).add("\n");
    platform::crash::print(line);
    return r;
}

// "<stem><-N><extension>"
bool name_with_suffix(char* out, std::size_t cap, const char* stem, int n, const char* extension) {
    fixed_text t(out, cap);
    t.add(stem);
    if (n > 0) t.add("-").number(static_cast<unsigned>(n), 1);
    t.add(extension);
    return t.ok;
}

}  // namespace

// Makes a version usable both inside a file name and as a single command argument: "--1.2 beta/3"
// becomes "1.2beta3".
std::string crash_safe_version(std::string_view version) {
    std::string out;
    for (char c : version) {
        if (is_blank(c) || c == '"' || c == '\'' || c == '/' || c == '\\' || c == '\0') continue;
        out += c;
    }
    // Leading dashes go because the text follows "--version" on the reporter's command line, where
    // it could be taken for another option. A version of nothing but dashes becomes empty.
    const std::size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) return std::string();
    // The dump and log names carry the version next to the program name, the
    // address and the time; a longer text would push them past the longest
    // file name the system takes, and the crash would leave no dump.
    return out.substr(first, k_crash_version_max);
}

// Blanks and quotes are removed after joining, so they vanish from every part. Version "1.2" and
// program "my game" with empty address and time give "1.2--mygame----"; an empty part keeps its
// separators.
std::string crash_base_name(std::string_view version, std::string_view program, std::string_view address,
                            std::string_view time) {
    std::string joined;
    joined.append(version).append("--").append(program).append("--").append(address).append("--").append(time);
    std::string out;
    for (char c : joined)
        if (c != '"' && !is_blank(c)) out += c;
    return out;
}

std::string pick_host_address(const std::vector<std::string>& addresses) {
    std::string kept;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Keeps replacing the choice while it is the loopback address or starts with 192, and
        // sticks with the first address that is neither. When all are of those kinds, the last one
        // wins.
        if (i == 0 || kept == "127.0.0.1" || kept.rfind("192", 0) == 0) kept = addresses[i];
    }
    return kept;
}

// Writes out only on success, so a caller's empty string stays empty when the lookup fails.
bool get_host_ip(std::string& out) {
    std::string name;
    if (!platform::crash::host_name(name)) return false;
    std::vector<std::string> addresses;
    if (!platform::crash::host_ipv4_addresses(name, addresses)) return false;
    const std::string kept = pick_host_address(addresses);
    if (kept.empty()) return false;
    out = kept;
    return true;
}

// Backslashes are turned first, so that a leading one also counts as an absolute path. A relative
// name is placed in the program's directory, or in the current one if that is unknown.
std::string crash_reporter_path(std::string_view reporter) {
    std::string name = platform::native_program_name(std::string(reporter));
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty() || name[0] == '/') return name;
    std::string dir = platform::program_dir();
    if (dir.empty()) dir = platform::current_dir();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
}

crash_filter_fn install_crash_filter(const char* reporter, const char* log_path, const char* version,
                                     crash_callback callback, std::intptr_t callback_arg,
                                     const char* default_version) {
    const std::string clean_version = crash_safe_version(version ? version : "");
    std::string program = program_name();
    std::string address;
    // The result is not needed: without an address the names simply carry an empty part.
    get_host_ip(address);
    // The empty time leaves a trailing "--", to which the filter appends the time of the crash.
    const std::string prefix = crash_base_name(clean_version, program, address, "");
    const std::string reporter_path = reporter && *reporter ? crash_reporter_path(reporter) : std::string();
    std::string log = log_path ? log_path : "";
    for (char& c : log)
        if (c == '\\') c = '/';
    if (!log.empty()) log = platform::files::native_path(log);

    {
        std::lock_guard<std::mutex> lock(g_install_mutex);
        const crash_settings* active = g_active.load();
        // With nothing published yet, the first slot is filled; after that the two slots
        // alternate.
        crash_settings& s = active == &g_settings[0] ? g_settings[1] : g_settings[0];
        // A path that does not fit is dropped rather than cut to another name.
        copy_text(s.reporter, sizeof s.reporter, reporter_path.size() < k_path ? reporter_path : std::string());
        copy_text(s.log_path, sizeof s.log_path, log.size() < k_path ? log : std::string());
        copy_text(s.version, sizeof s.version, clean_version);
        copy_text(s.default_version, sizeof s.default_version,
                  crash_safe_version(default_version ? default_version : k_crash_default_version));
        copy_text(s.prefix, sizeof s.prefix, prefix);
        s.callback = callback;
        s.callback_arg = callback_arg;
        // Must stay after the last field is written, and before the filter is registered below, so
        // that a crash from then on finds complete settings.
        g_active.store(&s);
    }
    return platform::crash::set_unhandled_filter(crash_filter);
}

int crash_filter(const exception_pointers* pointers) {
    const crash_settings* s = g_active.load();
    if (!s) return 1;
    int result = 1;
    // Runs before any file is made, and its value becomes the filter's result whatever happens to
    // the dump.
    if (s->callback) result = s->callback(s->callback_arg);

    // The time text takes 19 characters, so the 32 extra bytes hold it and the terminator behind a
    // full prefix.
    static char stem[sizeof s->prefix + 32];
    fixed_text base(stem, sizeof stem);
    base.add(s->prefix);
    time_text_now(base);

    const bool report = s->reporter[0] != '\0';
    static char dump_path[k_path];
    static char log_copy[k_path];
    bool named = false;
    // Looks for a number at which the dump name is free and, if a reporter will run, the log name
    // too, so that the pair shares one suffix.
    for (int n = 0; n <= k_max_suffix && !named; ++n) {
        if (!name_with_suffix(dump_path, sizeof dump_path, stem, n, ".dmp") ||
            !name_with_suffix(log_copy, sizeof log_copy, stem, n, ".log"))
            break;
        if (platform::crash::file_exists(dump_path) || (report && platform::crash::file_exists(log_copy))) continue;
        // Another process may create the same name between the check and the write; that moves on
        // to the next number. Any other outcome ends the search, and with null pointers the name
        // is chosen without a dump being written.
        if (pointers && dump_to(dump_path, pointers) == platform::crash::create_result::exists) continue;
        named = true;
    }
    if (named && report) {
        // Copied before the reporter starts, so the file is in place when it is opened. A failed
        // copy does not stop the report.
        if (s->log_path[0]) platform::crash::copy_file_new(s->log_path, log_copy);
        launch_reporter(s->reporter, report_version(s, s->version), dump_path, log_copy);
    }
    return result;
}

bool write_minidump(const char* path, const exception_pointers* pointers) {
    std::string stem = path ? path : "";
    const bool has_extension = stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".dmp") == 0;
    // The extension is taken off so that a number goes in front of it: "a.dmp" becomes "a-1.dmp"
    // when the first name is taken. A path without it gains one.
    if (has_extension) stem.resize(stem.size() - 4);
    char candidate[k_path];
    for (int n = 0; n <= k_max_suffix; ++n) {
        if (!name_with_suffix(candidate, sizeof candidate, stem.c_str(), n, ".dmp")) return false;
        if (platform::crash::file_exists(candidate)) continue;
        const platform::crash::create_result r = dump_to(candidate, pointers);
        // Only a name that is already taken leads to another attempt; any other failure is
        // returned at once.
        if (r == platform::crash::create_result::exists) continue;
        return r == platform::crash::create_result::created;
    }
    return false;
}

bool run_crash_reporter(const char* reporter, const char* dump_path, const char* log_path, const char* version) {
    if (!reporter || !*reporter) return false;
    const std::string path = crash_reporter_path(reporter);
    const std::string clean = crash_safe_version(version ? version : "");
    // Copied into a string of its own, because report_version returns a pointer into one of its
    // sources. Works without an installed filter too, falling back to the built-in default when
    // the given version is empty.
    const std::string chosen = report_version(g_active.load(), clean.c_str());
    return launch_reporter(path.c_str(), chosen.c_str(), dump_path ? dump_path : "", log_path ? log_path : "");
}

}  // namespace zek
