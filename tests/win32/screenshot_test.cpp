// Screenshots: numbered files in "screen", the window's pixels (software
// canvas, on a real window under the test X server) and the renderer's frame
// (OpenGL canvas, a stand-in renderer) read back from the JPEG and compared
// with what was shown; every name taken and failed read-backs reported.
#include "engine/win32/screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/win32/GameApp.h"
#include "platform/jpeg.h"
#include "platform/present.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_told;
bool g_gl = false;
platform::PresentContext* g_dc = nullptr;

// Big blocks of plain colour, so JPEG's loss stays small inside them.
uint16_t block_colour(int x, int y) {
    static const uint16_t colours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0xFFE0, 0x07FF, 0x8410};
    return colours[((x / 16) + 3 * (y / 16)) % 8];
}
void rgb_of(uint16_t c, int* r, int* g, int* b) {
    *r = ((c >> 11) & 31) * 255 / 31;
    *g = ((c >> 5) & 63) * 255 / 63;
    *b = (c & 31) * 255 / 31;
}

struct decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};
decoded read_jpeg(const std::string& path) {
    decoded d;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    platform::JpegDecoder dec;
    if (!dec.open(bytes.data(), bytes.size())) return d;
    d.w = dec.width();
    d.h = dec.height();
    d.rgb.resize(size_t(d.w) * size_t(d.h) * 3);
    if (!dec.read_rgb24(d.rgb.data(), size_t(d.w) * 3)) d.rgb.clear();
    return d;
}

// Mean difference per channel against block_colour, away from block edges
// (where JPEG rings), for the picture's pixel (x, y) showing canvas (x + ox, y + oy).
double block_error(const decoded& d, int ox, int oy) {
    double sum = 0;
    long n = 0;
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) {
            const int cx = x + ox, cy = y + oy;
            if (cx % 16 < 3 || cx % 16 > 12 || cy % 16 < 3 || cy % 16 > 12) continue;
            int r, g, b;
            rgb_of(block_colour(cx, cy), &r, &g, &b);
            const uint8_t* p = &d.rgb[(size_t(y) * size_t(d.w) + size_t(x)) * 3];
            sum += std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b);
            n += 3;
        }
    return n ? sum / double(n) : 1e9;
}

// A renderer whose frame is a left/right split: bottom half red, top half blue
// (rows delivered from the bottom up, as glReadPixels gives them).
class frame_renderer final : public gfx::RendererCalls {
public:
    bool fail = false;
    int gl_regist_font(int, int, int, int) override { return 0; }
    int gl_mesh_creategrid(int, int, int, int, bool) override { return 0; }
    int gl_mesh_setaction(int, const char*, int) override { return 0; }
    int gl_mesh_isend(int) override { return 0; }
    int gl_mesh_delete(int) override { return 0; }
    int gl_get_screen_pixels(int& w, int& h, unsigned char*& rgb) override {
        if (fail) return -1;
        w = 64;
        h = 48;
        rgb = new unsigned char[size_t(w) * size_t(h) * 3];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = rgb + (size_t(y) * size_t(w) + size_t(x)) * 3;
                const bool bottom = y < h / 2;  // row 0 is the bottom row
                p[0] = bottom ? 255 : 0;
                p[1] = 0;
                p[2] = bottom ? 0 : 255;
            }
        return 0;
    }
};

class Screenshot : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        fs::current_path(scratch_.path());
        g_told.clear();
        g_gl = false;
        screenshot_hooks h;
        h.opengl_canvas = [] { return g_gl; };
        h.window_dc = [](HWND) { return g_dc; };
        h.script_print_screen = [](const char* name) { g_told.push_back(name); };
        h.console = [](const char*) {};
        set_screenshot_hooks(h);
    }
    void TearDown() override {
        set_screenshot_hooks({});
        gfx::set_renderer_calls(nullptr);
        fs::current_path(old_);
    }
    static void touch(const std::string& p) { std::ofstream(p) << "old"; }
    fs::path old_;
    vell_test::ScratchDir scratch_;
};

TEST_F(Screenshot, TakesTheFirstFreeNumber) {
    std::string name;
    ASSERT_TRUE(next_screenshot_name(&name));
    EXPECT_EQ(name, "screen/vell_0000.jpg");
    fs::create_directory("screen");
    touch("screen/vell_0000.jpg");
    touch("screen/vell_0002.jpg");
    ASSERT_TRUE(next_screenshot_name(&name));
    EXPECT_EQ(name, "screen/vell_0001.jpg");
}

