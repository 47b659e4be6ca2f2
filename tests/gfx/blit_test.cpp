// Blend arithmetic and the bitmap, alpha bitmap, box and line styles.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/gfx/blit16.h"
#include "engine/gfx/geometry.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxcanvas.h"
#include "tests/gfx/gfx_support.h"

using namespace gfx;
using gfx_test::px;

namespace {

// One row of the blend table, with both expected results side by side because the two functions
// can disagree on the same input. The weight k counts in 32nds and belongs to b: k = 0 gives a,
// and k = 32 gives b.
struct BlendCase {
    uint16_t a, b;
    uint32_t k;
    uint16_t blend, mix;  // Blend565(a, b, k) and mix565(a, b, k)
};

}  // namespace

TEST(Blend, Blend565AndMixTables) {
    // Blend565 floors each step, mix truncates toward zero: they part on
    // every channel that moves down.
    const BlendCase cases[] = {
        {0xF800, 0x001F, 16, 0x780F, 0x800F},
        {0x0000, 0xFFFF, 16, 0x7BEF, 0x7BEF},
        {0xF800, 0x0000, 1, 0xF000, 0xF800},
        {0xFFFF, 0x0000, 31, 0x0020, 0x0841},
        {0x0000, 0xFFFF, 31, 0xF7BE, 0xF7BE},
        {0x1234, 0xABCD, 7, 0x3272, 0x3273},
        {0x07E0, 0xF81F, 31, 0xF03E, 0xF05E},
    };
    for (const auto& c : cases) {
        // For the first row, red falls from 31 to 0 at half weight, a step of -15.5: flooring
        // takes 16 off and leaves 15, truncating takes 15 off and leaves 16. Blue rises by 15.5,
        // and both give 15. std::hex stays in force for the rest of the message, so k prints in
        // hex too.
        EXPECT_EQ(Blend565(c.a, c.b, c.k), c.blend) << std::hex << c.a << " " << c.b << " " << c.k;
        EXPECT_EQ(mix565(c.a, c.b, int(c.k)), c.mix) << std::hex << c.a << " " << c.b << " " << c.k;
    }
}

// The fixed seed draws the same 200000 colour pairs on each run, so a failure can be repeated.
// Both ends must be exact: a blend that dropped a low bit at k = 0 or 32 would alter pixels meant
// to be kept or replaced outright.
TEST(Blend, EndpointsAreExactForAllPairs) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) {
        const uint16_t c = uint16_t(rng()), d = uint16_t(rng());
        ASSERT_EQ(Blend565(c, d, 0), c);
        ASSERT_EQ(Blend565(c, d, 32), d);
    }
}

TEST(Blend, RowKernelMatchesScalarBlend) {
    // The wide kernel must give Blend565(s, d, k) bit for bit, at every width
    // (vector body and tail).
    std::mt19937 rng(3);
    // A 128-bit vector holds 8 pixels and a 256-bit one 16, so these widths hit full vectors, one
    // pixel less, one pixel more and rows too short for any vector.
    for (int n : {1, 7, 8, 15, 16, 33, 100}) {
        for (uint32_t k : {0u, 1u, 13u, 31u, 32u}) {
            std::vector<uint16_t> s(static_cast<size_t>(n)), d(static_cast<size_t>(n)), want(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                s[size_t(i)] = uint16_t(rng());
                d[size_t(i)] = uint16_t(rng());
                // The expected value has to be computed before the kernel runs, because
                // blend_row16 writes its result over d. Here k weighs the destination: 0 copies
                // the source row and 32 leaves d as it was.
                want[size_t(i)] = Blend565(s[size_t(i)], d[size_t(i)], k);
            }
            blend_row16(d.data(), s.data(), n, k);
            ASSERT_EQ(d, want) << n << " " << k;
        }
    }
}

// Each row gives the coverage a, the target's alpha byte b and the two colours, then the colour
// and alpha byte left behind. For a = 20, b = 10 the weights are 10 * 12 = 120 for the target and
// 20 * 32 = 640 for the source, 760 together. Red is 31 * 640 / 760 = 26, green 63 * 120 / 760 =
// 9, and the new alpha 760 >> 5 = 23.
TEST(Blend, AlphaTargetBlendTable) {
    struct Case {
        int a, b;
        uint16_t dst, src, out;
        int alpha;
    } cases[] = {
        {16, 32, 0xF800, 0x001F, 0x780F, 32},  // over an opaque target: a plain half blend
        {16, 0, 0xF800, 0x001F, 0x001F, 16},   // over an empty target: only the source counts
        {8, 255, 0xFFFF, 0x0000, 0xEF9D, 199}, // a solid box's 255 taken as it is
        {1, 0, 0xFFFF, 0x001F, 0x001F, 1},
        {20, 10, 0x07E0, 0xF800, 0xD120, 23},
        {30, 31, 0x1234, 0xABCD, 0x9BAD, 31},
        {31, 5, 0x1234, 0xABCD, 0xABCD, 31},   // 31 and above replace
        {0, 7, 0x1234, 0xABCD, 0x1234, 7},     // 0 changes nothing
    };
    for (const auto& c : cases) {
        // The blend updates the colour and the alpha byte in place, so it works on local copies
        // and the table row stays intact for the failure message.
        uint16_t d = c.dst;
        uint8_t a = uint8_t(c.b);
        alpha_target_blend(c.a, &a, &d, c.src);
        EXPECT_EQ(d, c.out) << c.a << " " << c.b;
        EXPECT_EQ(a, c.alpha) << c.a << " " << c.b;
    }
}

