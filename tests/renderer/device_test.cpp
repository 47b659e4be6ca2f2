// The platform object, the GL device life cycle, the renderer's log, data
// files through the pack utility and the scope timer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/gl.h"
#include "platform/present.h"
#include "renderer/texture.h"
#include "tests/renderer/renderer_fixture.h"
#include "tests/zek/vtable_slot.h"

// Last: its macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace lumrend;
using lumrend_test::GlTest;
using lumrend_test::Messages;
using lumrend_test::PackTest;

namespace {

// A platform object whose clocks the test sets.
class fake_os final : public os {
public:
    // The clocks and the memory size are plain public fields, so time moves only when a test
    // writes a new value and results can be compared exactly.
    uint32_t get_time() override { return now_ms; }
    long double get_precise_time() override { return precise; }
    int get_memory_kb() override { return memory_kb; }
    const char* get_platform_name() override { return "fake"; }
    bool create_dc() override { return false; }
    void destroy_dc() override {}
    void flipdc() override {}
    void set_window(void*) override {}
    bool check20(void*) override { return false; }
    uint32_t now_ms = 0;
    long double precise = 0;
    int memory_kb = 0;
};

// Runs the probe in a process of its own. The shell applies the assignment in env to that one
// command, so this process keeps its environment, and 2>&1 brings error output into the same text.
// If the command cannot be started, the result is empty.
std::string run_probe(const std::string& env) {
    const std::string cmd = env + " " + VELL_TESTS_BINARY_DIR + "/gl_probe 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

// Separately built code calls these functions by their position in the virtual table. Reordering
// the declarations in os, or putting a new one between them, would still compile but send such
// calls to the wrong function.
TEST(PlatformObject, SlotOrderIsTheContract) {
    using vell_test::slot;
    EXPECT_EQ(slot(&os::get_time), 0);
    EXPECT_EQ(slot(&os::get_precise_time), 1);
    EXPECT_EQ(slot(&os::get_memory_kb), 2);
    EXPECT_EQ(slot(&os::get_platform_name), 3);
    EXPECT_EQ(slot(&os::create_dc), 4);
    EXPECT_EQ(slot(&os::destroy_dc), 5);
    EXPECT_EQ(slot(&os::flipdc), 6);
    EXPECT_EQ(slot(&os::set_window), 7);
    EXPECT_EQ(slot(&os::check20), 8);
    EXPECT_STREQ(os_windows::instance()->get_platform_name(), "win32");
    EXPECT_EQ(os_windows::instance(), os_windows::instance());
}

TEST(PlatformObject, PreciseClockCountsMillisecondsFromConstruction) {
    os_windows* o = os_windows::instance();
    const long double a = o->get_precise_time();
    const uint32_t t0 = o->get_time();
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF6 to 10
    // is still 20.
    while (o->get_time() - t0 < 20) {
    }
    const long double b = o->get_precise_time();
    EXPECT_GE(a, 0.0L);
    // The bound is 19, not 20, because get_time counts whole milliseconds. If it ticks just after
    // t0 is read, twenty ticks span little more than 19 ms. The upper bound catches a wrong unit:
    // microseconds would give about 20000.
    EXPECT_GE(b - a, 19.0L);
    EXPECT_LT(b - a, 2000.0L);
    EXPECT_GT(o->get_memory_kb(), 0);
}

TEST(TimeGuard, StoresTheScopesMilliseconds) {
    fake_os f;
    set_os(&f);
    double result = -1;
    {
        // The start time is set before the guard is built, because the guard reads the clock in
        // its constructor and again when its scope ends. The result is 112.75 - 100.25 = 12.5,
        // which binary floating point holds exactly.
        f.precise = 100.25L;
        time_guard g("scope", __LINE__, &result);
        f.precise = 112.75L;
    }
    EXPECT_DOUBLE_EQ(result, 12.5);
    // The global pointer must let go of f before f leaves scope.
    set_os(nullptr);
}

TEST_F(PackTest, LogLinesHaveTheMegabytePrefixAndOneLineEnd) {
    fake_os f;
    f.memory_kb = 5 * 1024 + 1023;  // 5.99 MB shows as whole 5
    set_os(&f);
    Messages m;
    log_message("c++", "on_viewport %d %d", 800, 600);
    log_message("c++", "second\n");
    // Longer than the log's line limit, to make the cut happen.
    const std::string huge(200000, 'x');
    log_message("c++", "%s", huge.c_str());
    set_os(nullptr);
    const std::string file = vell_test::read_text(dir_ / "dru_win32.log");
    // The first line has 31 characters including its line end, and the other 7 are the start of
    // the next prefix, so exactly one line end lies between the two.
    EXPECT_EQ(file.substr(0, 38), "5.0M [c++] on_viewport 800 600\n5.0M [c");
    EXPECT_NE(file.find("[c++] second\n\n"), std::string::npos);  // the caller's own line end stays
    EXPECT_EQ(m.text, file);
    const size_t last = file.find("5.0M [c++] xxx");
    ASSERT_NE(last, std::string::npos);
    // The limit covers the whole line: 11 characters of prefix, 102387 of the x's and one line end
    // make 102399.
    EXPECT_EQ(file.size() - last, 102400u - 1);  // cut, then closed by its line end
    EXPECT_EQ(file.back(), '\n');
}

// The part before the first slash or backslash names the pack, and the rest is the entry inside
// it: "res/shaders/a.vsh" looks for "shaders/a.vsh" in "res". A path without a separator names no
// entry and gives null, as do an unknown pack and a missing entry.
TEST_F(PackTest, ReadResFileSplitsAtTheFirstSeparator) {
    files_ = {{"shaders/a.vsh", "void main(){}"}, {"x.txt", "hello"}};
    write_res_pack();
    struct Case {
        const char* path;
        const char* want;  // null: nothing read
    } cases[] = {
        {"res/shaders/a.vsh", "void main(){}"},
        {"res\\x.txt", "hello"},
        {"res/missing.txt", nullptr},
        {"nopack/x.txt", nullptr},
        {"res", nullptr},
        {"x.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int size = -1;
        char* got = read_res_file(c.path, &size);
        if (!c.want) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(size, int(std::strlen(c.want)));
        EXPECT_EQ(std::string(got, size_t(size)), c.want);
        // The buffer has one null byte past the reported size, so text can be used as a C string.
        // It belongs to the caller, who frees it with delete[].
        EXPECT_EQ(got[size], 0);
        delete[] got;
    }
}

TEST_F(GlTest, ContextOnTheGameWindow) {
    Messages m;
    os_windows* o = os_windows::instance();
    // The window has to be set first, as create_dc takes no argument and makes its context on that
    // window.
    o->set_window(win_);
    ASSERT_TRUE(o->create_dc());
    EXPECT_TRUE(o->has_context());
    EXPECT_TRUE(m.saw("os_windows::create_dc"));
    EXPECT_TRUE(m.saw("OpenGL version = "));
    EXPECT_TRUE(m.saw("Ready for GLSL\n"));
    EXPECT_TRUE(m.saw("Ready for OpenGL 2.0\n"));
    GLint depth = 0, stencil = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    // A driver may give more bits than were asked for, so these are lower bounds.
    EXPECT_GE(depth, 24);
    EXPECT_GE(stencil, 8);
    // With a context the probe answers at once and keeps the window.
    m.text.clear();
    EXPECT_TRUE(o->check20(nullptr));
    EXPECT_EQ(o->window(), win_);
    EXPECT_EQ(m.text, "");
    o->destroy_dc();
    EXPECT_FALSE(o->has_context());
    // Without one it probes the window it is given.
    EXPECT_TRUE(o->check20(win_));
    // The probe's own context must be gone again afterwards.
    EXPECT_FALSE(o->has_context());
    EXPECT_TRUE(m.saw("Ready for OpenGL 2.0\n"));
}

// The game switches to the OpenGL canvas on the window that showed its
// software frames: the device is made on that window and its frames show.
TEST_F(GlTest, ContextOnAWindowThatShowedSoftwareFrames) {
    platform::PresentContext* dc = platform::present_context_create(win_);
    ASSERT_NE(dc, nullptr);
    // 0x07E0 sets the six green bits of RGB565, which reads back as 0x00FF00.
    const std::vector<uint16_t> green(size_t(W) * H, 0x07E0);
    for (int frame = 0; frame < 2; ++frame)
        ASSERT_EQ(platform::present_rgb565(dc, 0, 0, W, H, 0, green.data(), W), H);
    uint32_t px = 0;
    ASSERT_TRUE(platform::present_read_back(dc, 5, 5, 1, 1, &px));
    EXPECT_EQ(px, 0x00FF00u);
    os_windows* o = os_windows::instance();
    o->set_window(win_);
    ASSERT_TRUE(o->create_dc());
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    platform::gl_swap(win_);
    // A separate X connection reads the window as the server shows it, independent of the GL
    // buffers.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Gives 0 when no image can be read, which the loop below treats as not there yet. The mask
    // drops bits above the 24 colour bits.
    auto shown = [&] {
        XImage* img = XGetImage(d, ::Window(platform::native_window_id(win_)), 5, 5, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0ul;
        const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    };
    // The swap may return before the server shows the frame, so the pixel is polled every 5 ms for
    // at most 10 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown() != 0xFF0000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(shown(), 0xFF0000ul) << "the GL frame is on the window";
    XCloseDisplay(d);
    o->destroy_dc();
    platform::present_context_destroy(dc);
}

TEST(GlProbe, VersionsBelowTwoAreRefused) {
    std::string why;
    ASSERT_TRUE(lumrend_test::ensure_display(&why)) << why;
    // Mesa takes the version override from the environment, hence one probe process per row.
    // Version 1.4 fails the first check, for 1.5; version 1.5 passes that and is refused at the
    // check for 2.0.
    struct Case {
        const char* env;
        const char* answer;
        const char* message;
    } cases[] = {
        {"", "check20=1", "Ready for OpenGL 2.0\n"},
        {"MESA_GL_VERSION_OVERRIDE=1.4", "check20=0",
         "OpenGL 1.5 or higher is required (your version is 1.4"},
        {"MESA_GL_VERSION_OVERRIDE=1.5", "check20=0", "OpenGL 2.0 not supported\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        const std::string out = run_probe(c.env);
        EXPECT_NE(out.find(c.answer), std::string::npos) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST_F(GlTest, DeviceTornDownAndBuiltAgainStillDraws) {
    Messages m;
    window_render_gl* r = start_device();
    EXPECT_FALSE(r->device_lost());
    EXPECT_TRUE(m.saw("window_render_gl::_create_render ok"));
    EXPECT_EQ(r->shaders()->size(), 1u);  // the default program, made eagerly
    r->term_device(false);
    EXPECT_TRUE(r->device_lost());
    EXPECT_FALSE(os_windows::instance()->has_context());
    EXPECT_TRUE(r->create_device(W, H));
    // The second frame shows that the draw counter starts again with each frame: it is 1 both
    // times, not 2.
    for (int frame = 0; frame < 2; ++frame) {
        r->begin_frame();
        r->box(10, 20, 30, 40, 0x123456, 255);
        r->end_frame();
        const lumrend_test::Picture p = read_back();
        EXPECT_EQ(p.at(10, 20), 0x123456u);
        // The box starts at (10, 20) and is 30 by 40, so (39, 59) is its last pixel and (40, 60)
        // lies just outside.
        EXPECT_EQ(p.at(39, 59), 0x123456u);
        EXPECT_EQ(p.at(40, 60), 0u);
        EXPECT_EQ(r->draw_calls(), 1);
    }
}
