#pragma once
// var: the tagged value of a script-given property (an int, a text, an RGB565
// colour, a point or none), converted on request to whatever its reader needs.
//
// The int payload is pointer-sized: the world and the scripts keep engine and
// script object addresses in an int var. Values that come from property texts
// keep their 32-bit meaning (the parser wraps at 32 bits and the text form of
// such a value is the same as it always was).
#include <cstdint>
#include <string>
#include <string_view>

struct var_point {
    int x = 0;
    int y = 0;
    bool operator==(const var_point&) const = default;
};

struct var {
    enum : int {
        type_int = 0,
        type_string = 1,
        type_color = 2,
        type_point = 4,
        type_none = 5,
    };

    int type = type_none;
    // int: the value; colour: RGB565 in the low 16 bits; point: x in the low
    // and y in the high 16 bits, each signed 16-bit. Unused otherwise.
    std::intptr_t payload = 0;
    // string: the text itself; other types: a cache of the text form, filled
    // on the first as_string().
    mutable std::string text;

    // The payload must carry an object address whole.
    static_assert(sizeof(std::intptr_t) == sizeof(void*));

    static var from_int(std::intptr_t value);
    static var from_string(std::string_view s);
    static var from_color(uint16_t rgb565);
    // x and y are cut to 16 bits.
    static var from_point(int x, int y);
    // The shared none value answered for every missing name; read only.
    static const var& none();

    // int: the value (its low 32 bits); string: the leading decimal number
    // of the text, as atoi reads it; colour: its 0xRRGGBB form; none: 0.
    // Other types report "wrong type" and answer 0.
    int as_int() const;
    // The whole pointer-sized payload of an int (an object address); other
    // types as as_int().
    std::intptr_t as_intptr() const;
    // The cached text when there is one, whatever the type; else the text
    // form by type (int decimal, colour "%06X" of 0xRRGGBB, point "(x,y)";
    // string and none empty), which is then cached. A wrong type reports and
    // answers the empty text. Never null; valid until the value changes.
    const char* as_string() const;
    // string: read as "(%d,%d)", a part that does not match staying 0; point:
    // x and y; none: (0, 0). Other types report and answer (0, 0).
    var_point as_point() const;
    // int 0xRRGGBB and string "RRGGBB" (hex digits, others and missing ones
    // counting 0) narrowed to RGB565; colour: the value; none: 0. Other types
    // (point included) report and answer 0.
    uint16_t as_color() const;
    // Reads as_point(), then turns this value into that point with the text
    // "0". Answers the point.
    var_point to_point();
};

// The 0xRRGGBB form of an RGB565 colour: each channel widened by repeating
// its own low bits (0xFFFF -> 0xFFFFFF, 0xF800 -> 0xFF0000).
uint32_t rgb565_to_rrggbb(uint16_t c);
// 0xRRGGBB narrowed to RGB565 by dropping the low bits of each channel.
uint16_t rrggbb_to_rgb565(uint32_t v);