TEST_F(Screenshot, AllNamesTakenOverwritesNothingAndTellsNobody) {
    fs::create_directory("screen");
    char buf[32];
    for (int i = 0; i <= 9999; ++i) {
        std::snprintf(buf, sizeof buf, "screen/vell_%04d.jpg", i);
        std::ofstream(buf).put('x');
    }
    g_gl = true;
    frame_renderer r;
    gfx::set_renderer_calls(&r);
    std::string name;
    EXPECT_FALSE(next_screenshot_name(&name));
    EXPECT_FALSE(save_screenshot(nullptr));
    EXPECT_EQ(fs::file_size("screen/vell_9999.jpg"), 1u);
    EXPECT_TRUE(g_told.empty());
}

TEST_F(Screenshot, OpenGlFrameIsSavedUprightAndWholeWhateverTheRectangle) {
    g_gl = true;
    frame_renderer r;
    gfx::set_renderer_calls(&r);
    const platform::Rect part{10, 10, 20, 20};
    std::string written;
    ASSERT_TRUE(save_screenshot(&part, &written));
    EXPECT_EQ(written, "screen/vell_0000.jpg");
    EXPECT_EQ(g_told, std::vector<std::string>{"screen/vell_0000.jpg"});
    const decoded d = read_jpeg(written);
    ASSERT_EQ(d.w, 64);
    ASSERT_EQ(d.h, 48);
    // Upright: the file's top row is the frame's top (blue), its bottom red.
    const uint8_t* top = &d.rgb[(size_t(4) * 64 + 32) * 3];
    const uint8_t* bottom = &d.rgb[(size_t(44) * 64 + 32) * 3];
    EXPECT_LT(top[0], 40);
    EXPECT_GT(top[2], 215);
    EXPECT_GT(bottom[0], 215);
    EXPECT_LT(bottom[2], 40);

    // The next one is numbered after it.
    ASSERT_TRUE(save_screenshot(nullptr, &written));
    EXPECT_EQ(written, "screen/vell_0001.jpg");
}

TEST_F(Screenshot, FailedReadBackIsReportedNotNamed) {
    g_gl = true;
    frame_renderer r;
    r.fail = true;
    gfx::set_renderer_calls(&r);
    EXPECT_FALSE(save_screenshot(nullptr));
    EXPECT_TRUE(g_told.empty());
    EXPECT_FALSE(fs::exists("screen/vell_0000.jpg"));

    // The software canvas with no window to read: the same.
    g_gl = false;
    g_dc = nullptr;
    EXPECT_FALSE(save_screenshot(nullptr));
    EXPECT_TRUE(g_told.empty());
}

TEST_F(Screenshot, WindowPixelsAreSavedAsShown) {
    if (!platform::display_available()) GTEST_SKIP() << "no display";
    const int w = 160, h = 128;
    platform::NativeWindow* win = platform::present_window_create("screenshot test", w, h);
    ASSERT_NE(win, nullptr);
    g_dc = platform::present_context_create(win);
    ASSERT_NE(g_dc, nullptr);
    gfx::WCanvas canvas(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas.Row(y)[x] = block_colour(x, y);
    ASSERT_EQ(canvas.Blit2DC(g_dc, 0, 0), 0);
    GameApp app(nullptr);
    app.m_hWnd = win;
    g_App = &app;

    std::string written;
    ASSERT_TRUE(save_screenshot(nullptr, &written));
    EXPECT_EQ(g_told, std::vector<std::string>{"screen/vell_0000.jpg"});
    decoded whole = read_jpeg(written);
    ASSERT_EQ(whole.w, w);
    ASSERT_EQ(whole.h, h);
    EXPECT_LT(block_error(whole, 0, 0), 6.0);

    // A scripted rectangle: just that part, from its own corner.
    const platform::Rect part{32, 16, 32 + 64, 16 + 48};
    ASSERT_TRUE(save_screenshot(&part, &written));
    EXPECT_EQ(written, "screen/vell_0001.jpg");
    decoded d = read_jpeg(written);
    ASSERT_EQ(d.w, 64);
    ASSERT_EQ(d.h, 48);
    EXPECT_LT(block_error(d, 32, 16), 6.0);
    // The same picture read as if it were the window's corner is far off: the
    // comparison sees a wrong offset or a flipped picture.
    EXPECT_GT(block_error(d, 0, 0) + 0.0, block_error(d, 32, 16) + 20.0);

    // Outside the client area or empty: refused, nothing written or told.
    const platform::Rect outside{100, 100, 200, 140};
    const platform::Rect empty{10, 10, 10, 30};
    EXPECT_FALSE(save_screenshot(&outside));
    EXPECT_FALSE(save_screenshot(&empty));
    EXPECT_EQ(g_told.size(), 2u);

    g_App = nullptr;
    app.m_hWnd = nullptr;
    platform::present_context_destroy(g_dc);
    g_dc = nullptr;
    platform::present_window_destroy(win);
}

}  // namespace