// The blend divides by the sum of both weights without a division: every
// coverage, every target alpha byte and every pair of channel values (all
// three channels at once) give the bytes of the integer division.
// The colour-key row skips chunks of key, copies chunks without key and
// merges the rest: every width (wide chunks and tails) and every way key can
// fall gives the per-pixel rule.
TEST(Blend, KeyRowMatchesThePixelRuleAtEveryWidth) {
    std::mt19937 rng(17);
    for (int n = 1; n <= 80; ++n)
        for (int pattern = 0; pattern < 5; ++pattern) {
            const size_t len = static_cast<size_t>(n);
            std::vector<uint16_t> s(len), d(len), want(len);
            for (int i = 0; i < n; ++i) {
                // Runs of 13 do not line up with power-of-two chunks, so in wider rows the change
                // between key and colour falls inside a chunk and forces a merge. Pixels 0 to 12
                // are key, 13 to 25 are colour, and so on.
                const bool key = pattern == 0   ? true
                                 : pattern == 1 ? false
                                 : pattern == 2 ? (i / 13) % 2 == 0   // runs
                                 : pattern == 3 ? i == n - 1          // one key at the end
                                                : rng() % 3 == 0;     // scattered
                // The modulus keeps the other pixels within 0 to 0xF81E. A key value turning up
                // among them would be expected as a copied pixel and fail the comparison.
                s[size_t(i)] = key ? kColorKey : uint16_t(rng() % 0xF81F);
                d[size_t(i)] = uint16_t(rng());
                // A key pixel expects the old destination, so this must be read before key_row16
                // overwrites d.
                want[size_t(i)] = key ? d[size_t(i)] : s[size_t(i)];
            }
            key_row16(d.data(), s.data(), n);
            ASSERT_EQ(d, want) << "width " << n << " pattern " << pattern;
        }
}

TEST(Blend, AlphaTargetBlendMatchesTheDivisionEverywhere) {
    // Coverage 0 and coverage from 31 up are left out because they do not blend: they keep or
    // replace the pixel. That leaves 30 * 256 * 4096, about 31 million blends.
    for (int a = 1; a < 31; ++a)
        for (int b = 0; b < 256; ++b) {
            // The divisor e equals wd + ws, so the result is a weighted mean and cannot leave the
            // range of the two channel values. With a at least 1, e is at least 32, so there is no
            // division by zero. Its maximum is 7937, at a = 1 and b = 255, and 7937 >> 5 = 248
            // still fits the alpha byte.
            const int k = 32 - a, e = 1024 - (32 - b) * k, wd = b * k, ws = a * 32;
            for (int dv = 0; dv < 64; ++dv)
                for (int sv = 0; sv < 64; ++sv) {
                    // One counter drives all three channels: green takes all 64 values, red takes
                    // half of it, and blue runs the other way. For dv = 63 that is red 31, green
                    // 63, blue 0. A carry or borrow leaking between neighbouring channels would
                    // therefore show up.
                    const uint16_t d0 = uint16_t((dv >> 1) << 11 | dv << 5 | (63 - dv) >> 1);
                    const uint16_t s0 = uint16_t((sv >> 1) << 11 | sv << 5 | (63 - sv) >> 1);
                    const int r = ((d0 >> 11) * wd + (s0 >> 11) * ws) / e;
                    const int g = (((d0 >> 5) & 63) * wd + ((s0 >> 5) & 63) * ws) / e;
                    const int bl = ((d0 & 31) * wd + (s0 & 31) * ws) / e;
                    uint16_t d = d0;
                    uint8_t plane = uint8_t(b);
                    alpha_target_blend(a, &plane, &d, s0);
                    ASSERT_EQ(d, uint16_t((r << 11) | (g << 5) | bl)) << a << " " << b << " " << dv << " " << sv;
                    ASSERT_EQ(plane, uint8_t(e >> 5));
                }
        }
}

