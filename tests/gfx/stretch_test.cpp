// Nearest-neighbour and bilinear stretches and the two greys.
#include <gtest/gtest.h>

#include <memory>

#include "engine/gfx/gxstretch.h"
#include "tests/gfx/gfx_support.h"

using namespace gfx;
using gfx_test::px;

TEST(Stretch, DoublingRepeatsEachPixelAsABlock) {
    WBitmap src(4, 4);
    gfx_test::paint(src, [](int x, int y) { return 1 + x + 4 * y; });
    std::unique_ptr<WBitmap> big(StretchBitmap(src, 8, 8));
    // Output pixel (5, 3) comes from source pixel (2, 1), whose value is 1 + 2 + 4 = 7.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(px(*big, x, y), 1 + x / 2 + 4 * (y / 2)) << x << "," << y;
    std::unique_ptr<WBitmap> small(StretchBitmap(src, 2, 3));
    EXPECT_EQ(px(*small, 1, 2), 1 + 2 + 4 * 2);  // (1 * 4) / 2, (2 * 4) / 3
}

TEST(Stretch, RowsAndColumnsOutsideTheSource) {
    WBitmap src(4, 4);
    gfx_test::paint(src, [](int x, int y) { return 1 + x + 4 * y; });
    src.bmp()->y = 3;  // rows from 3 on: only row 3 exists
    std::unique_ptr<WBitmap> out(StretchBitmap(src, 4, 8));
    for (int i = 0; i < 8; ++i) {
        // Rows 0 and 1 of the output land on source row 3 (value 14 in column 1); from i = 2 on, r
        // is 4 or more and the filler 0x07C3 is expected.
        const int r = 3 + i * 4 / 8;
        EXPECT_EQ(px(*out, 1, i), r < 4 ? 1 + 1 + 4 * r : 0x07C3) << i;
    }
    src.bmp()->y = 0;
    src.bmp()->x = 2;
    // Output column 1 reads source column 2 + 1 = 3. A missing column gives 0, unlike a missing
    // row.
    std::unique_ptr<WBitmap> cols(StretchBitmap(src, 4, 4));
    EXPECT_EQ(px(*cols, 1, 0), 1 + 3);
    EXPECT_EQ(px(*cols, 2, 0), 0);  // source column 4 is outside
}

TEST(Stretch, AlphaFollowsColour) {
    WAlphaBitmap src;
    src.Create(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            src.Row(y)[x] = uint16_t(100 + x + 2 * y);
            src.AlphaRow(y)[x] = uint8_t(10 + x + 2 * y);
        }
    // The offset is set through alpha() alone, yet colour must move with it: output (3, 0) reads
    // source (1, 1), colour 100 + 1 + 2 and alpha 10 + 1 + 2.
    src.alpha()->y = 1;
    std::unique_ptr<WAlphaBitmap> out(StretchAlphaBitmap(src, 4, 4));
    EXPECT_EQ(px(*out, 3, 0), 103);
    EXPECT_EQ(out->AlphaRow(0)[3], 13);
    EXPECT_EQ(px(*out, 0, 2), 0x07C3);  // row 2 of the source does not exist
    EXPECT_EQ(out->AlphaRow(2)[0], 0);
}

TEST(Stretch, IntoAnExistingBitmap) {
    WBitmap src(4, 4);
    gfx_test::paint(src, [](int x, int y) { return 1 + x + 4 * y; });
    src.bmp()->x = 1;
    src.bmp()->y = 2;
    WBitmap dst(3, 3);
    StretchInto(dst, src, 0, 0);  // region 0 x 0: pixel (sx, sy) everywhere
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(px(dst, x, y), 1 + 1 + 4 * 2);
    // Each output step now covers 6 / 3 = 2 source pixels: column 2 reads 1 + 4 = 5 and row 1
    // reads 2 + 2 = 4, both outside. Here a missing row gives 0, not the 0x07C3 of StretchBitmap.
    StretchInto(dst, src, 6, 6);  // reaches past the source: black
    EXPECT_EQ(px(dst, 0, 0), 1 + 1 + 4 * 2);
    EXPECT_EQ(px(dst, 2, 0), 0);
    EXPECT_EQ(px(dst, 0, 1), 0);
}

