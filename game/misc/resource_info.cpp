/*
 * Turns three small text formats into hash tables and answers lookups from them. The parsers
 * depend only on the text and the table they are given, so a loader just reads a file and passes
 * its text on with one of the shared tables. One cursor class takes the fields, made once for the
 * whole shape text but anew for each line of the other two. Path lookups first rewrite the asked
 * path into a shared string, and they find nothing until the matching loader has run.
 */
#include "game/misc/resource_info.h"

#include "engine/zek/file_os.h"
#include "platform/console.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

shape_table g_shapes;
jpg_table g_jpg;
zgp_table g_zgp;
std::string g_lookup;        // the shared copy of the asked path
char g_default_name[256];    // default_resource_name's buffer

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Fields of a text, read as the C library's scanf reads "%s" and "%d":
// blanks are skipped, a number is an optional sign and at least one digit
// and ends at the first other character.
class field_reader {
public:
    explicit field_reader(std::string_view text) : s_(text) {}

    bool word(std::string_view& out) {
        skip();
        const size_t start = i_;
        while (i_ < s_.size() && !is_blank(s_[i_])) ++i_;
        if (i_ == start) return false;
        out = s_.substr(start, i_ - start);
        return true;
    }
    // A decimal number within [lo, hi].
    bool number(int64_t& out, int64_t lo, int64_t hi) {
        skip();
        // j walks ahead while i_ stays put, so a lone sign or a letter leaves the cursor where the
        // field began. Once digits are found the cursor moves past them, even when the value is
        // then refused for its range.
        size_t j = i_;
        bool negative = false;
        if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) negative = s_[j++] == '-';
        const size_t digits = j;
        int64_t v = 0;
        bool too_big = false;
        while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') {
            // Past 2^40 the value stops growing, which keeps the multiplication clear of 64-bit
            // overflow. The remaining digits are still consumed, so the cursor ends after the
            // whole number.
            if (v > (int64_t{1} << 40)) too_big = true;
            else v = v * 10 + (s_[j] - '0');
            ++j;
        }
        if (j == digits) return false;
        i_ = j;
        if (negative) v = -v;
        if (too_big || v < lo || v > hi) return false;
        out = v;
        return true;
    }

private:
    void skip() {
        while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
    }
    std::string_view s_;
    size_t i_ = 0;
};

constexpr int64_t k_int_min = std::numeric_limits<int32_t>::min();
constexpr int64_t k_int_max = std::numeric_limits<int32_t>::max();

// Calls take(line) for every line; a line ends at a line feed, and its
// fields end at a NUL byte, as a line read into a C string would.
template <class F>
void each_line(std::string_view text, F take) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        const size_t nul = line.find('\0');
        if (nul != std::string_view::npos) line = line.substr(0, nul);
        take(line);
        // For a last line without a line feed, end is the text size and this step ends the loop. A
        // text that ends in a line feed gives no extra empty line.
        pos = end + 1;
    }
}

const char* normalised(const char* path) {
    // A null path is looked up as the empty text. The returned pointer lasts only until the next
    // call.
    g_lookup.assign(path ? path : "");
    for (char& c : g_lookup)
        if (c == '\\') c = '/';
    return g_lookup.c_str();
}

void print_count(const char* what, size_t n) {
    char line[64];
    const int len = std::snprintf(line, sizeof line, "%s %d\n", what, static_cast<int>(n));
    if (len > 0) platform::console_write(std::string_view(line, static_cast<size_t>(len)));
    platform::console_flush();
}

}  // namespace

int parse_shape_text(std::string_view text, shape_table& table) {
    field_reader r(text);
    int pairs = 0;
    int64_t from = 0, to = 0;
    // The first field that is not a number in range ends the whole text, not just a line. "1 2 3"
    // gives the pair 1 -> 2 and drops the 3. A repeated first number replaces the earlier pair but
    // is still counted.
    while (r.number(from, k_int_min, k_int_max) && r.number(to, k_int_min, k_int_max)) {
        table[static_cast<int32_t>(from)] = static_cast<int32_t>(to);
        ++pairs;
    }
    return pairs;
}

