/*
 * Decides under which remote name a report goes up and whether a local file may be sent. The name
 * functions work on text alone: a dump's name is accepted or refused as it stands, while the parts
 * of a log name are cleaned and joined. check_source() consults the file system, resolving links
 * before it compares locations. Refusals come back as a result with ok false and a reason, not as
 * exceptions of their own.
 */
#include "crash_reporter/report_names.h"

#include <system_error>

namespace fallnote {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool forbidden_in_name(char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters;
    // the cast lets UTF-8 names through.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
    switch (c) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

// Matches `pattern` at name[pos], where 'd' stands for a digit and any other
// character for itself.
bool matches_at(std::string_view name, std::size_t pos, std::string_view pattern) {
    // Checked first so that the loop never reads past the end of the name.
    if (pos + pattern.size() > name.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = name[pos + i];
        if (pattern[i] == 'd' ? !is_digit(c) : c != pattern[i]) return false;
    }
    return true;
}

constexpr std::string_view k_time_tail = "--dddd_dd_dd-dd.dd.dd";

name_result refuse(std::string reason) {
    name_result r;
    r.reason = std::move(reason);
    return r;
}

source_result refuse_source(std::string reason) {
    source_result r;
    r.reason = std::move(reason);
    return r;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool has_report_name_shape(std::string_view name, std::string_view extension) {
    if (!ends_with(name, extension)) return false;
    std::string_view stem = name.substr(0, name.size() - extension.size());
    // An optional "-N" that the guard adds when the name was taken.
    std::size_t digits = 0;
    while (digits < stem.size() && is_digit(stem[stem.size() - 1 - digits])) ++digits;
    // A stem ending "-08.05.09-12" has two trailing digits after a '-', so "-12" is dropped before
    // the time is matched. Without a suffix, the digits of "09" follow a '.', and the plain check
    // at the end decides.
    if (digits >= 1 && digits <= 4 && stem.size() > digits && stem[stem.size() - 1 - digits] == '-') {
        std::string_view without = stem.substr(0, stem.size() - 1 - digits);
        if (without.size() >= k_time_tail.size() &&
            matches_at(without, without.size() - k_time_tail.size(), k_time_tail))
            return true;
    }
    return stem.size() >= k_time_tail.size() && matches_at(stem, stem.size() - k_time_tail.size(), k_time_tail);
}

name_result dump_remote_name(std::string_view dump_value) {
    // Both separators count on every platform: "a/b\c.dmp" gives "c.dmp", and a value ending in a
    // separator gives an empty name, refused below.
    const std::size_t cut = dump_value.find_last_of("/\\");
    const std::string_view file = cut == std::string_view::npos ? dump_value : dump_value.substr(cut + 1);
    if (file.empty()) return refuse("the dump path names no file");
    if (file.size() > k_max_remote_name) return refuse("the dump's file name is too long");
    if (file.front() == '.') return refuse("the dump's file name begins with a dot");
    for (char c : file)
        if (forbidden_in_name(c)) return refuse("the dump's file name holds a character a name may not hold");
    if (!has_report_name_shape(file, ".dmp"))
        return refuse("the dump's file name is not version--program--address--time.dmp");
    name_result r;
    r.ok = true;
    r.name = std::string(file);
    return r;
}

// Cuts four bytes without looking at them, so the name should already have passed
// dump_remote_name(). Fewer than four bytes give just ".log".
std::string log_name_for_dump(std::string_view dump_name) {
    std::string_view stem = dump_name.size() >= 4 ? dump_name.substr(0, dump_name.size() - 4) : std::string_view();
    return std::string(stem) + ".log";
}

std::string clean_name_part(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (forbidden_in_name(c) || c == ' ') continue;
        // Dots are dropped only while nothing has been kept: "..1.2" becomes "1.2".
        if (c == '.' && out.empty()) continue;
        out += c;
        if (out.size() == k_max_name_part) break;
    }
    return out;
}

// An empty part keeps its separators, so four empty parts give "------.log".
std::string report_log_name(std::string_view version, std::string_view program, std::string_view address,
                            std::string_view time) {
    std::string name = clean_name_part(version);
    name.append("--").append(clean_name_part(program)).append("--").append(clean_name_part(address));
    name.append("--").append(clean_name_part(time)).append(".log");
    return name;
}

source_result check_source(std::string_view value, const fs::path& program_folder, source_rule rule,
                           std::uint64_t max_size) {
    std::string text(value);
    for (char& c : text)
        if (c == '\\') c = '/';
    const fs::path given(text);
    // Compares whole path levels, so a name such as "a..b" passes.
    for (const fs::path& level : given)
        if (level == "..") return refuse_source("the path leads out of the program folder (\"..\")");
    // An absolute path is taken as given; the location tests below still apply to it.
    const fs::path full = given.is_absolute() ? given : program_folder / given;

    std::error_code ec;
    const fs::file_status status = fs::status(full, ec);
    if (ec || !fs::exists(status)) return refuse_source("no such file");
    if (!fs::is_regular_file(status)) return refuse_source("not a regular file");
    // Both sides are resolved, so a link is judged by its target, and a program folder reached
    // through a link still matches.
    const fs::path real = fs::canonical(full, ec);
    if (ec) return refuse_source("the path cannot be resolved");
    const fs::path base = fs::canonical(program_folder, ec);
    if (ec) return refuse_source("the program folder cannot be resolved");

    if (rule == source_rule::dump) {
        if (real.parent_path() != base) return refuse_source("a dump is sent only from the program folder itself");
        if (real.extension() != ".dmp") return refuse_source("not a dump file (.dmp)");
    } else {
        // Walks both paths level by level. With base /opt/app, /opt/app/log/x.log uses up the base
        // and has levels left, so it passes; /opt/apple/x.log differs at the second name, where a
        // plain text prefix would have matched.
        auto b = base.begin();
        auto r = real.begin();
        for (; b != base.end() && r != real.end(); ++b, ++r)
            if (*b != *r) break;
        if (b != base.end() || r == real.end()) return refuse_source("a log is sent only from the program folder");
        if (real.extension() != ".log") return refuse_source("not a log file (.log)");
    }

    const std::uintmax_t size = fs::file_size(real, ec);
    if (ec) return refuse_source("the size cannot be read");
    // A file of exactly max_size bytes is accepted.
    if (size > max_size)
        return refuse_source("too large: " + std::to_string(size) + " bytes, the limit is " + std::to_string(max_size));
    source_result out;
    out.ok = true;
    // The resolved path is returned, not the text from the command line.
    out.path = real;
    out.size = size;
    return out;
}

}  // namespace fallnote
