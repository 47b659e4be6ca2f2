// Blit2DC on a real window: the presented pixels read back equal the canvas.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/gfx/geometry.h"
#include "engine/gfx/gxcanvas.h"
#include "platform/present.h"
#include "tests/support/timer_recorder.h"

using namespace gfx;

namespace {

struct Window {
    platform::NativeWindow* win = nullptr;
    platform::PresentContext* dc = nullptr;
    Window(int w, int h) {
        win = platform::present_window_create("present test", w, h);
        if (win) dc = platform::present_context_create(win);
    }
    ~Window() {
        platform::present_context_destroy(dc);
        platform::present_window_destroy(win);
    }
};

// SDL widens 565 with its own table; truncating gives back every value.
uint16_t truncate565(uint32_t rgb) { return rgb565(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace

TEST(Present, ReadBackEqualsTheCanvas) {
    if (!platform::display_available()) GTEST_SKIP() << "no display";
    const int w = 160, h = 120;
    Window win(w, h);
    ASSERT_NE(win.dc, nullptr);
    WCanvas canvas(w, h);
    canvas.BeginRender();
    WBox box(40, 30, 0xF800);
    WLine line(100, 0x07E0);
    canvas.SetDrawPos(10, 10);
    canvas.Draw(&box, 0);
    canvas.SetDrawPos(5, 100);
    canvas.Draw(&line, 0);
    canvas.Clear(0x001F);
    PresentCanvas(&canvas, win.dc, false);
    // Every 565 value must survive: a gradient over the whole range.
    for (int y = 60; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas.Row(y)[x] = uint16_t((x * 409 + y * 1031) & 0xFFFF);
    ASSERT_EQ(canvas.Blit2DC(win.dc, 0, 0), 0);
    std::vector<uint32_t> back(size_t(w) * h);
    ASSERT_TRUE(platform::present_read_back(win.dc, 0, 0, w, h, back.data()));
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (truncate565(back[size_t(y) * w + size_t(x)]) != canvas.Row(y)[x]) ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(canvas.Row(20)[20], 0xF800);
    EXPECT_EQ(canvas.Row(0)[0], 0x001F);
}

TEST(Present, RingOriginPresentsFourParts) {
    if (!platform::display_available()) GTEST_SKIP() << "no display";
    const int w = 64, h = 48;
    Window win(w, h);
    ASSERT_NE(win.dc, nullptr);
    WCanvas canvas(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas.Row(y)[x] = uint16_t(x | (y << 8));
    canvas.canvas().x0 = 10;
    canvas.canvas().y0 = 5;
    ASSERT_EQ(canvas.Blit2DC(win.dc, 0, 0), 0);
    std::vector<uint32_t> back(size_t(w) * h);
    ASSERT_TRUE(platform::present_read_back(win.dc, 0, 0, w, h, back.data()));
    // The window shows the buffer rolled by the view origin.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = (x + 10) % w, sy = (y + 5) % h;
            ASSERT_EQ(truncate565(back[size_t(y) * w + size_t(x)]), canvas.Row(sy)[sx]) << x << "," << y;
        }
}

TEST(Present, CanvasWithoutPicturePresentsNothing) {
    WAlphaCanvas canvas(0, 0);  // no buffer could be made
    EXPECT_FALSE(canvas.IsValid());
    EXPECT_EQ(canvas.Blit2DC(nullptr, 0, 0), 0);
    canvas.BeginRender();
    WBox box(2, 2, 1);
    EXPECT_EQ(canvas.Draw(&box, 0), 0);  // culled: nothing visible
    canvas.Render();
}

// A presented frame times its two halves, each added to the per-second
// table; a skipped frame times nothing.
TEST(Present, RenderAndBlitAreTimedSections) {
    if (!platform::display_available()) GTEST_SKIP() << "no display";
    Window win(64, 32);
    ASSERT_NE(win.dc, nullptr);
    WCanvas canvas(64, 32);
    vell_test::timer_recorder timers;
    canvas.BeginRender();
    PresentCanvas(&canvas, win.dc, true);
    EXPECT_TRUE(timers.stopped().empty());
    canvas.BeginRender();
    PresentCanvas(&canvas, win.dc, false);
    ASSERT_EQ(timers.stopped().size(), 2u);
    EXPECT_EQ(timers.stopped()[0], (vell_test::stopped_timer{"Render()", 20, true, 0, 0}));
    EXPECT_EQ(timers.stopped()[1], (vell_test::stopped_timer{"Blit2DC()", 20, true, 0, 0}));
}