// The row over an alpha plane, pixel by pixel with integer division: the
// rule every instruction-set variant of alpha_target_row16 must give.
namespace {

// Works in place on n pixels and expects scale to be at most 256, where 256 means full opacity.
// That bound keeps the scaled coverage within 0 to 32, which the branches below rely on.
void alpha_target_reference(uint16_t* d, uint8_t* da, const uint16_t* s, const uint8_t* sa, int n, uint32_t scale) {
    for (int i = 0; i < n; ++i) {
        // Clamping comes before scaling, so coverage bytes 32 and 255 behave alike. At scale 100
        // both give (32 * 100) >> 8 = 12; scaling 255 unclamped would give 99 and replace the
        // pixel.
        const int a = int((std::min<uint32_t>(sa[i], 32) * scale) >> 8);
        // Zero coverage leaves the alpha byte as it is, along with the colour.
        if (a == 0) continue;
        if (a >= 31) {
            d[i] = s[i];
            // Full coverage stores 255, while 31 stores itself although the colour is replaced in
            // both cases. Scale 255 is enough to make the difference: (32 * 255) >> 8 = 31.
            da[i] = a == 32 ? 255 : 31;
            continue;
        }
        // The old alpha byte is read here, before the last statement of the loop replaces it; the
        // colour weights depend on the old value.
        const int b = da[i], k = 32 - a, e = 1024 - (32 - b) * k, wd = b * k, ws = a * 32;
        const int dv = d[i], sv = s[i];
        const int r = ((dv >> 11) * wd + (sv >> 11) * ws) / e;
        const int g = (((dv >> 5) & 63) * wd + ((sv >> 5) & 63) * ws) / e;
        const int bl = ((dv & 31) * wd + (sv & 31) * ws) / e;
        d[i] = uint16_t((r << 11) | (g << 5) | bl);
        da[i] = uint8_t(e >> 5);
    }
}

using AlphaTargetRow = void (*)(uint16_t*, uint8_t*, const uint16_t*, const uint8_t*, int, uint32_t);

// Pairs a row function with the name that failure messages print, so a mismatch can be traced to
// one instruction set.
struct AlphaTargetVariant {
    const char* name;
    AlphaTargetRow row;
};

// The list starts with the entry point that callers use. The named variants follow, so they are
// checked directly whichever one that entry point would run on this machine.
std::vector<AlphaTargetVariant> alpha_target_variants() {
    std::vector<AlphaTargetVariant> v{{"picked", alpha_target_row16}};
#if defined(__x86_64__)
    // SSE2 is part of the x86-64 baseline, so this variant needs no check at run time.
    v.push_back({"sse2", alpha_target_row16_sse2});
#if defined(__GNUC__)
    // AVX2 is optional on x86-64, and calling the variant on a processor without it would stop the
    // test with an illegal instruction. The check is a GCC and Clang builtin, hence the
    // surrounding condition.
    if (__builtin_cpu_supports("avx2")) v.push_back({"avx2", alpha_target_row16_avx2});
#endif
#endif
    return v;
}

// About one colour in four comes from the table of full and empty channels, where rounding and
// overflow between channels are most likely to show. The rest are random.
uint16_t channel_extreme(std::mt19937& rng) {
    static const uint16_t extremes[] = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x07FF};
    const uint32_t r = rng();
    // One draw serves three purposes from different bits: the lowest two choose the kind, bits
    // from 8 up choose the table entry, and bits from 12 up form the random colour. Reusing the
    // lowest bits for the index would tie it to the choice just made.
    return r % 4 == 0 ? extremes[(r >> 8) % 6] : uint16_t(r >> 12);
}

}  // namespace

// Every coverage byte that matters (0..33, a middle one, 255) against every
// target alpha byte, under full and scaled opacity, with random and extreme
// colours: each variant gives the division's bytes, lane order included.
TEST(Blend, AlphaTargetRowMatchesTheDivisionForEveryCoverageAndTargetAlpha) {
    std::vector<uint8_t> coverages;
    for (int a = 0; a <= 33; ++a) coverages.push_back(uint8_t(a));
    coverages.push_back(128);
    coverages.push_back(255);
    // There are 36 coverage values, 0 to 33 plus 128 and 255, each paired with 256 alpha bytes:
    // 9216 pixels in a single row.
    const size_t len = coverages.size() * 256;
    for (const auto& variant : alpha_target_variants())
        for (uint32_t scale : {256u, 255u, 200u, 129u, 33u, 8u}) {
            // Seeding with the scale gives each variant the same colours at a given scale, so
            // their failures can be compared. At the smallest scale, 8, coverage 32 shrinks to 1
            // and 31 to 0, which tests rows that are almost entirely skipped.
            std::mt19937 rng(scale);
            std::vector<uint16_t> s(len), d(len), want(len);
            std::vector<uint8_t> sa(len), da(len), want_a(len);
            size_t i = 0;
            for (uint8_t a : coverages)
                for (int b = 0; b < 256; ++b, ++i) {
                    sa[i] = a;
                    da[i] = uint8_t(b);
                    s[i] = channel_extreme(rng);
                    d[i] = channel_extreme(rng);
                }
            // Both copies are taken after the inputs are filled and before either function runs,
            // so the reference and the variant start from identical pixels.
            want = d;
            want_a = da;
            alpha_target_reference(want.data(), want_a.data(), s.data(), sa.data(), int(len), scale);
            variant.row(d.data(), da.data(), s.data(), sa.data(), int(len), scale);
            // Comparing element by element lets the message name the coverage and position of the
            // first mismatch, which a comparison of whole vectors would bury in 9216 values.
            for (size_t j = 0; j < len; ++j) {
                ASSERT_EQ(d[j], want[j]) << variant.name << " scale " << scale << " coverage " << int(sa[j])
                                         << " at " << j;
                ASSERT_EQ(da[j], want_a[j]) << variant.name << " scale " << scale << " coverage " << int(sa[j])
                                            << " at " << j;
            }
        }
}

