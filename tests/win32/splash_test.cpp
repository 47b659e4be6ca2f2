// The splash window on a private X server: shown centred while the main
// thread is busy with the start, animating by itself, its pixels read from
// the X server; a missing frame is reported and skipped; Stop takes it away.
#include "engine/win32/csplashwindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/jpeg.h"
#include "tests/support/scratch.h"
#include "tests/support/xserver.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

// A 24-bit BMP of one colour (bottom-up rows, padded to 4 bytes).
void write_bmp(const fs::path& path, int w, int h, std::uint32_t rgb) {
    const int row = (w * 3 + 3) & ~3;
    const std::uint32_t data = std::uint32_t(row) * std::uint32_t(h);
    std::vector<unsigned char> f(54 + data, 0);
    auto put32 = [&](size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, 54 + data);
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(w));
    put32(22, std::uint32_t(h));
    f[26] = 1;
    f[28] = 24;
    put32(34, data);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &f[54 + size_t(y) * size_t(row) + size_t(x) * 3];
            p[0] = rgb & 0xFF;
            p[1] = (rgb >> 8) & 0xFF;
            p[2] = (rgb >> 16) & 0xFF;
        }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

void write_jpeg(const fs::path& path, int w, int h, std::uint32_t rgb) {
    std::vector<std::uint8_t> px(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = (rgb >> 16) & 0xFF;
        px[i + 1] = (rgb >> 8) & 0xFF;
        px[i + 2] = rgb & 0xFF;
    }
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::jpeg_write_rgb24(path.c_str(), w, h, px.data(), 95));
}

// The colour of one pixel of an X window, as seen by another connection.
std::uint32_t pixel_of(Display* dpy, unsigned long win, int x, int y) {
    XImage* im = XGetImage(dpy, win, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!im) return 0xFF000000u;
    const std::uint32_t v = std::uint32_t(XGetPixel(im, 0, 0)) & 0xFFFFFF;
    XDestroyImage(im);
    return v;
}

bool near(std::uint32_t a, std::uint32_t b, int tol = 12) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tol) return false;
    return true;
}

const std::uint32_t kFrameColours[9] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF,
                                        0x00FFFF, 0x800000, 0x008000, 0x000080};

