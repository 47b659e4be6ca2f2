// Cover masks: clipping, the cover test and drawing of occluding pixels.
#include <gtest/gtest.h>

#include <random>

#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/gxmask.h"
#include "tests/gfx/gfx_support.h"

using sprite::WMask;

namespace {

// Two bits per pixel, four pixels to a byte, each row padded to whole bytes: 45 pixels take 12
// bytes. About a third of the bytes are forced to 255, four pixels of value 3, so that solid runs
// occur among mixed bytes.
std::vector<uint8_t> coverage(int w, int h, std::mt19937& rng) {
    std::vector<uint8_t> c(size_t((w + 3) / 4) * size_t(h));
    for (auto& b : c) b = rng() % 3 == 0 ? 255 : uint8_t(rng());
    return c;
}

// Pixel 0 of a byte sits in the lowest two bits. Column 5 with value 2 goes to byte 1, shifted by
// 2, and sets 8 there. The old bits are cleared first; v must be 0 to 3 or it spills into the next
// pixel.
void set_px(std::vector<uint8_t>& c, int w, int r, int col, int v) {
    uint8_t& b = c[size_t(r * ((w + 3) / 4) + col / 4)];
    b = uint8_t((b & ~(3 << (2 * (col % 4)))) | (v << (2 * (col % 4))));
}

}  // namespace

// The mask covers x 100 to 140 and y 50 to 80. In the first case the clip ends at x 110 and begins
// at y 60, which leaves 10 x 20 pixels starting 10 rows down. The mask's own x and y become the
// negated block position of that corner, -100 and -60.
TEST(Mask, ClipLimitsTheDrawnPart) {
    gfx::WBitmap block(640, 480);
    std::vector<uint8_t> cov(10 * 30, 0);
    WMask m;
    m.Set(block, 100, 50, 40, 30, cov.data());
    struct Case {
        int x, y, w, h;
        int cx, cy, dw, dh, ox, oy;
    };
    const Case cases[] = {
        {90, 60, 20, 100, 0, 10, 10, 20, -100, -60},
        {0, 0, 640, 480, 0, 0, 40, 30, -100, -50},
        {120, 55, 5, 5, 20, 5, 5, 5, -120, -55},
        {300, 300, 10, 10, 0, 0, 0, 0, -100, -50},  // no overlap: nothing drawn
        {140, 50, 10, 10, 0, 0, 0, 0, -100, -50},   // touching the right edge only
    };
    for (const Case& c : cases) {
        // Each call starts again from the whole mask: the second case gets the full 40 x 30 back
        // after the first had cut it down.
        m.Clip(c.x, c.y, c.w, c.h);
        const auto* d = m.mask();
        EXPECT_EQ(d->clip_x, c.cx);
        EXPECT_EQ(d->clip_y, c.cy);
        EXPECT_EQ(m.GetW(), c.dw);
        EXPECT_EQ(m.GetH(), c.dh);
        EXPECT_EQ(d->x, c.ox);
        EXPECT_EQ(d->y, c.oy);
    }
    // A mask that draws nothing is culled by the canvas.
    gfx::WCanvas canvas(64, 64);
    canvas.BeginRender();
    // The last case left the mask empty. Drawing it is no error; it just queues nothing.
    EXPECT_EQ(canvas.Draw(&m, 0), gfx::kOk);
    EXPECT_TRUE(canvas.commands().empty());
    EXPECT_EQ(m.GetBlitter(3), nullptr);
    EXPECT_EQ(m.GetBlitter(0), m.GetBlitter(12));
    canvas.DropFrame();
}

// Value 1 means not covered, while 0 and 2 mean covered. A point left or right of the mask takes
// the answer of a pixel near that end of its row; above the mask is covered, below it is not.
TEST(Mask, CoveredAroundTheMask) {
    gfx::WBitmap block(640, 480);
    const int w = 640, h = 4;
    // Zero counts as covered, so only the pixels set to 1 below can give a false answer.
    std::vector<uint8_t> cov(size_t(w / 4 * h), 0);
    set_px(cov, w, 1, 0, 1);    // row 1 starts in front
    set_px(cov, w, 2, 636, 1);  // the last byte's lowest pixel
    set_px(cov, w, 2, 639, 0);
    set_px(cov, w, 3, 639, 1);
    set_px(cov, w, 0, 5, 2);
    WMask m;
    m.Set(block, 0, 100, w, h, cov.data());
    struct Case {
        int x, y;
        bool covered;
    };
    const Case cases[] = {
        {10, 50, true},     // above
        {10, 104, false},   // below
        {-5, 101, false},   // left: pixel 0 of the row (1)
        {-5, 100, true},
        {700, 102, false},  // right of it: pixel 636 (1), not 639
        {700, 103, true},   // pixel 639 is 1 but 636 is 0
        {5, 100, true},     // value 2 counts as behind
        {0, 101, false},
    };
    // Covered takes y before x.
    for (const Case& c : cases) EXPECT_EQ(m.Covered(c.y, c.x), c.covered) << c.x << "," << c.y;
    WMask empty;
    gfx_test::AssertLog log;
    // A mask without a coverage buffer raises an assertion and answers false.
    EXPECT_FALSE(empty.Covered(0, 0));
    EXPECT_TRUE(log.saw("data->buffer"));
}

