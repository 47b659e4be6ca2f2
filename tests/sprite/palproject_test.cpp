// Palette projects, the colour matrix, the tint blends and HLS conversion.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/sprite/color_hls.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/sprite/wpalproject.h"

namespace {

using sprite::CColor_RGB_HLS;
using sprite::ColorMatrix;
using sprite::HLS;
using sprite::PalVariant;
using sprite::WPalProject;

// Collects the assertions raised while it lives as "expression|message". The list is static
// because the sink is a plain function without an object. The destructor removes the sink and does
// not restore an earlier one, so two of these must not be nested.
struct Asserts {
    Asserts() {
        list().clear();
        gfx::set_assert_sink(&sink);
    }
    ~Asserts() { gfx::set_assert_sink(nullptr); }
    static std::vector<std::string>& list() {
        static std::vector<std::string> v;
        return v;
    }
    static void sink(const char* expr, const char*, int, const char* msg, const char*) {
        list().push_back(std::string(expr) + "|" + msg);
    }
};

// Writes a project: new format when `new_format`, parts given by variants.
struct PpWriter {
    std::vector<uint8_t> bytes;
    // Low byte first, negative numbers in two's complement: -20 becomes EC FF.
    void w16(int v) {
        bytes.push_back(uint8_t(v & 0xFF));
        bytes.push_back(uint8_t((v >> 8) & 0xFF));
    }
    // Nine words, 18 bytes. The order of the list is the order in the file.
    void variant(const PalVariant& v) {
        for (int16_t f : {v.hue, v.saturation, v.brightness, v.tint_r, v.tint_g, v.tint_b, v.mode_r, v.mode_g, v.mode_b})
            w16(f);
    }
};

// The formats differ only in the head: the old one starts with the part count, the new one puts
// the marker 10000 before it. Then each part has its variant count and variants. One part with one
// variant takes 22 bytes in the old format and 24 in the new.
std::vector<uint8_t> make_pp(bool new_format, const std::vector<std::vector<PalVariant>>& parts) {
    PpWriter w;
    if (new_format) {
        w.w16(10000);
        w.w16(int(parts.size()));
    } else {
        w.w16(int(parts.size()));
    }
    for (const auto& p : parts) {
        w.w16(int(p.size()));
        for (const auto& v : p) w.variant(v);
    }
    return w.bytes;
}

// The fields mostly differ from each other, so a variant read in the wrong order or from a shifted
// position is noticed.
const PalVariant kTinted{30, -20, 10, 10, 20, 30, 0, 255, 0};
// Leaves every colour as it is: no rotation, no change, dodge by black.
const PalVariant kIdentity{0, 0, 0, 0, 0, 0, 0, 255, 0};

// The first word selects the format: 9999 is still taken as an old part count, 10000 and above as
// the marker. The limits are seven parts and fifty variants per part, and a failed load leaves no
// parts.
TEST(PalProjectLoad, FormatsAndLimits) {
    std::vector<uint8_t> extra_word = make_pp(false, {{kTinted}});
    extra_word.push_back(0);  // a stray byte after the last part is ignored
    std::vector<uint8_t> cut = make_pp(true, {{kTinted, kTinted}});
    // One byte short: the last variant is incomplete, and the whole project is refused rather than
    // keeping the first variant.
    cut.resize(cut.size() - 1);
    PpWriter only_marker;
    only_marker.w16(10000);
    PpWriter negative_parts;
    negative_parts.w16(-1);
    negative_parts.w16(2);  // first word 0xFFFF is new format, count 2 but no parts

    // tint_reset marks the old format, where loading replaces the stored tint with white and the
    // mode with black. A null assertion means that the load must be silent, even when it fails.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        int parts;
        bool tint_reset;
        const char* assertion;
    } cases[] = {
        {"old format, word is the count", make_pp(false, {{kTinted}, {}, {kTinted, kTinted}}), true, 3, true, nullptr},
        {"new format reads the count", make_pp(true, {{kTinted}, {kTinted}}), true, 2, false, nullptr},
        {"old format with seven parts", make_pp(false, std::vector<std::vector<PalVariant>>(7)), true, 7, true, nullptr},
        {"trailing byte", extra_word, true, 1, true, nullptr},
        {"fifty variants", make_pp(true, {std::vector<PalVariant>(50, kTinted)}), true, 1, false, nullptr},
        {"fifty-one variants", make_pp(true, {std::vector<PalVariant>(51, kTinted)}), false, 0, false,
         "pal_ptr->num<=MAX_PAL_NUM|51"},
        {"eight parts overflow seven banks", make_pp(true, std::vector<std::vector<PalVariant>>(8)), false, 0, false,
         "part_num<=MAX_PAL_PART|8"},
        {"9999 is an old-format count", [] { PpWriter w; w.w16(9999); return w.bytes; }(), false, 0, false,
         "part_num<=MAX_PAL_PART|9999"},
        {"variants cut short", cut, false, 0, false, nullptr},
        {"marker without count", only_marker.bytes, false, 0, false, nullptr},
        {"count without parts", negative_parts.bytes, false, 0, false, nullptr},
        {"empty", {}, false, 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to exist before the load, since it catches only what is raised during its lifetime.
        Asserts log;
        WPalProject pp;
        EXPECT_EQ(pp.LoadMemory("a/pal.pp", c.bytes.data(), c.bytes.size()), c.ok);
        EXPECT_EQ(pp.part_count(), c.parts);
        if (c.assertion) {
            ASSERT_EQ(Asserts::list().size(), 1u);
            // The text after the bar is the number that broke the limit.
            EXPECT_EQ(Asserts::list()[0], c.assertion);
        } else {
            EXPECT_TRUE(Asserts::list().empty());
        }
        // Runs zero times for a failed load, whose parts are gone, and for parts without variants
        // only the count is compared.
        for (const auto& part : pp.parts()) {
            ASSERT_EQ(size_t(part.num), part.variants.size());
            for (const auto& v : part.variants) {
                EXPECT_EQ(v.hue, 30);
                EXPECT_EQ(v.saturation, -20);
                EXPECT_EQ(v.brightness, 10);
                EXPECT_EQ(v.tint_r, c.tint_reset ? 255 : 10);
                EXPECT_EQ(v.tint_b, c.tint_reset ? 255 : 30);
                EXPECT_EQ(v.mode_g, c.tint_reset ? 0 : 255);
            }
        }
    }
}

// A failed load must not leave the former project in place, or its variants would be applied under
// the new file's name.
TEST(PalProjectLoad, FailureEmptiesAnEarlierProject) {
    WPalProject pp;
    auto good = make_pp(true, {{kTinted}});
    ASSERT_TRUE(pp.LoadMemory("p", good.data(), good.size()));
    auto bad = make_pp(true, {std::vector<PalVariant>(51)});
    Asserts log;
    EXPECT_FALSE(pp.LoadMemory("p", bad.data(), bad.size()));
    EXPECT_EQ(pp.part_count(), 0);
    // Without a reader for files the load fails and does not crash.
    EXPECT_FALSE(pp.Load("no/reader/installed.pp"));
}

// The expected values are listed row by row. The tolerance absorbs the rounding of the hue
// rotation.
void expect_matrix(const ColorMatrix& m, const std::array<float, 16>& want) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], want[size_t(i * 4 + j)], 1e-5f) << i << "," << j;
}