// Widths 1..64 from an odd start (wide chunks, half chunks and tails), with
// coverage all 0, all 255, in runs of 0, 255 and between, or scattered: the
// chunks skipped or copied whole give the pixel rule too, and nothing past
// the row is touched.
TEST(Blend, AlphaTargetRowMatchesTheDivisionAtEveryWidthAndRun) {
    constexpr int kGuard = 3;
    for (const auto& variant : alpha_target_variants())
        for (uint32_t scale : {256u, 100u})
            for (int n = 1; n <= 64; ++n)
                for (int pattern = 0; pattern < 6; ++pattern) {
                    // Patterns run from 0 to 5, below the factor 7, so each pair of width and
                    // pattern has its own seed. Variant and scale are left out, so they all see
                    // the same data.
                    std::mt19937 rng(uint32_t(n * 7 + pattern));
                    const size_t len = size_t(n + 1 + 2 * kGuard);
                    std::vector<uint16_t> s(len), d(len);
                    std::vector<uint8_t> sa(len), da(len);
                    for (size_t i = 0; i < len; ++i) {
                        const int x = int(i);
                        // Drawn for each pixel even when the pattern does not use it. The range 1
                        // to 30 is where unscaled coverage really blends.
                        const uint8_t mid = uint8_t(1 + rng() % 30);
                        // The pattern covers the guard elements too. With non-zero coverage there,
                        // a kernel running past either end of the row changes a guard instead of
                        // leaving it looking untouched.
                        sa[i] = pattern == 0   ? 0
                                : pattern == 1 ? 255
                                : pattern == 2 ? ((x / 17) % 2 ? 0 : 255)                          // long runs
                                : pattern == 3 ? ((x / 5) % 3 == 0 ? 0 : (x / 5) % 3 == 1 ? 32 : mid)  // short runs
                                : pattern == 4 ? (x == n ? mid : 255)                       // one blend at the end
                                               : uint8_t(rng() % 3 == 0 ? 0 : rng() % 2 ? 32 : mid);
                        da[i] = uint8_t(rng());
                        s[i] = uint16_t(rng());
                        d[i] = uint16_t(rng());
                    }
                    std::vector<uint16_t> want = d;
                    std::vector<uint8_t> want_a = da;
                    // The row occupies indices 4 to n + 3, with four elements in front and three
                    // behind that must keep their values.
                    const size_t at = 1 + kGuard;
                    alpha_target_reference(want.data() + at, want_a.data() + at, s.data() + at, sa.data() + at, n,
                                           scale);
                    variant.row(d.data() + at, da.data() + at, s.data() + at, sa.data() + at, n, scale);
                    // The whole buffers are compared, guards included, so this checks both the row
                    // and the writes outside it.
                    ASSERT_EQ(d, want) << variant.name << " width " << n << " pattern " << pattern << " scale " << scale;
                    ASSERT_EQ(da, want_a) << variant.name << " width " << n << " pattern " << pattern << " scale "
                                          << scale;
                }
}

// The freed low bits repeat the channel's lowest bits, not its highest as in the common expansion:
// red 0x11 becomes 0x89, where the common one gives 0x8C. Black and white come out exact either
// way.
TEST(Blend, WideningCopiesLowBits) {
    EXPECT_EQ(Rgb565To888(0xFFFF), 0xFFFFFFu & 0xFFFFFF);
    EXPECT_EQ(Rgb565To888(0x0000), 0u);
    // r5 = 0b10001 -> 10001 001, g6 = 0b100001 -> 100001 01, b5 = 0b00110 -> 00110 110
    EXPECT_EQ(Rgb565To888(uint16_t((0x11 << 11) | (0x21 << 5) | 0x06)), 0x898536u);
}

// ---- bitmap styles ----

namespace {

// A destination of w x h filled with `fill`, draw position (px, py).
struct Target {
    WBitmap bmp;
    // The draw position is stored in the target's own x and y, which the blitters read, so a
    // blitter call needs just the target and the source.
    Target(int w, int h, uint16_t fill, int px = 0, int py = 0) : bmp(w, h) {
        bmp.Create(w, h, fill);
        bmp.bmp()->x = px;
        bmp.bmp()->y = py;
    }
};

// Returns a new bitmap that the caller must delete; the tests hold it in a unique_ptr. In the 4 x
// 3 size all pixels differ from each other and from the 0x1111 background, so a shifted row or
// column cannot pass unnoticed.
WBitmap* pattern(int w, int h) {
    WBitmap* b = new WBitmap(w, h);
    gfx_test::paint(*b, [](int x, int y) { return 0x0841 * (x + 1) + 0x1000 * y; });
    return b;
}

}  // namespace

TEST(BitmapStyles, CopyClipsOnEverySide) {
    struct Case {
        // The position (5, 4) leaves one pixel, source (0, 0), in the last corner, and (-3, -2)
        // leaves source (3, 2) in the first. At x = -4 and x = 6 nothing is visible.
        int px, py;  // draw position on a 6 x 5 target
    } cases[] = {{0, 0}, {-2, 0}, {0, -3}, {4, 3}, {-3, -2}, {5, 4}, {-4, 0}, {6, 0}};
    std::unique_ptr<WBitmap> src(pattern(4, 3));
    for (const auto& c : cases) {
        Target t(6, 5, 0x1111, c.px, c.py);
        // The blitter reports 0 even when the source lies wholly outside the target; that is not
        // an error.
        EXPECT_EQ(_blit16_rq(t.bmp.bmp(), src->data), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                // Each target pixel is mapped back to the source, so pixels outside the drawn part
                // are checked for the background as well.
                const int sx = x - c.px, sy = y - c.py;
                const bool in = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
                ASSERT_EQ(px(t.bmp, x, y), in ? px(*src, sx, sy) : 0x1111) << c.px << "," << c.py << " " << x << "," << y;
            }
    }
}