int parse_jpg_text(std::string_view text, jpg_table& table) {
    int lines = 0;
    each_line(text, [&](std::string_view line) {
        field_reader r(line);
        std::string_view path;
        int64_t w = 0, h = 0;
        // A line with a missing or bad field is skipped and the next one is tried; whatever
        // follows the third field is ignored.
        if (!r.word(path) || !r.number(w, k_int_min, k_int_max) || !r.number(h, k_int_min, k_int_max)) return;
        table[std::string(path)] = jpg_info{static_cast<int32_t>(w), static_cast<int32_t>(h), -1};
        ++lines;
    });
    return lines;
}

int parse_zgp_text(std::string_view text, zgp_table& table) {
    int lines = 0;
    each_line(text, [&](std::string_view line) {
        field_reader r(line);
        std::string_view path;
        int64_t v[6];
        if (!r.word(path)) return;
        for (int i = 0; i < 6; ++i) {
            const bool is_signed = i >= 4;
            // The range test makes the narrowing casts below lossless: a width of 70000 drops the
            // line instead of wrapping to 4464.
            if (!r.number(v[i], is_signed ? -32768 : 0, is_signed ? 32767 : 65535)) return;
        }
        zgp_info z{};
        z.directions = static_cast<uint16_t>(v[0]);
        z.frames = static_cast<uint16_t>(v[1]);
        z.width = static_cast<uint16_t>(v[2]);
        z.height = static_cast<uint16_t>(v[3]);
        z.key_x = static_cast<int16_t>(v[4]);
        z.key_y = static_cast<int16_t>(v[5]);
        table[std::string(path)] = z;
        ++lines;
    });
    return lines;
}

void load_shape_ini() {
    std::string text;
    if (zek::read_text_file("init/shape.ini", text)) parse_shape_text(text, g_shapes);
    // Set after the parse, so a pair for 0 in the file cannot win.
    g_shapes[0] = 0;
}

int32_t substitute_shape_id(int32_t id) {
    auto it = g_shapes.find(id);
    // One step only: with 5 -> 7 and 7 -> 9 in the table, 5 answers 7. An unlisted id answers
    // itself.
    return it == g_shapes.end() ? id : it->second;
}

bool init_jpg_info() {
    std::string text;
    if (!zek::read_text_file("init/jpg_info.ini", text)) return false;
    parse_jpg_text(text, g_jpg);
    // The table's size, so a path listed twice counts once.
    print_count("init_jpg_info", g_jpg.size());
    return true;
}

bool init_zgp_info() {
    std::string text;
    if (!zek::read_text_file("init/zgp_info.ini", text)) return false;
    parse_zgp_text(text, g_zgp);
    print_count("init_zgp_info", g_zgp.size());
    return true;
}

const jpg_info* find_jpg_info(const char* path) {
    auto it = g_jpg.find(normalised(path));
    // The map keeps its elements in place when it grows, so the pointer survives later inserts;
    // reset_resource_registries ends its life.
    return it == g_jpg.end() ? nullptr : &it->second;
}

const jpg_info* get_jpg_info(const char* folder, const char* path) {
    char text[128];
    const int n = std::snprintf(text, sizeof text, "%s/%s", folder ? folder : "", path ? path : "");
    // snprintf answers the length it wanted, so 128 or more means the text was cut. A cut path is
    // refused because it could match a different key.
    if (n < 0 || n >= static_cast<int>(sizeof text)) return nullptr;
    return find_jpg_info(text);
}

const zgp_info* find_zgp_info(const char* path) {
    auto it = g_zgp.find(normalised(path));
    return it == g_zgp.end() ? nullptr : &it->second;
}

const char* default_resource_name(const char* name) {
    const int n = std::snprintf(g_default_name, sizeof g_default_name, "default_%s", name ? name : "");
    // The prefix takes 8 characters: a name of 247 gives 255 and fits with its terminator, one of
    // 248 gives 256 and is refused. The buffer is then emptied, so a pointer from an earlier call
    // does not show a cut name.
    if (n < 0 || n >= static_cast<int>(sizeof g_default_name)) {
        g_default_name[0] = '\0';
        return nullptr;
    }
    return g_default_name;
}

void reset_resource_registries() {
    g_shapes.clear();
    g_jpg.clear();
    g_zgp.clear();
}