// Compares each destination pixel with a slow pixel-by-pixel model while the clip start and the
// destination column vary.
TEST(Mask, DrawsOnlyOccludingPixelsAtEveryAlignment) {
    std::mt19937 rng(3);
    gfx::WBitmap block(200, 120);
    gfx_test::paint(block, [&](int, int) { return rng(); });
    // A width that is no multiple of four leaves the last byte of each row partly used.
    const int mw = 45, mh = 21;
    auto cov = coverage(mw, mh, rng);
    WMask m;
    m.Set(block, 37, 20, mw, mh, cov.data());
    gfx_test::AssertLog log;
    // The clip starts at mask columns 0, 0, 0, 2, 5, 8 and 11, which covers all four positions
    // within a byte. The inner loop pushes the drawn part over the left and the right edge of the
    // 48-pixel target.
    for (int cx = 30; cx < 50; cx += 3) {
        for (int dx = -12; dx < 40; dx += 5) {
            m.Clip(cx, 22, 31, 30);
            const auto* d = m.mask();
            gfx::WBitmap dst(48, 32);
            gfx_test::paint(dst, [](int x, int y) { return 0x1000 + x + 64 * y; });
            // With cx 39 the drawn part begins at block column 39 and d->x is -39. For dx 3 the
            // target's x is -36, and 39 - 36 = 3.
            dst.bmp()->x = dx + d->x;  // the drawn part's left column lands on dx
            dst.bmp()->y = 3 + d->y;
            sprite::_draw_mask_rq(dst.bmp(), d);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 48; ++x) {
                    const int i = x - dx, j = y - 3;
                    uint16_t want = uint16_t(0x1000 + x + 64 * y);
                    // Only value 3 copies the block's pixel. Elsewhere the background pattern must
                    // survive, and it differs at each position, so a shifted write shows.
                    if (i >= 0 && j >= 0 && i < d->draw_w && j < d->draw_h &&
                        sprite::coverage_at(cov.data(), mw, d->clip_y + j, d->clip_x + i) == 3)
                        want = block.Row(20 + d->clip_y + j)[37 + d->clip_x + i];
                    ASSERT_EQ(dst.Row(y)[x], want) << cx << " " << dx << " at " << x << "," << y;
                }
        }
    }
    EXPECT_FALSE(log.saw("s - ss == endj - startj"));
}

TEST(Mask, StaysInsideTheBlock) {
    // A mask reaching past the block's right and bottom edges copies only block pixels.
    gfx::WBitmap block(50, 40);
    // Starts at 1, so no block pixel equals the black of the target.
    gfx_test::paint(block, [](int x, int y) { return 1 + x + 50 * y; });
    std::vector<uint8_t> cov(size_t(8 * 20), 255);
    WMask m;
    // Reaches to x 72 and y 50 in a block of 50 x 40, so only 10 x 10 pixels have a source.
    m.Set(block, 40, 30, 32, 20, cov.data());
    gfx::WBitmap dst(64, 64);
    gfx_test::paint(dst, [](int, int) { return 0; });
    dst.bmp()->x = m.mask()->x;
    dst.bmp()->y = m.mask()->y;
    sprite::_draw_mask_rq(dst.bmp(), m.mask());
    // Column 9 comes from the block's last column, 49. Column 10 and row 10 would need pixels
    // outside the block and stay black.
    EXPECT_EQ(dst.Row(0)[9], block.Row(30)[49]);
    EXPECT_EQ(dst.Row(0)[10], 0);
    EXPECT_EQ(dst.Row(10)[0], 0);
}

// 32767 is the largest size taken. Kept in 16 bits, 32768 would turn negative and 70000 would
// become a believable 4464.
TEST(Mask, SizesBeyondSixteenBitsAreRefused) {
    // The drawn part is kept in 16 bits: a wider or higher mask would wrap
    // and GetW would lie, so Set refuses it and the mask stays empty.
    gfx::WBitmap block(640, 2);
    gfx_test::paint(block, [](int x, int y) { return 1 + x + 640 * y; });
    struct Case {
        int w, h;
        bool taken;
    } cases[] = {{32767, 2, true}, {32768, 2, false}, {70000, 2, false}, {2, 32768, false}, {-1, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        std::vector<uint8_t> cov(size_t((std::max(c.w, 0) + 3) / 4) * size_t(std::max(c.h, 0)), 255);
        gfx_test::AssertLog log;
        WMask m;
        EXPECT_EQ(m.Set(block, 100, 0, c.w, c.h, cov.data()), c.taken);
        EXPECT_EQ(m.GetW(), c.taken ? c.w : 0);
        EXPECT_EQ(m.GetH(), c.taken ? c.h : 0);
        // A refusal is reported by an assertion, and an accepted size raises none.
        EXPECT_EQ(gfx_test::AssertLog::entries().empty(), c.taken);
        if (c.taken) continue;
        // For a width of 70000 this clip would leave 30000 columns, a number that fits 16 bits
        // again. The refused mask must still give 0.
        m.Clip(40100, 0, 30000, 2);
        EXPECT_EQ(m.GetW(), 0);
        gfx::WBitmap dst(64, 2);
        gfx_test::paint(dst, [](int, int) { return 0; });
        sprite::_draw_mask_rq(dst.bmp(), m.mask());
        for (int x = 0; x < 64; ++x) ASSERT_EQ(dst.Row(0)[x], 0) << x;
    }
}