TEST(BitmapStyles, OffsetMovesTheAnchor) {
    std::unique_ptr<WBitmap> src(pattern(2, 2));
    // The source's own x and y are subtracted from the draw position: 2 - 1 puts its first pixel
    // at (1, 1).
    src->bmp()->x = 1;
    src->bmp()->y = 1;
    Target t(4, 4, 0, 2, 2);
    _blit16_rq(t.bmp.bmp(), src->data);
    EXPECT_EQ(px(t.bmp, 1, 1), px(*src, 0, 0));
    EXPECT_EQ(px(t.bmp, 2, 2), px(*src, 1, 1));
    EXPECT_EQ(px(t.bmp, 3, 3), 0);
}

// The source level is (opacity + 1) >> 3, from 0 to 32. Since k weighs the destination here, the
// blend takes 32 minus the level: opacity 64 gives 65 >> 3 = 8, so k = 24.
TEST(BitmapStyles, OpacityBlendLevels) {
    const uint16_t s = 0xF800, d = 0x001F;
    struct Case {
        int opacity;
        uint16_t want;
    } cases[] = {
        {255, s},                          // full opacity copies
        {6, d},                            // (6 + 1) >> 3 = 0 keeps the destination
        {127, Blend565(s, d, 32 - 16)},    // level 16
        {0x1FF, s},                        // only the low byte counts
        {64, Blend565(s, d, 32 - 8)},
    };
    for (const auto& c : cases) {
        WBitmap src(3, 2);
        src.Create(3, 2, s);
        src.bmp()->opacity = c.opacity;
        Target t(3, 2, d);
        _trans_blit16(t.bmp.bmp(), src.data);
        EXPECT_EQ(px(t.bmp, 2, 1), c.want) << c.opacity;
    }
}

TEST(BitmapStyles, ColourKeySkipsOnlyTheKey) {
    WBitmap src(4, 1);
    // 0xF81E and black sit between the key pixels because a loose comparison, or one that takes
    // zero for empty, would drop them.
    const uint16_t row[4] = {kColorKey, 0xF81E, 0x0000, kColorKey};
    for (int i = 0; i < 4; ++i) src.Row(0)[i] = row[i];
    Target t(4, 1, 0x7777);
    _key_blit16(t.bmp.bmp(), src.data);
    EXPECT_EQ(px(t.bmp, 0, 0), 0x7777);
    EXPECT_EQ(px(t.bmp, 1, 0), 0xF81E);
    EXPECT_EQ(px(t.bmp, 2, 0), 0x0000);
    EXPECT_EQ(px(t.bmp, 3, 0), 0x7777);
}

TEST(BitmapStyles, BitmapStylesMarkTheAlphaTargetOpaque) {
    // Even keyed-out pixels get alpha 32 on an alpha canvas.
    for (Blitter b : {_blit16_rq, _trans_blit16, _key_blit16}) {
        WAlphaCanvas canvas(4, 3);
        WBitmap src(2, 2);
        // A source made wholly of key shows that the keyed style marks its rectangle in the alpha
        // plane without painting any colour.
        src.Create(2, 2, kColorKey);
        src.bmp()->opacity = 255;
        canvas.bmp()->x = 1;
        canvas.bmp()->y = 1;
        b(canvas.bmp(), src.data);
        const AlphaData* a = canvas.alpha();
        // The colour pitch is in bytes at two bytes per pixel, while the alpha plane has one byte
        // per pixel, so its row stride is pitch / 2. The 2 x 2 source at (1, 1) covers columns 1
        // and 2 of rows 1 and 2.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(a->channel[y * (a->pitch / 2) + x], (x >= 1 && x < 3 && y >= 1) ? 32 : 0) << x << "," << y;
    }
}

TEST(BitmapStyles, Fill16LeavesRowPadding) {
    WBitmap b(3, 2);
    b.Create(3, 2, 0xABCD);  // padding holds the create colour
    ASSERT_EQ(b.bmp()->pitch, 8);
    for (uint16_t c : {uint16_t(0x1234), uint16_t(0x5555)}) {  // 32-bit stores and bytewise
        // Three pixels take 6 bytes of an 8-byte row, so index 3 is padding. It is marked again
        // before each fill so that a stray write from either store path is seen.
        b.Row(0)[3] = 0xEEEE;
        b.Row(1)[3] = 0xEEEE;
        Fill16(b.bmp(), c);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) EXPECT_EQ(px(b, x, y), c);
            EXPECT_EQ(b.Row(y)[3], 0xEEEE);
        }
    }
}

// ---- alpha bitmap styles ----

