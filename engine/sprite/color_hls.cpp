/*
 * Converts colours between 8-bit RGB and hue, lightness and saturation, using integers only. ToHLS
 * finds lightness from the largest and smallest channel, saturation from their distance, and hue
 * from the channel that is largest. ToRGB goes back by building a low and a high level and reading
 * each channel at a hue shifted by a third of the circle. The packed overloads only split or join
 * words and leave the arithmetic to the others.
 */
#include "engine/sprite/color_hls.h"

#include <algorithm>

namespace sprite {
namespace {

constexpr int kH = CColor_RGB_HLS::kHlsMax;
constexpr int kR = CColor_RGB_HLS::kRgbMax;

// Gives one channel between the levels p and q at hue x: rising in the first sixth, q up to the
// half, falling up to two thirds, then p. Adding kH / 12, half the divisor, rounds to nearest:
// p=0, q=240, x=20 gives (4800+20)/40 = 120. The wrap is done once, so x may lie at most one turn
// outside 0..240.
int hue_to_channel(int p, int q, int x) {
    if (x < 0) x += kH;
    if (x > kH) x -= kH;
    if (x < kH / 6) return p + ((q - p) * x + kH / 12) / (kH / 6);
    if (x < kH / 2) return q;
    if (x < kH * 2 / 3) return p + ((q - p) * (kH * 2 / 3 - x) + kH / 12) / (kH / 6);
    return p;
}

}  // namespace

HLS CColor_RGB_HLS::ToHLS(uint32_t colorref) const {
    return ToHLS(uint8_t(colorref & 0xFF), uint8_t((colorref >> 8) & 0xFF), uint8_t((colorref >> 16) & 0xFF));
}

HLS CColor_RGB_HLS::ToHLS(uint8_t r8, uint8_t g8, uint8_t b8) const {
    const int r = r8, g = g8, b = b8;
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int sum = mx + mn, diff = mx - mn;
    const int l = (sum * kH + kR) / (2 * kR);
    // Leaving here for greys also protects the divisions below: with mx and mn different, diff,
    // sum and 2 * kR - sum are all above zero.
    if (mx == mn) return HLS{uint16_t(kUndefinedHue), uint16_t(l), 0};
    int s;
    if (l <= kH / 2)
        s = (diff * kH + sum / 2) / sum;
    else
        s = (diff * kH + (2 * kR - sum) / 2) / (2 * kR - sum);
    // Distance of each channel from the largest, scaled to 0..40. Pure red gives rd=0, gd=40,
    // bd=40, so hue 0 with lightness 120 and saturation 240.
    const int rd = ((mx - r) * (kH / 6) + diff / 2) / diff;
    const int gd = ((mx - g) * (kH / 6) + diff / 2) / diff;
    const int bd = ((mx - b) * (kH / 6) + diff / 2) / diff;
    int h;
    if (r == mx)
        h = bd - gd;
    else if (g == mx)
        h = kH / 3 + rd - bd;
    else
        h = 2 * kH / 3 + gd - rd;
    // Colours between red and blue come out negative: (255,0,255) gives 0 - 40 = -40, which
    // becomes 200.
    if (h < 0) h += kH;
    if (h > kH) h -= kH;
    return HLS{uint16_t(h), uint16_t(l), uint16_t(s)};
}

uint32_t CColor_RGB_HLS::ToRGB(uint32_t packed_hl, uint16_t s) const {
    return ToRGB(uint16_t(packed_hl & 0xFFFF), uint16_t(packed_hl >> 16), s);
}

void CColor_RGB_HLS::ToRGB(uint16_t h16, uint16_t l16, uint16_t s16, uint8_t* r, uint8_t* g, uint8_t* b) const {
    const int h = h16, l = l16, s = s16;
    if (s == 0) {
        // This division truncates, so greys may not survive a round trip: 128 becomes lightness
        // 120 and returns as 127.
        const int v = std::clamp(l * kR / kH, 0, 255);
        *r = *g = *b = uint8_t(v);
        return;
    }
    // m2 is the high level and m1 the low one, placed evenly around l. For l=120, s=240 they are
    // 240 and 0, so hue 0 gives back (255,0,0).
    const int m2 = l <= kH / 2 ? (l * (kH + s) + kH / 2) / kH : l + s - (l * s + kH / 2) / kH;
    const int m1 = 2 * l - m2;
    auto channel = [&](int x) {
        return uint8_t(std::clamp((hue_to_channel(m1, m2, x) * kR + kH / 2) / kH, 0, 255));
    };
    *r = channel(h + kH / 3);
    *g = channel(h);
    *b = channel(h - kH / 3);
}

uint32_t CColor_RGB_HLS::ToRGB(uint16_t h, uint16_t l, uint16_t s) const {
    uint8_t r, g, b;
    ToRGB(h, l, s, &r, &g, &b);
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

// The converters hold no data, so first() and second() compute identical results and can be shared
// freely.
const CColor_RGB_HLS& CColor_RGB_HLS::first() {
    static const CColor_RGB_HLS one;
    return one;
}

const CColor_RGB_HLS& CColor_RGB_HLS::second() {
    static const CColor_RGB_HLS two;
    return two;
}

}  // namespace sprite
