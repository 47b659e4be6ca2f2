// Blit2DC on a real window: the presented pixels read back equal the canvas.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <vector>

#include "engine/gfx/geometry.h"
#include "engine/gfx/gxcanvas.h"
#include "platform/present.h"
#include "platform/window.h"
#include "tests/support/timer_recorder.h"
#include "tests/support/xserver.h"

// Last: its macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace gfx;

namespace {

// The windows of this program live on a display of its own (its pixels are
// read back from the server, where another program's window could cover them).
struct OwnDisplay : testing::Environment {
    void SetUp() override {
        std::string why;
        if (!vell_test::ensure_display(&why)) std::fprintf(stderr, "no private display: %s\n", why.c_str());
    }
};
[[maybe_unused]] testing::Environment* const g_own_display = testing::AddGlobalTestEnvironment(new OwnDisplay);

struct TestWindow {
    platform::NativeWindow* win = nullptr;
    platform::PresentContext* dc = nullptr;
    TestWindow(int w, int h) {
        win = platform::present_window_create("present test", w, h);
        if (win) dc = platform::present_context_create(win);
    }
    ~TestWindow() {
        platform::present_context_destroy(dc);
        platform::present_window_destroy(win);
    }
};

// SDL widens 565 with its own table; truncating gives back every value.
uint16_t truncate565(uint32_t rgb) { return rgb565(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The window's own pixels as the X server has them (another connection).
std::vector<uint32_t> window_pixels(platform::NativeWindow* win, int w, int h) {
    std::vector<uint32_t> out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    XImage* img = XGetImage(d, Window(platform::native_window_id(win)), 0, 0, unsigned(w), unsigned(h), AllPlanes,
                            ZPixmap);
    if (img) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.push_back(uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF);
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return out;
}

}  // namespace

TEST(Present, WideningRepeatsTheTopBitsOfEachChannel) {
    const struct {
        uint16_t in;
        uint32_t out;
    } cases[] = {{0x0000, 0x000000}, {0xFFFF, 0xFFFFFF}, {0xF800, 0xFF0000}, {0x07E0, 0x00FF00},
                 {0x001F, 0x0000FF}, {0x8410, 0x848284}, {0x0821, 0x080408}, {0xF81F, 0xFF00FF}};
    for (const auto& c : cases) {
        uint32_t got = 0;
        platform::rgb565_to_xrgb8888(&c.in, &got, 1);
        EXPECT_EQ(got, c.out) << std::hex << c.in;
    }
    // Runs of every length around the vector width convert each pixel as
    // one alone does, and write nothing past their end.
    std::vector<uint16_t> src(40);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint16_t(i * 4099 + 17);
    for (int n = 0; n <= 33; ++n) {
        std::vector<uint32_t> run(size_t(n) + 1, 0xDEADBEEF);
        platform::rgb565_to_xrgb8888(src.data() + 1, run.data(), n);
        for (int i = 0; i < n; ++i) {
            uint32_t one = 0;
            platform::rgb565_to_xrgb8888(&src[size_t(i) + 1], &one, 1);
            ASSERT_EQ(run[size_t(i)], one) << "length " << n << " pixel " << i;
        }
        EXPECT_EQ(run[size_t(n)], 0xDEADBEEFu) << "length " << n;
    }
}

// On the local X server the frame goes through shared memory, and the
// window itself (not only our copy of it) shows every 565 value.
TEST(Present, TheWindowShowsEveryValueThroughSharedMemory) {
    if (!platform::display_available()) GTEST_SKIP() << "no display";
    const int w = 256, h = 256;
    TestWindow win(w, h);
    ASSERT_NE(win.dc, nullptr);
    EXPECT_TRUE(platform::present_uses_shared_memory(win.dc));
    WCanvas canvas(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas.Row(y)[x] = uint16_t(y * 256 + x);
    ASSERT_EQ(canvas.Blit2DC(win.dc, 0, 0), 0);
    // Our read-back waits until the server has the picture.
    uint32_t corner = 0;
    ASSERT_TRUE(platform::present_read_back(win.dc, 0, 0, 1, 1, &corner));
    const std::vector<uint32_t> shown = window_pixels(win.win, w, h);
    ASSERT_EQ(shown.size(), size_t(w) * h);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (truncate565(shown[size_t(y) * w + size_t(x)]) != canvas.Row(y)[x]) ++wrong;
    EXPECT_EQ(wrong, 0);
    // A part presented later replaces just that part.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) canvas.Row(y)[x] = 0xF800;
    ASSERT_EQ(platform::present_rgb565(win.dc, 100, 50, 16, 16, 0, canvas.Row(0), canvas.bmp()->pitch / 2), 16);
    ASSERT_TRUE(platform::present_read_back(win.dc, 0, 0, 1, 1, &corner));
    const std::vector<uint32_t> after = window_pixels(win.win, w, h);
    ASSERT_EQ(after.size(), size_t(w) * h);
    EXPECT_EQ(after[size_t(50) * w + 100], 0xFF0000u);
    EXPECT_EQ(after[size_t(65) * w + 115], 0xFF0000u);
    EXPECT_EQ(after[size_t(66) * w + 116], shown[size_t(66) * w + 116]);
    EXPECT_EQ(after[size_t(49) * w + 100], shown[size_t(49) * w + 100]);
}

// Both ways of presenting: shared memory and, where that is not there (or
// asked for), the texture.
TEST(Present, ReadBackEqualsTheCanvas) {
    if (!platform::display_available()) GTEST_SKIP() << "no display";
    for (const bool texture : {false, true}) {
        SCOPED_TRACE(texture ? "texture" : "shared memory");
        if (texture) setenv("VELL_PRESENT", "texture", 1);
        const int w = 160, h = 120;
        TestWindow win(w, h);
        unsetenv("VELL_PRESENT");
        ASSERT_NE(win.dc, nullptr);
        EXPECT_EQ(platform::present_uses_shared_memory(win.dc), !texture);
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
}

TEST(Present, RingOriginPresentsFourParts) {
    if (!platform::display_available()) GTEST_SKIP() << "no display";
    const int w = 64, h = 48;
    TestWindow win(w, h);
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
    TestWindow win(64, 32);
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