namespace {

// Builds a one-row source with one pixel per alpha value, all in the same colour, so differences
// in the result come from coverage alone.
std::unique_ptr<WAlphaBitmap> alpha_src(uint16_t colour, std::initializer_list<uint8_t> alphas) {
    auto b = std::make_unique<WAlphaBitmap>();
    const int n = int(alphas.size());
    b->Create(n, 1);
    int i = 0;
    for (uint8_t a : alphas) {
        b->Row(0)[i] = colour;
        b->AlphaRow(0)[i++] = a;
    }
    return b;
}

}  // namespace

TEST(AlphaStyles, CoverageWithoutTargetAlpha) {
    const uint16_t s = 0xF800, d = 0x07E0;
    auto src = alpha_src(s, {0, 1, 16, 31, 32, 40, 255});
    Target t(7, 1, d);
    _alpha_blit16_rq(t.bmp.bmp(), src->data);
    // Without an alpha plane, coverage 1 to 30 blends with weight a + 1, here 2 and 17. The source
    // is the second argument, so the weight is its own. From 31 up the pixel is copied.
    const uint16_t want[7] = {d, Blend565(d, s, 2), Blend565(d, s, 17), s, s, s, s};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(px(t.bmp, i, 0), want[i]) << i;
}

// Coverage is clamped to 32, multiplied by opacity + 1 and shifted down by 8; the blend then adds
// 1 to the result. Coverage 20 at opacity 63 gives 5 and so weight 6.
TEST(AlphaStyles, OpacityScalesCoverage) {
    const uint16_t s = 0xF800, d = 0x07E0;
    struct Case {
        int opacity;
        uint8_t alpha;
        uint16_t want;
    } cases[] = {
        {255, 32, s},                            // (32 * 256) >> 8 = 32
        {127, 32, Blend565(d, s, 17)},           // 16
        {127, 40, Blend565(d, s, 17)},           // above 32 counts as 32
        {6, 32, d},                              // (32 * 7) >> 8 = 0: skipped
        {7, 32, Blend565(d, s, 2)},              // (32 * 8) >> 8 = 1
        {255, 5, Blend565(d, s, 6)},
        {63, 20, Blend565(d, s, 6)},             // (20 * 64) >> 8 = 5
    };
    for (const auto& c : cases) {
        auto src = alpha_src(s, {c.alpha});
        src->alpha()->opacity = c.opacity;
        Target t(1, 1, d);
        _alpha_blit16_opacity(t.bmp.bmp(), src->data);
        EXPECT_EQ(px(t.bmp, 0, 0), c.want) << c.opacity << " " << int(c.alpha);
    }
}

TEST(AlphaStyles, OntoAnAlphaCanvas) {
    WAlphaCanvas canvas(3, 1);
    canvas.Row(0)[0] = canvas.Row(0)[1] = canvas.Row(0)[2] = 0xF800;
    canvas.alpha()->channel[1] = 32;
    canvas.alpha()->channel[2] = 0;
    // Three cases in one row: full coverage, half coverage over alpha 32, and half coverage over
    // an empty target. The middle one uses weight 16 exactly, not the 17 used when there is no
    // alpha plane, and the last keeps the pure source colour.
    auto src = alpha_src(0x001F, {32, 16, 16});
    _alpha_blit16_rq(canvas.bmp(), src->data);
    const uint8_t* a = canvas.alpha()->channel;
    EXPECT_EQ(px(canvas, 0, 0), 0x001F);
    EXPECT_EQ(a[0], 255);  // opaque source pixels store 255
    EXPECT_EQ(px(canvas, 1, 0), 0x780F);
    EXPECT_EQ(a[1], 32);
    EXPECT_EQ(px(canvas, 2, 0), 0x001F);
    EXPECT_EQ(a[2], 16);
}

TEST(AlphaStyles, TargetWithSeparatePlaneIsWrittenWhereItIs) {
    // A PNG-loaded alpha bitmap keeps its plane in its own buffer; drawing
    // into it must update that plane and never write behind the colour rows
    // (AddressSanitizer would stop on the overflow).
    WAlphaBitmap target;
    ASSERT_EQ(target.Create(5, 3), 0);
    // This flag marks the plane as a separate buffer, so a blitter must not look for it behind the
    // colour rows.
    target.alpha()->alpha_plane = 1;
    WBitmap src(5, 3);
    src.Create(5, 3, 0x1234);
    EXPECT_EQ(target.Draw(&src, 0), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(px(target, x, y), 0x1234);
            EXPECT_EQ(target.AlphaRow(y)[x], 32);
        }
    WBox box(5, 3, 0x5678);
    EXPECT_EQ(target.Draw(&box, 0), 0);
    // A solid box stores 255 where the plain bitmap stored 32. The last byte of the plane is
    // checked because a wrong stride shows up there first.
    EXPECT_EQ(target.AlphaRow(2)[4], 255);
}

// ---- boxes ----

TEST(Boxes, StylesAndTable) {
    gfx_test::AssertLog log;
    WBox box(2, 2, 0xF800);
    EXPECT_NE(box.GetBlitter(0), nullptr);
    EXPECT_NE(box.GetBlitter(3), nullptr);
    EXPECT_NE(box.GetBlitter(5), nullptr);
    // Styles without a box blitter return null quietly; the log must still be empty of the range
    // message before style 6 triggers it.
    for (int s : {1, 2, 4, -1}) EXPECT_EQ(box.GetBlitter(s), nullptr) << s;
    EXPECT_FALSE(log.saw("style<6"));
    EXPECT_EQ(box.GetBlitter(6), nullptr);
    EXPECT_TRUE(log.saw("style<6"));
    // A box without width yields no blitter at all, so callers have to check for null before
    // calling.
    WBox empty(0, 4, 0xF800);
    EXPECT_EQ(empty.GetBlitter(0), nullptr);
    EXPECT_EQ(box.box()->opacity, 255);  // starts opaque
}

