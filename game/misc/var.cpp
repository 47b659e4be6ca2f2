/*
 * Holds one tagged value and converts it between number, text, colour and point on request. The
 * factories set the tag with its payload or text, and each reader switches on the tag. as_string
 * keeps what it formats in the mutable text, so later calls answer from there, while to_point
 * changes the value itself. A conversion that a type does not support is reported as an assertion
 * and answered with zero or an empty text.
 */
#include "game/misc/var.h"

#include <cinttypes>
#include <cstdio>

#include "game/misc/links.h"

namespace {

constexpr const char* source_file = "misc\\var";

// Callers pass their own __LINE__, so the report tells which conversion was refused.
void report_wrong_type(int line) { misc_links::assertion("wrong type", "0", source_file, line, "0"); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads a decimal number the way %d and atoi do: blanks skipped, an
// optional sign, then at least one digit. The digits are gathered in
// unsigned 32-bit arithmetic, so a long run wraps instead of overflowing.
// Answers the position after the number, or null when no digit follows.
const char* read_decimal(const char* p, int* out) {
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // out is left untouched here, so a caller's preset value survives.
    if (!is_digit(*p)) return nullptr;
    uint32_t v = 0;
    while (is_digit(*p)) v = v * 10u + static_cast<uint32_t>(*p++ - '0');
    // Negating while unsigned lets "-2147483648" come out right without signed overflow. A long
    // run wraps: "4294967297" reads as 1.
    if (negative) v = 0u - v;
    *out = static_cast<int32_t>(v);
    return p;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

std::intptr_t pack_point(int x, int y) {
    // The cut to 16 bits comes before widening, so a negative x does not spill its sign into y:
    // (-1, 2) packs to 0x0002FFFF.
    const uint32_t bits = static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                          (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
    return static_cast<std::intptr_t>(bits);
}

}  // namespace

uint32_t rgb565_to_rrggbb(uint16_t c) {
    const uint32_t r5 = (c >> 11) & 0x1F, g6 = (c >> 5) & 0x3F, b5 = c & 0x1F;
    // A red of 0x13 becomes 0x98 | 3 = 0x9B. The added bits lie below those that rrggbb_to_rgb565
    // keeps, so going there and back gives the same colour.
    const uint32_t r8 = (r5 << 3) | (r5 & 7), g8 = (g6 << 2) | (g6 & 3), b8 = (b5 << 3) | (b5 & 7);
    return (r8 << 16) | (g8 << 8) | b8;
}

uint16_t rrggbb_to_rgb565(uint32_t v) {
    // Each shift moves a channel's top bits into place and the mask removes its neighbours:
    // 0x336699 gives 0x3000 | 0x0320 | 0x0013 = 0x3333. Bits above the low 24 have no effect.
    return static_cast<uint16_t>(((v >> 8) & 0xF800) | ((v >> 5) & 0x07E0) | ((v >> 3) & 0x001F));
}

var var::from_int(std::intptr_t value) {
    var v;
    v.type = type_int;
    v.payload = value;
    return v;
}

var var::from_string(std::string_view s) {
    var v;
    v.type = type_string;
    v.text.assign(s.data(), s.size());
    return v;
}

var var::from_color(uint16_t rgb565) {
    var v;
    v.type = type_color;
    v.payload = rgb565;
    return v;
}

var var::from_point(int x, int y) {
    var v;
    v.type = type_point;
    v.payload = pack_point(x, y);
    return v;
}

const var& var::none() {
    static const var shared;
    return shared;
}

int var::as_int() const {
    switch (type) {
        case type_int:
            return static_cast<int32_t>(static_cast<uint32_t>(payload));
        case type_string: {
            int v = 0;
            // The result is ignored on purpose: a text without a leading number leaves v at 0.
            read_decimal(text.c_str(), &v);
            return v;
        }
        case type_color:
            return static_cast<int>(rgb565_to_rrggbb(static_cast<uint16_t>(payload)));
        case type_none:
            return 0;
        default:
            report_wrong_type(__LINE__);
            return 0;
    }
}

std::intptr_t var::as_intptr() const { return type == type_int ? payload : as_int(); }

const char* var::as_string() const {
    // Comes before the type switch, so stored text wins whatever the tag says. Code that changes
    // the payload directly must also clear text, or the old form is answered.
    if (!text.empty()) return text.c_str();
    char buf[128];
    switch (type) {
        case type_int:
            std::snprintf(buf, sizeof buf, "%" PRIdPTR, payload);
            break;
        case type_color:
            std::snprintf(buf, sizeof buf, "%06X", static_cast<unsigned>(rgb565_to_rrggbb(static_cast<uint16_t>(payload))));
            break;
        case type_point: {
            const var_point p = as_point();
            std::snprintf(buf, sizeof buf, "(%d,%d)", p.x, p.y);
            break;
        }
        case type_string:
        case type_none:
            // Returns before the cache is written, so reading the shared none value does not
            // modify it.
            return "";
        default:
            report_wrong_type(__LINE__);
            return "";
    }
    text = buf;
    return text.c_str();
}

var_point var::as_point() const {
    switch (type) {
        case type_string: {
            var_point p;
            const char* s = text.c_str();
            // "(12,-5)" gives 12 and -5, "(12" gives 12 and 0, and a text without the opening
            // bracket gives (0, 0). The closing bracket is not checked, and a blank before the
            // comma ends the reading after x.
            if (*s != '(') return p;
            s = read_decimal(s + 1, &p.x);
            if (!s || *s != ',') return p;
            read_decimal(s + 1, &p.y);
            return p;
        }
        case type_point: {
            const uint32_t bits = static_cast<uint32_t>(payload);
            // The signed casts restore negative coordinates: 0x0002FFFF reads back as (-1, 2).
            return {static_cast<int16_t>(bits & 0xFFFF), static_cast<int16_t>(bits >> 16)};
        }
        case type_none:
            return {};
        default:
            report_wrong_type(__LINE__);
            return {};
    }
}

uint16_t var::as_color() const {
    switch (type) {
        case type_int:
            return rrggbb_to_rgb565(static_cast<uint32_t>(payload));
        case type_string: {
            int d[6] = {0, 0, 0, 0, 0, 0};
            // Digits fill from the left and the rest stay 0: "F8" gives red 0xF8 with no green or
            // blue, so 0xF800.
            for (size_t i = 0; i < 6 && i < text.size() && text[i] != '\0'; ++i) d[i] = hex_value(text[i]);
            const unsigned r = static_cast<unsigned>(d[0] * 16 + d[1]);
            const unsigned g = static_cast<unsigned>(d[2] * 16 + d[3]);
            const unsigned b = static_cast<unsigned>(d[4] * 16 + d[5]);
            return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        }
        case type_color:
            return static_cast<uint16_t>(payload);
        case type_none:
            return 0;
        default:
            report_wrong_type(__LINE__);
            return 0;
    }
}

var_point var::to_point() {
    // Read first, because as_point chooses its reading by the type that is replaced next. An x of
    // 70000 is then stored as 4464.
    const var_point p = as_point();
    type = type_point;
    payload = pack_point(p.x, p.y);
    // Not empty, so as_string answers "0" for this value and not the "(x,y)" form.
    text.assign(1, '0');
    // The stored point is cut to 16 bits; answer what is now stored.
    return as_point();
}
