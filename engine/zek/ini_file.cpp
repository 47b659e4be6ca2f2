/*
 * Parses ini text into an ordered list of sections, each with its entries in file order, and looks
 * values up by section and key. load_text drives the parse: read_body fills one section until it
 * meets a header, the end of the text or a line that fails the load, and load_text then opens the
 * next section. The rules chosen by the build kind decide how line ends are treated and how
 * read_ini fills the caller's buffer.
 */
#include "engine/zek/ini_file.h"

#include "engine/zek/file/loose_path.h"
#include "engine/zek/print_sink.h"

#include <algorithm>
#include <cstring>

namespace zek {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Takes the next line (without its LF) off the front of text.
std::string_view next_line(std::string_view& text) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A last line without LF must clear the text explicitly: npos + 1 wraps to 0, which would
    // remove nothing and hand out the same line forever.
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    return line;
}

// Position and length of the first two blank-separated words.
struct two_words {
    // Ends as 0, 1 or 2; the second word's fields are set only at 2. "a = b" gives second_pos 2
    // and second_len 1.
    int count = 0;
    size_t second_pos = 0;
    size_t second_len = 0;
};

two_words split_two(std::string_view line) {
    two_words w;
    size_t i = 0;
    while (w.count < 2) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i >= line.size()) break;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (++w.count == 2) {
            w.second_pos = start;
            w.second_len = i - start;
        }
    }
    return w;
}

}  // namespace

// "main" exists from the start, so lines before the first header have a home and sections_ is
// never empty when load_text takes its last index.
ini_file::ini_file(build kind) : rules_(rules_of_ini(kind)) { sections_.push_back(ini_section{"main", {}}); }

bool ini_file::load_ini(const std::string& path) {
    path_ = path;
    std::string bytes;
    if (!read_loose_file(path, bytes)) return false;
    return load_text(bytes);
}

bool ini_file::load_text(std::string_view raw) {
    std::string converted;
    std::string_view text = raw;
    if (rules_.text_mode) {
        // Text-mode reading: every CR LF pair becomes LF before the lines are
        // cut, so a CR never reaches the length test.
        converted.reserve(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
            converted.push_back(raw[i]);
        }
        text = converted;
    }

    // Loading goes on in the last section, so a second load adds to what is there instead of
    // replacing it.
    size_t current = sections_.size() - 1;
    std::string header;
    for (;;) {
        body_end end = read_body(text, sections_[current], header);
        if (end == body_end::failed) return false;
        if (end == body_end::eof) return true;
        // A "[main]" header before any other section continues the initial one. After another
        // section it opens a second "main", as any repeated name does, and lookups stop at the
        // first match.
        if (header == "main" && sections_.size() == 1) continue;
        sections_.push_back(ini_section{header, {}});
        current = sections_.size() - 1;
    }
}

ini_file::body_end ini_file::read_body(std::string_view& text, ini_section& current, std::string& header) {
    while (!text.empty()) {
        std::string_view line = next_line(text);
        // The length is tested before the CR is cut: "ab" with CR LF counts 3 here when CRs are
        // kept, but 2 and is dropped in text mode.
        if (line.size() < 3) continue;
        if (!rules_.text_mode && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;

        if (line.front() == '[' && line.back() == ']') {
            header.assign(line.substr(1, line.size() - 2));
            return body_end::header;
        }

        two_words w = split_two(line);
        if (w.count < 2) {
            std::string msg = "ini load line ";
            msg.append(line).append(" should like a = b\n");
            console_print(msg);
            continue;
        }
        // The "=" must stand alone between blanks: "a =b" has "=b" as its second word and is
        // skipped, while the load goes on.
        if (w.second_len != 1 || line[w.second_pos] != '=') {
            std::string msg = "ini load line ";
            msg.append(line).append(" not find '=' \n");
            console_print(msg);
            continue;
        }

        // These scans need no end test, because split_two found two words and so a blank follows
        // the key.
        size_t key_start = 0;
        while (is_blank(line[key_start])) ++key_start;
        size_t key_end = key_start;
        while (!is_blank(line[key_end])) ++key_end;

        // One character after "=" is skipped (normally the blank after it).
        size_t value_start = w.second_pos + 2;
        // A missing value ends the whole load, unlike the malformed lines above. "a =" has size 3
        // and value_start 4, so it fails here; "a = ;x" fails below with an empty value.
        if (value_start >= line.size()) return body_end::failed;
        std::string_view rest = line.substr(value_start);
        size_t semi = rest.find(';');
        // Blanks before the semicolon stay in the value: "a = b ;note" gives "b " and the comment
        // "note".
        std::string_view value = rest.substr(0, semi);
        if (value.empty()) return body_end::failed;

        ini_entry e;
        e.key.assign(line.substr(key_start, key_end - key_start));
        e.value.assign(value);
        if (semi != std::string_view::npos) e.comment.assign(rest.substr(semi + 1));
        current.entries.push_back(std::move(e));
    }
    return body_end::eof;
}

const ini_section* ini_file::find_ini_section(std::string_view name) const {
    for (const ini_section& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const ini_entry* ini_file::find_ini_value(const ini_section& section, std::string_view key) {
    // With duplicate keys the first entry wins. The pointer leads into the section's list, so it
    // must not be kept across another load.
    for (const ini_entry& e : section.entries)
        if (e.key == key) return &e;
    return nullptr;
}

bool ini_file::get_ini_value(std::string_view section, std::string_view key, std::string& out) const {
    const ini_section* s = find_ini_section(section);
    if (!s) return false;
    const ini_entry* e = find_ini_value(*s, key);
    if (!e) return false;
    out = e->value;
    return true;
}

bool read_ini(const char* path, const char* section, const char* key, char* out, int size, build kind) {
    if (!path || !section || !key || !out || size < 1) return false;
    ini_file ini(kind);
    if (!ini.load_ini(path)) return false;
    std::string value;
    if (!ini.get_ini_value(section, key, value)) return false;
    // One byte is kept for the terminator: with size 4, "hello" is cut to "hel" plus NUL. With
    // zero_fill, "ab" in a buffer of 8 is followed by six NUL bytes.
    size_t n = std::min(value.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, value.data(), n);
    if (rules_of_ini(kind).zero_fill)
        std::memset(out + n, 0, static_cast<size_t>(size) - n);
    else
        out[n] = '\0';
    return true;
}

}  // namespace zek