TEST(Boxes, SolidTranslucentAndGrey) {
    Target t(4, 4, 0x001F, 1, 1);
    WBox solid(2, 2, 0xF800);
    _box16(t.bmp.bmp(), solid.data);
    EXPECT_EQ(px(t.bmp, 0, 0), 0x001F);
    EXPECT_EQ(px(t.bmp, 1, 1), 0xF800);
    EXPECT_EQ(px(t.bmp, 2, 2), 0xF800);
    EXPECT_EQ(px(t.bmp, 3, 3), 0x001F);

    Target u(2, 1, 0x001F);
    WBox trans(2, 1, 0xF800);
    // (127 + 1) >> 3 = 16, and k is what remains for the destination. At opacity 0 the source
    // level is 0, so k = 32 leaves the pixel alone.
    trans.box()->opacity = 127;  // k = 32 - 16
    __trans_box16_rq(u.bmp.bmp(), trans.data);
    EXPECT_EQ(px(u.bmp, 0, 0), Blend565(0xF800, 0x001F, 16));
    trans.box()->opacity = 0;  // k = 32: the destination stays
    Target v(1, 1, 0x001F);
    __trans_box16_rq(v.bmp.bmp(), trans.data);
    EXPECT_EQ(px(v.bmp, 0, 0), 0x001F);

    Target g(3, 1, 0);
    g.bmp.Row(0)[0] = 0xFFFF;
    g.bmp.Row(0)[1] = 0xF800;
    g.bmp.Row(0)[2] = 0x07E0;
    WBox grey(3, 1, 0);
    _grey_box16(g.bmp.bmp(), grey.data);
    // L = (37 g + 38 r + 16 b) >> 7
    EXPECT_EQ(px(g.bmp, 0, 0), uint16_t((31 << 11) | (62 << 5) | 31));
    // Pure red gives 38 * 31 = 1178, and 1178 >> 7 = 9. The grey level has five bits, so green
    // stores twice the level; that is why white ends with green 62 and not 63.
    EXPECT_EQ(px(g.bmp, 1, 0), uint16_t((9 << 11) | (18 << 5) | 9));
    EXPECT_EQ(px(g.bmp, 2, 0), uint16_t((18 << 11) | (36 << 5) | 18));
}

TEST(Boxes, AlphaTargetWrites) {
    WAlphaCanvas c(2, 1);
    WBox solid(1, 1, 0xF800);
    _box16(c.bmp(), solid.data);
    EXPECT_EQ(c.alpha()->channel[0], 255);
    EXPECT_EQ(c.alpha()->channel[1], 0);
    WBox trans(1, 1, 0x001F);
    trans.box()->opacity = 128;  // a = 16
    // Moving the draw position sends the 1 x 1 box to the second pixel, whose alpha is still 0.
    // Its colour therefore arrives unmixed, and the alpha becomes the coverage, 16.
    c.bmp()->x = 1;
    __trans_box16_rq(c.bmp(), trans.data);
    EXPECT_EQ(px(c, 1, 0), 0x001F);
    EXPECT_EQ(c.alpha()->channel[1], 16);
}

// ---- lines ----

namespace {

// Scans row by row, so the list is ordered by y and then x, and expected lists must have the same
// order. A pixel drawn in the background colour is not reported.
std::vector<std::pair<int, int>> lit(const WBitmap& b, uint16_t bg) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < b.bmp()->h; ++y)
        for (int x = 0; x < b.bmp()->w; ++x)
            if (px(b, x, y) != bg) out.push_back({x, y});
    return out;
}

using Points = std::vector<std::pair<int, int>>;

}  // namespace

TEST(Lines, HorizontalDrawsLengthPixels) {
    WLine line(10, 0xFFFF);
    // The reported width counts both end points, while drawing leaves out the far one: length 10
    // from x = 5 lights 5 to 14.
    EXPECT_EQ(line.GetW(), 11);
    Target t(20, 10, 0, 5, 5);
    line.GetBlitter(0)(t.bmp.bmp(), line.data);
    Points want;
    for (int x = 5; x < 15; ++x) want.push_back({x, 5});
    EXPECT_EQ(lit(t.bmp, 0), want);
}