TEST(Stretch, BilinearRedToBlue) {
    WAlphaBitmap src;
    src.Create(2, 1);
    src.Row(0)[0] = 0xF800;
    src.Row(0)[1] = 0x001F;
    // The expected mix fits sampling at pixel centres, (i + 0.5) * 2 / 4 - 0.5, which gives -0.25,
    // 0.25, 0.75 and 1.25.
    std::unique_ptr<WBitmap> out(StretchBilinear(src, 4, 1));
    // Outer samples fall on clamped edges; inner ones mix 3:1 and 1:3
    // (31 * 192 / 256 = 23, 31 * 64 / 256 = 7).
    const uint16_t want[4] = {0xF800, uint16_t((23 << 11) | 7), uint16_t((7 << 11) | 23), 0x001F};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px(*out, i, 0), want[i]) << i;
}

TEST(Stretch, BilinearKeepsAFlatPictureAndHandlesEmptySizes) {
    WAlphaBitmap src;
    src.Create(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) src.Row(y)[x] = 0x8410;
    // Enlarged, shrunk and unchanged sizes: a flat colour survives only if the weights of each
    // sample add up to the whole, with nothing lost to rounding.
    for (auto [w, h] : {std::pair{13, 7}, std::pair{2, 1}, std::pair{5, 3}}) {
        std::unique_ptr<WBitmap> out(StretchBilinear(src, w, h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(px(*out, x, y), 0x8410) << w << "x" << h;
    }
    // An empty size still has to return a bitmap object, since its width is read through the
    // pointer.
    std::unique_ptr<WBitmap> none(StretchBilinear(src, 0, 4));
    EXPECT_EQ(none->GetW(), 0);
}

// The grey level goes into green as it is and into five-bit red and blue halved: level 7 is stored
// as 3, 7, 3. The colour key must come through unchanged.
TEST(Grey, BothGreysOnTheirTable) {
    struct Case {
        uint16_t in, half, full;
    } cases[] = {
        {0xFFFF, uint16_t((15 << 11) | (31 << 5) | 15), uint16_t((31 << 11) | (62 << 5) | 31)},
        {kColorKey, kColorKey, kColorKey},
        {0x0000, 0x0000, 0x0000},
        // red 31: half ((31 * 16) >> 6 = 7), full ((38 * 31) >> 6 = 18)
        {0xF800, uint16_t((3 << 11) | (7 << 5) | 3), uint16_t((9 << 11) | (18 << 5) | 9)},
        // green 63: (63 * 16) >> 6 = 15; (37 * 63) >> 6 = 36
        {0x07E0, uint16_t((7 << 11) | (15 << 5) | 7), uint16_t((18 << 11) | (36 << 5) | 18)},
    };
    const int n = int(std::size(cases));
    WBitmap b(n, 1);
    for (int i = 0; i < n; ++i) b.Row(0)[i] = cases[i].in;
    // The full grey copy has to be made first, because GreyBitmap then overwrites b.
    std::unique_ptr<WBitmap> full(MakeGreyBitmap(b));
    GreyBitmap(b.bmp(), n, 1);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(px(b, i, 0), cases[i].half) << i;
        EXPECT_EQ(px(*full, i, 0), cases[i].full) << i;
    }
}

TEST(Grey, InPlaceStaysInsideTheGivenArea) {
    WBitmap b(4, 2);
    b.Create(4, 2, 0xFFFF);
    // Only pixels (0, 0) and (1, 0) are in the area; the checks take its last pixel and the first
    // ones beyond its right and lower edges.
    GreyBitmap(b.bmp(), 2, 1);
    EXPECT_NE(px(b, 1, 0), 0xFFFF);
    EXPECT_EQ(px(b, 2, 0), 0xFFFF);
    EXPECT_EQ(px(b, 0, 1), 0xFFFF);
    GreyBitmap(b.bmp(), 100, 100);  // clipped to the picture
    EXPECT_NE(px(b, 3, 1), 0xFFFF);
}