class Splash : public ::testing::Test {
protected:
    void SetUp() override {
        // An X server of its own: splash windows of tests running beside
        // this one would cover the pixels read here.
        if (vell_test::find_program("Xvfb").empty()) GTEST_SKIP() << "no Xvfb";
        std::string why;
        x_ = vell_test::PrivateXServer::start(&why);
        ASSERT_NE(x_, nullptr) << why;
        x_->use();
        old_ = fs::current_path();
        fs::current_path(scratch_.path());
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        write_jpeg("init/init3.jpg", CSplashWindow::kWidth, CSplashWindow::kHeight, 0x2040C0);
    }
    void TearDown() override {
        if (dpy_) XCloseDisplay(dpy_);
        if (!old_.empty()) fs::current_path(old_);
    }
    static void configure(CSplashWindow& s) {
        s.m_framePathFormat = "init/init_ani_%d.bmp";
        s.m_frameCount = 9;
        s.m_frameIndex = 0;
    }
    // Waits until the splash thread has made and painted its window.
    static bool wait_shown(CSplashWindow& s) {
        for (int i = 0; i < 500; ++i) {
            if (s.screen().window_id() && s.screen().paints() > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::unique_ptr<vell_test::PrivateXServer> x_;
    fs::path old_;
    vell_test::ScratchDir scratch_;
    Display* dpy_ = nullptr;
};

TEST_F(Splash, AnimatesOverTheStartPictureWhileTheMainThreadIsBusy) {
    for (int i = 0; i < 9; ++i) write_bmp("init/init_ani_" + std::to_string(i) + ".bmp", 40, 30, kFrameColours[i]);
    CSplashWindow splash("init/init3.jpg");
    configure(splash);
    ASSERT_TRUE(splash.Show());
    EXPECT_EQ(g_SplashWindow, &splash);
    EXPECT_EQ(splash.m_frames.size(), 9u);
    ASSERT_TRUE(wait_shown(splash));
    const unsigned long win = splash.screen().window_id();

    // Centred, 528 x 428, titled "SplashWindow".
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(dpy_, win, &a));
    EXPECT_EQ(a.width, 528);
    EXPECT_EQ(a.height, 428);
    const int sw = DisplayWidth(dpy_, DefaultScreen(dpy_)), sh = DisplayHeight(dpy_, DefaultScreen(dpy_));
    EXPECT_EQ(a.x, (sw - 528) / 2);
    EXPECT_EQ(a.y, (sh - 428) / 2);
    char* title = nullptr;
    ASSERT_TRUE(XFetchName(dpy_, win, &title));
    EXPECT_STREQ(title, "SplashWindow");
    XFree(title);

    // The "start" goes on here for a while; the splash keeps drawing its
    // frames on its own: sampled from outside, several frames are seen,
    // always over the start picture.
    std::set<std::uint32_t> seen;
    const int paints_before = splash.screen().paints();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        seen.insert(pixel_of(dpy_, win, 5, 5));
        EXPECT_TRUE(near(pixel_of(dpy_, win, 300, 300), 0x2040C0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(splash.screen().paints() - paints_before, 8);
    int frames_seen = 0;
    for (std::uint32_t c : kFrameColours)
        for (std::uint32_t s : seen)
            if (near(s, c)) {
                ++frames_seen;
                break;
            }
    EXPECT_GE(frames_seen, 4);

    splash.Stop();
    EXPECT_EQ(g_SplashWindow, nullptr);
    EXPECT_FALSE(splash.screen().running());
    EXPECT_TRUE(splash.m_frames.empty());
    XSync(dpy_, False);
    XWindowAttributes gone{};
    int (*old_handler)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    EXPECT_FALSE(XGetWindowAttributes(dpy_, win, &gone)) << "the window is destroyed";
    XSetErrorHandler(old_handler);
}

TEST_F(Splash, MissingFramesAreReportedAndSkipped) {
    write_bmp("init/init_ani_4.bmp", 40, 30, kFrameColours[4]);
    CSplashWindow splash("init/init3.jpg");
    configure(splash);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(splash.Show());
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("error not load ani!\n"); at != std::string::npos;
         at = out.find("error not load ani!\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 8u);
    ASSERT_EQ(splash.m_frames.size(), 1u);
    ASSERT_TRUE(wait_shown(splash));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(near(pixel_of(dpy_, splash.screen().window_id(), 5, 5), kFrameColours[4]));
    EXPECT_EQ(splash.screen().frame_index(), 0);  // one frame: always the same
    splash.Stop();
}

TEST_F(Splash, WithoutAStartPictureTheWindowStaysWhite) {
    write_bmp("init/init_ani_0.bmp", 40, 30, kFrameColours[0]);
    CSplashWindow splash("init/none.jpg");
    configure(splash);
    ASSERT_TRUE(splash.Show());
    ASSERT_TRUE(wait_shown(splash));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pixel_of(dpy_, splash.screen().window_id(), 5, 5), 0xFFFFFFu);
    EXPECT_EQ(pixel_of(dpy_, splash.screen().window_id(), 300, 300), 0xFFFFFFu);
    splash.Stop();
}

// A bmp start picture is read as a bitmap, anything else as JPEG.
TEST_F(Splash, StartPictureByItsName) {
    write_bmp("init/start.bmp", 60, 50, 0x10E030);
    platform::SplashPicture p;
    ASSERT_TRUE(load_splash_picture("init/start.bmp", &p));
    EXPECT_EQ(p.width, 60);
    EXPECT_EQ(p.height, 50);
    EXPECT_TRUE(near(p.xrgb[0], 0x10E030, 8));
    ASSERT_TRUE(load_splash_picture("init/init3.jpg", &p));
    EXPECT_EQ(p.width, 528);
    EXPECT_TRUE(near(p.xrgb[1000], 0x2040C0));
    // A bmp under a JPEG name and a truncated file are refused.
    fs::copy_file("init/start.bmp", "init/fake.jpg");
    EXPECT_FALSE(load_splash_picture("init/fake.jpg", &p));
    std::ofstream("init/cut.bmp", std::ios::binary) << "BM\x10\x00";
    EXPECT_FALSE(load_splash_picture("init/cut.bmp", &p));
}

}  // namespace