// A line lights as many pixels as its longer side, leaving out the end point, and rounds halves
// forward along its direction. For dx = 4, dy = 2 the y steps 0, 0.5, 1, 1.5 become 0, 1, 1, 2.
// Clipping must not restart that stepping: shifted left by 2, the remaining pixels are still at y
// = 1 and 2.
TEST(Lines, ShapesAndClipping) {
    struct Case {
        const char* name;
        // The start is the draw position minus x and y, with direction 1 falling and 0 rising. In
        // the far left case, -5 - INT32_MAX is below the 32-bit range and would wrap to a large
        // positive column, so the difference needs a wider type.
        int x, y, dx, dy, dir;
        int px, py;  // draw position on an 8 x 6 target
        Points want;
    } cases[] = {
        {"slanted example", 0, 0, 4, 2, 1, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"steep down", 0, 0, 1, 3, 1, 0, 0, {{0, 0}, {0, 1}, {1, 2}}},
        {"rising", 0, 0, 4, 2, 0, 0, 0, {{0, 2}, {1, 1}, {2, 1}, {3, 0}}},
        {"steep rising", 0, 0, 1, 3, 0, 0, 0, {{0, 3}, {0, 2}, {1, 1}}},
        {"vertical", 0, 0, 0, 3, 1, 2, 1, {{2, 1}, {2, 2}, {2, 3}}},
        {"vertical clipped", 0, 0, 0, 10, 1, 7, -2, {{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4}, {7, 5}}},
        {"horizontal left clip", 0, 0, 5, 0, 1, -3, 2, {{0, 2}, {1, 2}}},
        {"horizontal off", 0, 0, 5, 0, 1, 0, 6, {}},
        {"slanted left clip", 0, 0, 4, 2, 1, -2, 0, {{0, 1}, {1, 2}}},
        {"slanted bottom stop", 0, 0, 6, 6, 1, 3, 3, {{3, 3}, {4, 4}, {5, 5}}},
        {"rising top stop", 0, 0, 6, 6, 0, 0, -3, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        {"offset", 2, 1, 3, 0, 1, 4, 4, {{2, 3}, {3, 3}, {4, 3}}},
        // Extreme offsets and draw positions: the start corner does not fit in 32 bits.
        {"horizontal far left", INT32_MAX, 0, 5, 0, 1, -5, 2, {}},
        {"horizontal far right", INT32_MIN, 2, 5, 0, 1, 5, 2, {}},
        {"horizontal far below", 0, INT32_MIN, 5, 0, 1, 0, 5, {}},
        {"vertical far left", INT32_MAX, 0, 0, 3, 1, -5, 0, {}},
        {"vertical far above", 2, INT32_MAX, 0, 3, 1, 2, -5, {}},
        {"slanted far left", INT32_MAX, 0, 4, 2, 1, -5, 0, {}},
        {"rising far below", 0, INT32_MIN, 4, 2, 0, 0, 5, {}},
        {"steep rising far right", INT32_MIN, 0, 1, 3, 0, 5, 0, {}},
        {"extreme but in view", INT32_MIN, INT32_MIN, 3, 0, 1, INT32_MIN + 2, INT32_MIN + 1, {{2, 1}, {3, 1}, {4, 1}}},
    };
    for (const auto& c : cases) {
        WLine line(0, 0xFFFF);
        // The fields are written directly to reach shapes the constructor does not take. This has
        // to happen before GetBlitter, which chooses the function from dx and dy.
        LineData* l = line.line();
        l->x = c.x;
        l->y = c.y;
        l->dx = c.dx;
        l->dy = c.dy;
        l->direction = uint8_t(c.dir);
        Target t(8, 6, 0, c.px, c.py);
        line.GetBlitter(0)(t.bmp.bmp(), line.data);
        Points want = c.want;
        // Rising lines are listed in drawing order, from the bottom up, so the list is sorted by y
        // and then x to match lit.
        std::sort(want.begin(), want.end(), [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
        EXPECT_EQ(lit(t.bmp, 0), want) << c.name;
    }
}

TEST(Lines, TranslucentAndXorMembers) {
    WLine line(3, 0x001F);
    line.line()->opacity = 128;  // 128 >> 3 = 16
    Target t(3, 1, 0xF800);
    Blitter trans = line.GetBlitter(3);
    ASSERT_EQ(trans, &_trans_hline16);
    trans(t.bmp.bmp(), line.data);
    EXPECT_EQ(px(t.bmp, 0, 0), Blend565(0xF800, 0x001F, 16));
    Target u(3, 1, 0xF0F0);
    line.GetBlitter(4)(u.bmp.bmp(), line.data);
    EXPECT_EQ(px(u.bmp, 2, 0), 0xF0F0 ^ 0x001F);
    // The constructor makes a horizontal line. Giving it a height switches the same style to the
    // slanted function, and clearing dx then switches it to the vertical one.
    line.line()->dy = 2;
    EXPECT_EQ(line.GetBlitter(3), &_trans_line16);
    EXPECT_EQ(line.GetBlitter(0), &_line16);
    line.line()->dx = 0;
    EXPECT_EQ(line.GetBlitter(4), &_xor_vline16);
}

// A negative length becomes an offset of 4, so the line starts at 6 - 4 = 2 and covers 2 to 5: the
// pixels left of the draw position, without that position itself.
TEST(Lines, NegativeLengthRunsLeft) {
    WLine line(-4, 0xFFFF);
    EXPECT_EQ(line.line()->x, 4);
    EXPECT_EQ(line.line()->direction, 0);
    Target t(8, 1, 0, 6, 0);
    line.GetBlitter(0)(t.bmp.bmp(), line.data);
    EXPECT_EQ(lit(t.bmp, 0), (Points{{2, 0}, {3, 0}, {4, 0}, {5, 0}}));
}