// Rows are the source channels and columns the results, so a hue of 120 has its first 1 in row 0,
// column 1: red goes to green. Brightness scales by (v + 100) / 100 below zero and by v / 25 + 1
// above it. Saturation 50 gives g = 1.5, and red's diagonal is 0.3086 * -0.5 + 1.5 = 1.3457.
TEST(ColorMatrix, Factors) {
    // The luminance weights add up to 1, which is why grey stays grey at any saturation.
    const float lr = 0.3086f, lg = 0.6094f, lb = 0.082f;
    struct Case {
        int h, s, v;
        std::array<float, 16> want;
    } cases[] = {
        {0, 0, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {0, 0, -100, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {0, 0, 25, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}},
        // float division: (-50 + 100) / 100 is one half, 10 / 25 + 1 is 1.4
        {0, 0, -50, {.5f, 0, 0, 0, 0, .5f, 0, 0, 0, 0, .5f, 0, 0, 0, 0, 1}},
        {0, 0, 10, {1.4f, 0, 0, 0, 0, 1.4f, 0, 0, 0, 0, 1.4f, 0, 0, 0, 0, 1}},
        // saturation -100: every channel becomes the luminance
        {0, -100, 0, {lr, lr, lr, 0, lg, lg, lg, 0, lb, lb, lb, 0, 0, 0, 0, 1}},
        // saturation 50: g = 1.5
        {0, 50, 0,
         {lr * -.5f + 1.5f, lr * -.5f, lr * -.5f, 0, lg * -.5f, lg * -.5f + 1.5f, lg * -.5f, 0, lb * -.5f, lb * -.5f,
          lb * -.5f + 1.5f, 0, 0, 0, 0, 1}},
        // a third of a turn about the grey axis: red to green, green to blue
        {120, 0, 0, {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
        {360, 0, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << " " << c.s << " " << c.v);
        expect_matrix(sprite::MakeColorMatrix(c.h, c.s, c.v), c.want);
    }
}

// The function returns a reference to one shared matrix. Code that needs two matrices at once has
// to copy the first.
TEST(ColorMatrix, SharedStaticIsOverwrittenByTheNextCall) {
    const ColorMatrix& a = sprite::MakeColorMatrix(0, 0, 25);
    const ColorMatrix& b = sprite::MakeColorMatrix(0, 0, 0);
    EXPECT_EQ(&a, &b);
    // Was 2 after the first call; the second call changed it through the same storage.
    EXPECT_FLOAT_EQ(a.m[0][0], 1.0f);
}

TEST(TransformColor565, IdentityKeepsEveryColour) {
    // Used with tint black and a mode that has only green bits, which is a dodge by black and
    // changes nothing.
    const ColorMatrix& id = sprite::MakeColorMatrix(0, 0, 0);
    int changed = 0;
    // A 32-bit counter, because a 16-bit one would wrap before reaching 0x10000 and loop forever.
    // Differences are counted so that a fault gives one failure, not thousands.
    for (uint32_t c = 0; c < 0x10000; ++c)
        if (sprite::TransformColor565(uint16_t(c), id, 0x0000, 0x07E0) != c) ++changed;
    EXPECT_EQ(changed, 0);
}

// The mode's green bits select dodge, its red bits the colour blend, and neither means multiply;
// green wins when both are set. Multiply: 16 * 31 / 32 = 15. Dodge: red 8 with tint 16 gives 8 *
// 32 / (32 - 16) = 16, and green 20 with tint 32 gives 20 * 64 / (64 - 32) = 40.
TEST(TransformColor565, TintBlends) {
    // A copy, so a later MakeColorMatrix call could not change it.
    const ColorMatrix id = sprite::MakeColorMatrix(0, 0, 0);
    auto c565 = [](int r, int g, int b) { return uint16_t((r << 11) | (g << 5) | b); };
    struct Case {
        const char* name;
        uint16_t color, tint, mode, want;
    } cases[] = {
        // old-format variants: tint white, mode black: multiply by 31/32 and 63/64
        {"multiply by white", 0xFFFF, 0xFFFF, 0x0000, c565(30, 62, 30)},
        {"multiply small", c565(16, 32, 8), 0xFFFF, 0x0000, c565(15, 31, 7)},
        {"multiply by half", c565(20, 40, 10), c565(16, 32, 16), 0x0000, c565(10, 20, 5)},
        {"dodge", c565(8, 20, 4), c565(16, 32, 24), 0x07E0, c565(16, 40, 16)},
        {"dodge clips", c565(20, 50, 31), c565(16, 32, 31), 0x0020, c565(31, 63, 31)},
        {"dodge wins over red", c565(8, 20, 4), c565(16, 32, 24), 0xF820, c565(16, 40, 16)},
        // grey 128 has lightness 120; pure red's hue and saturation give red
        {"colour blend", c565(16, 32, 16), 0xF800, 0xF800, 0xF800},
        {"colour blend keeps black", 0x0000, 0x07E0, 0x0800, 0x0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sprite::TransformColor565(c.color, id, c.tint, c.mode), c.want);
    }
}

// Dodge by black leaves the colour alone, so these results come from the matrix.
TEST(TransformColor565, MatrixAfterBlend) {
    auto c565 = [](int r, int g, int b) { return uint16_t((r << 11) | (g << 5) | b); };
    // Full red must arrive as 63 in green's six bits. Widening 31 to only 248 would narrow back to
    // 62, so the top value has to reach 255.
    EXPECT_EQ(sprite::TransformColor565(0xF800, sprite::MakeColorMatrix(120, 0, 0), 0, 0x07E0), c565(0, 63, 0));
    EXPECT_EQ(sprite::TransformColor565(0xFFFF, sprite::MakeColorMatrix(0, 0, -100), 0, 0x07E0), 0);
    // doubled and clipped: 8 -> widened 64, x2 = 128 -> 16; 20 -> 255 clip -> 31
    EXPECT_EQ(sprite::TransformColor565(c565(8, 20, 20), sprite::MakeColorMatrix(0, 0, 25), 0, 0x07E0),
              c565(16, 40, 31));
    // Luminance of full red: 0.3086 * 255 = 78.7, cut to 78, which gives 9, 19 and 9 in the three
    // channels.
    EXPECT_EQ(sprite::TransformColor565(0xF800, sprite::MakeColorMatrix(0, -100, 0), 0, 0x07E0),
              c565(78 >> 3, 78 >> 2, 78 >> 3));
}

// Hue, lightness and saturation run from 0 to 240, with red at 0, green at 80 and blue at 160.
// Greys have saturation 0 and are given hue 160. The way back has its own columns because rounding
// loses a step: grey 128 has lightness 120, and 120 * 255 / 240 = 127.5 is cut to 127.
TEST(ColorHls, HandComputedConversions) {
    const CColor_RGB_HLS& cv = CColor_RGB_HLS::first();
    struct Case {
        uint8_t r, g, b;
        HLS hls;
        uint8_t br, bg, bb;  // converting back
    } cases[] = {
        {255, 0, 0, {0, 120, 240}, 255, 0, 0},
        {0, 255, 0, {80, 120, 240}, 0, 255, 0},
        {0, 0, 255, {160, 120, 240}, 0, 0, 255},
        {255, 128, 0, {20, 120, 240}, 255, 128, 0},
        {255, 128, 128, {0, 180, 240}, 255, 128, 128},
        {10, 20, 30, {140, 19, 120}, 10, 20, 31},
        {128, 128, 128, {160, 120, 0}, 127, 127, 127},
        {255, 255, 255, {160, 240, 0}, 255, 255, 255},
        {0, 0, 0, {160, 0, 0}, 0, 0, 0},
        {255, 0, 255, {200, 120, 240}, 255, 0, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        const HLS got = cv.ToHLS(c.r, c.g, c.b);
        EXPECT_EQ(got.h, c.hls.h);
        EXPECT_EQ(got.l, c.hls.l);
        EXPECT_EQ(got.s, c.hls.s);
        // The packed form holds red in the lowest byte, then green, then blue.
        const HLS via_ref = cv.ToHLS(uint32_t(c.r) | (uint32_t(c.g) << 8) | (uint32_t(c.b) << 16));
        EXPECT_EQ(via_ref.h, got.h);
        uint8_t r, g, b;
        cv.ToRGB(got.h, got.l, got.s, &r, &g, &b);
        EXPECT_EQ(r, c.br);
        EXPECT_EQ(g, c.bg);
        EXPECT_EQ(b, c.bb);
        const uint32_t ref = uint32_t(c.br) | (uint32_t(c.bg) << 8) | (uint32_t(c.bb) << 16);
        EXPECT_EQ(cv.ToRGB(got.h, got.l, got.s), ref);
        // In the packed form hue is the low word and lightness the high word; saturation is passed
        // separately.
        EXPECT_EQ(cv.ToRGB(uint32_t(got.h) | (uint32_t(got.l) << 16), got.s), ref);
    }
}

TEST(ColorHls, RoundTripStaysClose) {
    // Integer rounding may move a channel by a step or two, never more.
    const CColor_RGB_HLS& cv = CColor_RGB_HLS::first();
    int worst = 0;
    // Steps of 5, 3 and 7 sample about 165,000 colours, enough to reach all hue sectors without
    // trying all 16 million.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 7) {
                const HLS x = cv.ToHLS(uint8_t(r), uint8_t(g), uint8_t(b));
                // The round trip alone would not reveal a value above the scale's end, so the
                // range is checked for each colour.
                ASSERT_LE(x.h, 240);
                ASSERT_LE(x.l, 240);
                ASSERT_LE(x.s, 240);
                uint8_t rr, gg, bb;
                cv.ToRGB(x.h, x.l, x.s, &rr, &gg, &bb);
                worst = std::max({worst, std::abs(rr - r), std::abs(gg - g), std::abs(bb - b)});
            }
    EXPECT_LE(worst, 4);
}

// Multiples of 37 give each entry its own value for the bank counts used here, so a colour taken
// from the wrong place or bank shows. Entry 512, the first of the third bank, is 18944.
std::vector<uint16_t> ramp_banks(int banks) {
    std::vector<uint16_t> pal(size_t(banks) * 256);
    for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint16_t(i * 37u);
    return pal;
}

// Uses the new format, so tints and modes stay as given. The byte buffer ends with this function,
// so the project must not keep pointers into it.
WPalProject project_of(const std::vector<std::vector<PalVariant>>& parts) {
    WPalProject pp;
    auto bytes = make_pp(true, parts);
    EXPECT_TRUE(pp.LoadMemory("fig/pal.pp", bytes.data(), bytes.size()));
    return pp;
}

// One index per part picks that part's variant. A single bad index makes MakePalette ignore all of
// them and return the base colours, still with true as the result.
TEST(MakePalette, VariantsPerPartAndFallback) {
    // Brightness -100 makes the colour factors 0, so each entry turns black.
    const PalVariant black{0, 0, -100, 0, 0, 0, 0, 255, 0};
    WPalProject pp = project_of({{kIdentity, black}, {black, kIdentity}});
    const auto base = ramp_banks(2);
    // The base colours are what the variants are applied to, so they have to be set before a
    // palette is made.
    pp.SetBase(2, base);

    struct Case {
        const char* name;
        std::vector<int> idx;
        bool part0_black, part1_black, is_base;
        const char* assertion;
    } cases[] = {
        {"identity, black", {0, 0}, false, true, false, nullptr},
        {"black, identity", {1, 1}, true, false, false, nullptr},
        {"index out of range: base colours throughout", {1, 2}, false, false, true, "part_desc[i] < m_part_desc[i]->num"},
        {"negative index", {-1, 0}, false, false, true, "part_desc[i] < m_part_desc[i]->num"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Asserts log;
        // Room for seven banks with a recognisable filling, so that a write past the project's two
        // parts is seen.
        std::vector<uint16_t> dest(7 * 256, 0x1234);
        ASSERT_TRUE(pp.MakePalette(c.idx, dest));
        for (int j = 0; j < 256; ++j) {
            // In the case {1, 2} part 0 names a valid black variant and still has to show base
            // colours, because the index of part 1 is bad.
            EXPECT_EQ(dest[size_t(j)], c.part0_black ? 0 : base[size_t(j)]);
            EXPECT_EQ(dest[size_t(256 + j)], c.part1_black ? 0 : base[size_t(256 + j)]);
        }
        EXPECT_EQ(dest[512], 0x1234) << "beyond the project's parts";
        EXPECT_EQ(Asserts::list().size(), c.assertion ? 1u : 0u);
        if (c.assertion) {
            // Raised without a message, hence nothing after the bar.
            EXPECT_EQ(Asserts::list()[0], std::string(c.assertion) + "|");
        }
    }
}

TEST(MakePalette, OldFormatVariantsMultiplyByWhite) {
    // Stored tint (10, 20, 30) with a dodge mode, but old-format files always
    // blend by multiplying with white.
    const PalVariant stored{0, 0, 0, 10, 20, 30, 0, 255, 0};
    auto bytes = make_pp(false, {{stored}});
    WPalProject pp;
    ASSERT_TRUE(pp.LoadMemory("old.pp", bytes.data(), bytes.size()));
    // White shows the difference: a dodge would leave it white, while multiplying gives 31 * 31 /
    // 32 = 30 and 63 * 63 / 64 = 62.
    std::vector<uint16_t> base(256, 0xFFFF);
    base[1] = uint16_t((16 << 11) | (32 << 5) | 8);
    pp.SetBase(1, base);
    std::vector<uint16_t> dest(256);
    ASSERT_TRUE(pp.MakePalette(std::vector<int>{0}, dest));
    EXPECT_EQ(dest[0], uint16_t((30 << 11) | (62 << 5) | 30));
    EXPECT_EQ(dest[1], uint16_t((15 << 11) | (31 << 5) | 7));
}

// The target must hold 256 colours for each part and the index list one entry for each part;
// otherwise the call returns false.
TEST(MakePalette, RefusesShortBuffers) {
    WPalProject pp = project_of({{kIdentity}, {kIdentity}, {kIdentity}});
    const auto base = ramp_banks(3);
    pp.SetBase(3, base);
    // 767 colours, one short of three banks.
    std::vector<uint16_t> small(2 * 256 + 255, 7);
    const std::vector<int> idx{0, 0, 0};
    EXPECT_FALSE(pp.MakePalette(idx, small));
    EXPECT_FALSE(pp.MakePaletteLevel(idx, small, 12));
    // The refused calls did not write up to the end of the buffer.
    EXPECT_EQ(small.back(), 7);
    std::vector<uint16_t> ok(3 * 256);
    EXPECT_FALSE(pp.MakePalette(std::vector<int>{0, 0}, ok)) << "one index per part";
    EXPECT_TRUE(pp.MakePalette(idx, ok));
}

// The product is formed before the division: 12 at level 0 is 12 * 4 / 12 = 4, where dividing
// first would give 0. Level 12 turns 12 into 16. Level -3 leaves a twelfth, so 31 becomes 2. At
// level -9 the factor is negative and the result is clipped to 0.
TEST(MakePaletteLevel, Levels) {
    auto c565 = [](int r, int g, int b) { return uint16_t((r << 11) | (g << 5) | b); };
    WPalProject pp = project_of({{kIdentity}, {kIdentity}});
    std::vector<uint16_t> base(2 * 256, 0);
    base[0] = c565(12, 24, 6);
    base[1] = 0xFFFF;
    // Small values in the second part, where the integer division cuts most.
    base[256] = c565(1, 2, 3);
    pp.SetBase(2, base);
    struct Case {
        int level;
        uint16_t c0, c1, c256;
    } cases[] = {
        // Every level scales by (level + 4) / 12, integer division, clipped per channel.
        {0, c565(4, 8, 2), c565(10, 21, 10), c565(0, 0, 1)},
        {4, c565(8, 16, 4), c565(20, 42, 20), c565(0, 1, 2)},
        {8, c565(12, 24, 6), 0xFFFF, c565(1, 2, 3)},  // as stored
        {9, c565(13, 26, 6), 0xFFFF, c565(1, 2, 3)},
        {12, c565(16, 32, 8), 0xFFFF, c565(1, 2, 4)},
        {15, c565(19, 38, 9), 0xFFFF, c565(1, 3, 4)},
        {-3, c565(1, 2, 0), c565(2, 5, 2), 0},
        {-9, 0, 0, 0},
        {20, c565(24, 48, 12), 0xFFFF, c565(2, 4, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        std::vector<uint16_t> dest(7 * 256, 0x5555);
        ASSERT_TRUE(pp.MakePaletteLevel(std::vector<int>{0, 0}, dest, c.level));
        EXPECT_EQ(dest[0], c.c0);
        EXPECT_EQ(dest[1], c.c1);
        EXPECT_EQ(dest[256], c.c256);
    }
    // an index out of range takes that part's base colours, the others stay
    Asserts log;
    std::vector<uint16_t> dest(7 * 256);
    // Unlike MakePalette, one bad index does not affect the other parts here.
    ASSERT_TRUE(pp.MakePaletteLevel(std::vector<int>{0, 5}, dest, 12));
    EXPECT_EQ(dest[0], c565(16, 32, 8));
    // The part with the bad index is still scaled by the level: 3 * 16 / 12 = 4.
    EXPECT_EQ(dest[256], c565(1, 2, 4));
    EXPECT_EQ(Asserts::list().size(), 1u);
}

// The base has 256 colours per part, whatever number of banks is given: a part without a bank is
// black, and surplus banks are dropped.
TEST(SetBase, FewerBanksThanParts) {
    WPalProject pp = project_of({{kIdentity}, {kIdentity}, {kIdentity}});
    const auto base = ramp_banks(2);
    pp.SetBase(2, base);
    ASSERT_EQ(pp.base().size(), 3u * 256);
    EXPECT_EQ(pp.base()[511], base[511]);
    EXPECT_EQ(pp.base()[512], 0) << "the third part has no bank";
    const auto more = ramp_banks(5);
    pp.SetBase(5, more);
    // The last colour of the third part, now filled from the third of five banks.
    EXPECT_EQ(pp.base()[767], more[767]);
    // A bank count beyond the colours handed over takes only what is there.
    pp.SetBase(7, std::span<const uint16_t>(more.data(), 2 * 256 + 100));
    EXPECT_EQ(pp.base()[511], more[511]);
    EXPECT_EQ(pp.base()[512], 0);
}

// The crash-log line that names a project with more parts than its sprite
// has banks, silenced while the scripts track bad files.
TEST(SetBase, ReportsMissingBanksUnlessTrackingBadFiles) {
    // Static, so the lambdas below can use both variables without capturing them.
    static std::vector<std::string> lines;
    static bool tracking;
    struct Case {
        int banks;
        bool tracking;
        const char* line;  // null: none
    } cases[] = {
        {2, false, "filename:fig/pal.pp pal.pp part num is:3 zgp part num is:2 "},
        {0, false, "filename:fig/pal.pp pal.pp part num is:3 zgp part num is:0 "},
        {2, true, nullptr},
        {3, false, nullptr},
        {4, false, nullptr},
    };
    // The hooks are shared by the whole program. They are put back at the end, and the checks
    // between use EXPECT, which does not leave the test early.
    const sprite::resource_hooks saved = sprite::hooks();
    sprite::resource_hooks h;
    h.trace = [](const char*, int, const char* text) { lines.push_back(text); };
    h.bad_file_tracking = [] { return tracking; };
    sprite::set_resource_hooks(h);
    WPalProject pp = project_of({{kIdentity}, {kIdentity}, {kIdentity}});
    // As many banks as the largest case claims, so the claimed number alone decides whether a line
    // is written.
    const auto banks = ramp_banks(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.banks << (c.tracking ? " tracking" : ""));
        // Cleared for each case, so a line left by the one before cannot count.
        lines.clear();
        tracking = c.tracking;
        pp.SetBase(c.banks, banks);
        if (c.line) {
            // Exactly one line, with the path given at loading, the part count and the bank count.
            // Having more banks than parts is not reported.
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    sprite::set_resource_hooks(saved);
}

}  // namespace
