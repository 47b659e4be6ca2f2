/*
 * Turns the text of a CRC list into a map of entries by path, and an entry back into a line.
 * read_crc_list cuts the text at line feeds, has each line split and its numbers checked, tests
 * the path, and asks the caller's filter before storing. A faulty line goes to the callback and
 * reading carries on.
 */
#include "download/autoupdate/crc_list.h"

namespace autoupdate {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts the next field off the front of rest and gives a view into the same text. At the end of the
// line the view is empty, which parse_crc_line rejects as a missing field.
std::string_view next_field(std::string_view& rest) {
    std::size_t i = 0;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_blank(rest[j])) ++j;
    std::string_view f = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return f;
}

bool parse_u32(std::string_view s, std::uint32_t& out) {
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; 4294967296 passes
    // here and fails the range test below.
    if (s.empty() || s.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

bool is_safe_path(std::string_view path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return false;
    std::size_t start = 0;
    // Runs one step past the end so that the last level is tested too. Whole levels are compared:
    // "a\..\b" is refused, "a..b" passes.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size()) {
            const unsigned char c = static_cast<unsigned char>(path[i]);
            if (c < 0x20 || c == 0x7F || c == ':') return false;
            if (c != '/' && c != '\\') continue;
        }
        if (path.substr(start, i - start) == "..") return false;
        start = i + 1;
    }
    return true;
}

bool parse_crc_line(std::string_view line, crc_entry& out) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    const std::string_view path = next_field(rest);
    const std::string_view crc = next_field(rest);
    const std::string_view size = next_field(rest);
    // Filled aside, so out keeps its old value when the line is rejected.
    crc_entry e;
    if (path.empty() || !parse_u32(crc, e.crc) || !parse_u32(size, e.size)) return false;
    e.path.assign(path);
    out = std::move(e);
    return true;
}

std::size_t read_crc_list(std::string_view text, crc_map& map,
                          const std::function<void(std::string_view, line_fault)>& on_bad,
                          const std::function<bool(const crc_entry&)>& keep) {
    std::size_t stored = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        crc_entry e;
        if (!parse_crc_line(line, e)) {
            if (on_bad) on_bad(line, line_fault::unreadable);
            continue;
        }
        if (!is_safe_path(e.path)) {
            if (on_bad) on_bad(line, line_fault::unsafe_path);
            continue;
        }
        if (keep && !keep(e)) continue;
        // The key is copied first because e, path included, is moved in the same call.
        std::string key = e.path;
        map.insert_or_assign(std::move(key), std::move(e));
        // A repeated path counts again, so the result can exceed the number of entries added to
        // the map.
        ++stored;
    }
    return stored;
}

std::string crc_line(const crc_entry& e) {
    return e.path + " " + std::to_string(e.crc) + " " + std::to_string(e.size) + "\r\n";
}

}  // namespace autoupdate
