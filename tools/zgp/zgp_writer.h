#pragma once
// Writers of zgp sprite files: "GZ" (palette frames coded as runs), its "e"
// side file, and "GP" (PNG frames). Runs are split greedily: equal opaque
// pixels of three or more become a solid run, other opaque pixels of one bank
// literals, equal blended pixels blended runs; a line stops at its last
// visible pixel with the end op, and a line equal to the one above (when that
// one is not itself repeated) becomes FF FF.
#include <array>
#include <cstdint>
#include <vector>

namespace zgpw {

struct Pixel {
    uint8_t kind = 0;  // 0 transparent, 1 opaque, 2 blended
    uint8_t bank = 0;
    uint8_t index = 0;
    uint8_t alpha = 0;  // 0..31, blended pixels
    bool operator==(const Pixel&) const = default;
};

struct Side {
    int16_t x = 0, y = 0;
    uint8_t index1 = 0, index2 = 0;
    uint8_t bank1 = 0, weight = 0, bank2 = 0;
};

struct GzFrame {
    bool present = false;
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<Pixel> pixels;                  // w x h, row by row
    std::vector<std::vector<uint8_t>> raw_lines; // when not empty: the coded lines as they are
    std::vector<Side> side;
};

struct Header {
    uint16_t directions = 1, frames = 1;
    int16_t width = 0, height = 0, key_x = 0, key_y = 0;
    uint8_t banks = 1, mirror = 0;
    std::vector<int8_t> delays;
};

struct GzSprite {
    Header header;
    std::array<uint16_t, 256> palette{};
    std::vector<GzFrame> frames;  // directions x frames, direction-major
    bool repeat_lines = true;
};

struct GpFrame {
    bool present = false;
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint32_t> rgba;  // w x h, R in the low byte, A in the high byte
};

struct GpSprite {
    Header header;
    std::vector<GpFrame> frames;
};

// One coded line of w pixels.
std::vector<uint8_t> encode_line(const Pixel* row, int w);
// A frame blob: x, y, w, h, line offsets, lines.
std::vector<uint8_t> encode_blob(const GzFrame& frame, bool repeat_lines);
std::vector<uint8_t> write_gz(const GzSprite& sprite);
// The "e" file: a non-zero preamble, then every present frame's records.
std::vector<uint8_t> write_side(const GzSprite& sprite);
std::vector<uint8_t> write_gp(const GpSprite& sprite);
bool encode_png(const uint32_t* rgba, int w, int h, std::vector<uint8_t>* out);

// Palette projects (".pp"): per part a list of variants of nine int16 each
// (hue, saturation, brightness, tint r g b, mode r g b). The new format opens
// with the word 10000 before the part count; the old one stores no tint or
// mode colours (they read as 255, 255, 255 and 0, 0, 0).
struct PpVariant {
    int16_t hue = 0, saturation = 0, brightness = 0;
    int16_t tint_r = 0, tint_g = 0, tint_b = 0;
    int16_t mode_r = 0, mode_g = 255, mode_b = 0;
};
std::vector<uint8_t> write_pp(const std::vector<std::vector<PpVariant>>& parts, bool new_format = true);

}  // namespace zgpw
