/*
 * Interprets the codes that follow a "#" in rich text, and converts colour codes to numbers.
 * parse_code gets the text just after the "#", changes the pen state of a text_layout (colours,
 * font, link, flash, underline) or adds atoms to it, and returns how many characters the caller
 * must skip. State changes act on glyphs added afterwards. Colour letters come from one table
 * shared by all layouts, which is filled from a file at the first lookup.
 */
#include "game/gui/text_code.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/gui/text_layout.h"

namespace gamengine::gui {

namespace {

// Link ids beyond this are no link (the click code 2065 + id must stay an
// int); spacers wider than this are cut to it.
constexpr long long k_link_cap = 100000;
constexpr int k_space_cap = 4096;

// RGB565 per letter, index 0 being "A". `read` records that loading was tried, not that it
// succeeded.
struct color_table {
    bool read = false;
    std::uint16_t letters[26] = {};
};

color_table& colors() {
    static color_table t;
    return t;
}

// "A" is white and the other letters black, so a letter the file does not mention still has a
// defined colour.
void default_colors(color_table& t) {
    for (auto& c : t.letters) c = 0x0000;
    t.letters[0] = 0xFFFF;
}

void read_color_file(color_table& t) {
    // Defaults go in first, so a missing or partial file leaves no letter unset.
    default_colors(t);
    std::FILE* f = std::fopen("init//text_color.ini", "r");
    if (!f) {
        std::fputs("can not open file init/text_color.ini\n", stdout);
        std::fflush(stdout);
        return;
    }
    std::fputs("open file init/text_color.ini\n", stdout);
    std::fflush(stdout);
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        char letter = 0;
        int r = 0, g = 0, b = 0;
        // Lines without a letter and three numbers are skipped; when a letter occurs twice, the
        // later line wins.
        if (std::sscanf(line, " %c %d %d %d", &letter, &r, &g, &b) != 4) continue;
        if (letter < 'A' || letter > 'Z') continue;
        // Packs 8-bit channels into 5, 6 and 5 bits: 255 128 0 becomes 0xF800 | 0x0400 = 0xFC00.
        // The masks keep green and blue from spilling into their neighbours.
        t.letters[letter - 'A'] =
            std::uint16_t(((r >> 3) << 11) | (((g >> 2) & 0x3F) << 5) | ((b >> 3) & 0x1F));
    }
    std::fclose(f);
}

// Up to `most` hex digits from text[from] on, within size.
int read_hex(const char* text, std::size_t size, std::size_t from, int most, std::uint32_t* value) {
    // Stops at the first character that is no hex digit and returns the digits read: "12G" gives
    // 0x12 and 2, no digit at all gives 0 and 0. Callers ask for at most 8 digits, which fit in 32
    // bits.
    int n = 0;
    std::uint32_t v = 0;
    for (std::size_t i = from; i < size && n < most; ++i, ++n) {
        const int d = hex_digit_value(text[i]);
        if (d < 0) break;
        v = v * 16 + std::uint32_t(d);
    }
    *value = v;
    return n;
}

// "c(" / "e(": the link id in brackets.
int read_link(text_layout& layout, const char* text, std::size_t size) {
    // Starts behind the letter and the bracket.
    std::size_t i = 2;
    long long v = 0;
    while (i < size && text[i] >= '0' && text[i] <= '9') {
        // Growth ends once the cap is passed, so a long run of digits cannot overflow, yet its
        // digits are still consumed.
        if (v <= k_link_cap) v = v * 10 + (text[i] - '0');
        ++i;
    }
    // Later atoms carry this id until it changes. "c()" gives 0 and so ends a link, as does an id
    // over the cap.
    layout.link_id = v > k_link_cap ? 0 : int(v);
    // The closing bracket is optional: "c(12x" sets link 12, consumes four characters and leaves
    // "x" as text.
    if (i < size && text[i] == ')') ++i;
    return int(i);
}

// The position of the next ")" from `from`, or npos within size.
std::size_t find_close(const char* text, std::size_t size, std::size_t from) {
    for (std::size_t i = from; i < size && text[i] != 0; ++i)
        if (text[i] == ')') return i;
    return std::string::npos;
}

}  // namespace

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint16_t text_color_of_letter(int index) {
    color_table& t = colors();
    if (!t.read) {
        t.read = true;  // a failed read is final too
        read_color_file(t);
    }
    // An index outside the alphabet gives black.
    return index >= 0 && index < 26 ? t.letters[index] : 0;
}

// Text already laid out keeps the colours it was made with.
void reload_text_colors() { colors().read = false; }

std::uint32_t widen_565(std::uint16_t c) {
    const std::uint32_t r5 = (c >> 11) & 0x1F, g6 = (c >> 5) & 0x3F, b5 = c & 0x1F;
    // The low bits of each channel are repeated to fill the gap, so full scale stays full: 31 * 8
    // + 7 = 255 and 63 * 4 + 3 = 255.
    const std::uint32_t r = r5 * 8 + (r5 & 7), g = g6 * 4 + (g6 & 3), b = b5 * 8 + (b5 & 7);
    return r << 16 | g << 8 | b;
}

// Returns 0 for anything that is no colour code, which is the same value as black.
std::uint32_t text_color_from_code(const char* text) {
    if (!text || text[0] != '#') return 0;
    if (text[1] >= 'A' && text[1] <= 'Z') return widen_565(text_color_of_letter(text[1] - 'A'));
    if (text[1] == 'c') {
        std::uint32_t v = 0;
        read_hex(text, std::strlen(text), 2, 6, &v);
        return v;
    }
    return 0;
}

// Returns the position behind the code. Without a code the text comes back unmoved and *out is not
// written, so the caller can tell the two apart.
const char* parse_text_color_code(std::uint32_t* out, const char* text) {
    if (!text || text[0] != '#') return text;
    if (text[1] >= 'A' && text[1] <= 'Z') {
        *out = widen_565(text_color_of_letter(text[1] - 'A'));
        return text + 2;
    }
    if (text[1] == 'c') {
        const std::size_t size = std::strlen(text);
        std::uint32_t v = 0;
        read_hex(text, size, 2, 6, &v);
        *out = v;
        // Steps over "#c" and six places even if fewer were hex digits, but never past the
        // terminator.
        return text + std::min<std::size_t>(8, size);
    }
    return text;
}

int parse_code(text_layout& layout, const char* text) { return parse_code(layout, text, text ? std::strlen(text) : 0); }

int parse_code(text_layout& layout, const char* text, std::size_t size) {
    if (!text || size == 0 || text[0] == 0) return -1;
    // The text also ends at its first zero byte: no digit, bracket or
    // letter test below matches one, and the bracket scans stop at it.
    const char c = text[0];
    // Separates "c(12)", a link, from "cFF0000", a colour; "e" works the same way.
    const bool bracket = size > 1 && text[1] == '(';
    std::uint32_t value = 0;
    if (c == '#') {
        layout.add_char('#');
        return 1;
    }
    // At most three digits belong to an emote: "1234" adds emote 123 and leaves "4" as text.
    if (c >= '0' && c <= '9') {
        int n = 0, v = 0;
        while (std::size_t(n) < size && n < 3 && text[n] >= '0' && text[n] <= '9') v = v * 10 + (text[n++] - '0');
        layout.add_emote(v);
        return n;
    }
    if (c >= 'A' && c <= 'Z') {
        // The replaced colour is remembered so that "#m" can bring it back.
        layout.previous_color = layout.current_color;
        layout.current_color = text_color_of_letter(c - 'A');
        return 1;
    }
    switch (c) {
    case 'b':
        layout.current_color = 0xFFEF;
        // A toggle: a second "#b" stops the flashing but leaves the colour set. previous_color is
        // not touched.
        layout.flash ^= 1;
        return 1;
    case 'c':
        if (bracket) return read_link(layout, text, size);
        {
            // Fewer than six digits are read as a plain number, so "cFF" is 0x0000FF; with none
            // the value is 0 and only the letter is consumed.
            const int n = read_hex(text, size, 1, 6, &value);
            layout.previous_color = layout.current_color;
            layout.current_color = rgb_to_565(value);
            return 1 + n;
        }
    case 'e':
        if (bracket) return read_link(layout, text, size);
        {
            const int n = read_hex(text, size, 1, 6, &value);
            layout.edge_color = rgb_to_565(value);
            return 1 + n;
        }
    case 'f': {
        const int n = read_hex(text, size, 1, 8, &value);
        layout.current_font = int(value);
        return 1 + n;
    }
    // Swapping rather than copying lets a second "#m" undo the first.
    case 'm': std::swap(layout.current_color, layout.previous_color); return 1;
    // Back to the layout's defaults, with the link closed; the old colour still goes to
    // previous_color for "#m".
    case 'n':
        layout.previous_color = layout.current_color;
        layout.current_color = layout.default_color;
        layout.edge_color = layout.default_edge_color;
        layout.flash = layout.underline = 0;
        layout.current_font = layout.default_font;
        layout.link_id = 0;
        return 1;
    case 'p': {
        // With pictures off only the "p" is consumed, so the bracketed path appears as text.
        if (!layout.pictures_enabled) return 1;
        // Returning 0 makes add_text skip just the "#", and the letter then shows as ordinary
        // text.
        if (!bracket) return 0;
        // A path with no ")" before the end of the text is no code.
        const std::size_t close = find_close(text, size, 2);
        if (close == std::string::npos) return 0;
        const std::string path(text + 2, close - 2);
        layout.add_picture(path.c_str());
        return int(3 + path.size());
    }
    case 'r': layout.new_line(); return 1;
    case 't': {
        if (!bracket) return 0;
        const std::size_t close = find_close(text, size, 2);
        // No ")" before the end: the number runs to the end of the text.
        const std::size_t end = close == std::string::npos ? size : close;
        int v = 0;
        for (std::size_t i = 2; i < end; ++i) {
            v = v * 10 + (text[i] - '0');
            // Cutting inside the loop keeps v small enough that the next multiplication cannot
            // overflow: "t(99999)" reaches 9999, is cut to 4096, and ends at 4096.
            if (v > k_space_cap || v < -k_space_cap) v = k_space_cap;
        }
        // "t()" and "t(0)" give a space of 16 pixels.
        layout.add_space(v == 0 ? 16 : v);
        return int(close == std::string::npos ? size : close + 1);
    }
    case 'u': layout.underline ^= 1; return 1;
    case 'v': layout.flash ^= 1; return 1;
    default: return 0;
    }
}

}  // namespace gamengine::gui
