// Real input on a real window under X: a key press, a typed Chinese
// character, a click and the wheel reach the shell's message map as Win32
// messages. The test runs its own X server, so the windows that other tests
// show meanwhile cannot take the keyboard focus away. Needs Xvfb and
// xdotool; skips without them.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/win32/gxwnd.h"
#include "platform/window.h"
#include "tests/support/xserver.h"

// Last: its macros (None, Bool, Status...) must not reach the headers above.
#include <X11/Xlib.h>


namespace {

struct Seen {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
std::vector<Seen> g_seen;

class RecorderApp : public WApplication {
public:
    RecorderApp() : WApplication(nullptr) {}
    const message_map* GetMessageMap() const override { return &s_map; }
    static const message_map s_map;

protected:
    int Record(WPARAM wp, LPARAM lp) {
        g_seen.push_back({current, wp, lp});
        return 0;
    }
    // One handler per message: the map passes no message number.
    int OnKeyDown(WPARAM wp, LPARAM lp) { return current = WM_KEYDOWN, Record(wp, lp); }
    int OnKeyUp(WPARAM wp, LPARAM lp) { return current = WM_KEYUP, Record(wp, lp); }
    int OnChar(WPARAM wp, LPARAM lp) { return current = WM_CHAR, Record(wp, lp); }
    int OnLDown(WPARAM wp, LPARAM lp) { return current = WM_LBUTTONDOWN, Record(wp, lp); }
    int OnLUp(WPARAM wp, LPARAM lp) { return current = WM_LBUTTONUP, Record(wp, lp); }
    int OnWheel(WPARAM wp, LPARAM lp) { return current = WM_MOUSEWHEEL, Record(wp, lp); }
    UINT current = 0;
    static const message_map_entry s_entries[];
};
const message_map_entry RecorderApp::s_entries[] = {
    {WM_KEYDOWN, 0, map_handler(&RecorderApp::OnKeyDown)},
    {WM_KEYUP, 0, map_handler(&RecorderApp::OnKeyUp)},
    {WM_CHAR, 0, map_handler(&RecorderApp::OnChar)},
    {WM_LBUTTONDOWN, 0, map_handler(&RecorderApp::OnLDown)},
    {WM_LBUTTONUP, 0, map_handler(&RecorderApp::OnLUp)},
    {WM_MOUSEWHEEL, 0, map_handler(&RecorderApp::OnWheel)},
    {0, 0, nullptr},
};
const message_map RecorderApp::s_map = {&WApplication::s_messageMap, RecorderApp::s_entries};

using Clock = std::chrono::steady_clock;
// Generous for a loaded machine: every wait ends as soon as what it waits
// for has happened.
constexpr auto kDeadline = std::chrono::seconds(20);

void pump_once() {
    platform::WinMessage m;
    while (platform::peek_message(&m, true)) platform::dispatch_message(m);
}

void pump_for(int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        pump_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// xdotool while the window keeps reading its events.
int xdotool(const std::string& args) { return vell_test::xdotool(args, [] { pump_once(); }); }

std::vector<Seen> seen_of(UINT msg) {
    std::vector<Seen> got;
    for (const Seen& s : g_seen)
        if (s.msg == msg) got.push_back(s);
    return got;
}

// What was recorded, for a failure message.
std::string recorded() {
    std::string out;
    char buf[64];
    for (const Seen& s : g_seen) {
        std::snprintf(buf, sizeof buf, " %04X(%llX,%llX)", s.msg, static_cast<unsigned long long>(s.wp),
                      static_cast<unsigned long long>(s.lp));
        out += buf;
    }
    return out.empty() ? " nothing" : out;
}

// Pumps until `n` messages of `msg` were recorded or the deadline passed.
std::vector<Seen> wait_for(UINT msg, size_t n) {
    const auto until = Clock::now() + kDeadline;
    std::vector<Seen> got = seen_of(msg);
    while (got.size() < n && Clock::now() < until) {
        pump_for(5);
        got = seen_of(msg);
    }
    return got;
}

// Gives the window the keyboard focus and waits until the window system
// reports it there, so that the next input step cannot go elsewhere.
bool focus(HWND hwnd, const std::string& win) {
    if (xdotool("windowfocus --sync " + win) != 0) return false;
    const auto until = Clock::now() + kDeadline;
    while (platform::foreground_window() != hwnd) {
        if (Clock::now() >= until) return false;
        pump_for(5);
    }
    return true;
}

// Gives `sym` a key of its own in the server's keyboard map. Without one,
// xdotool binds a spare key to the character only while it types it and
// takes the binding back at once; a program that reads the changed map
// after that (easily, on a loaded machine) finds no character on the key.
// A person typing the character has it on the keyboard map, as here.
bool bind_spare_key(const std::string& display, KeySym sym) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    int min = 0, max = 0;
    XDisplayKeycodes(d, &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    int spare = 0;
    for (int kc = max; map && kc >= min && spare == 0; --kc) {
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && map[(kc - min) * per + i] == NoSymbol;
        if (empty) spare = kc;
    }
    if (map) XFree(map);
    if (spare != 0) {
        KeySym syms[1] = {sym};
        XChangeKeyboardMapping(d, spare, 1, syms, 1);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return spare != 0;
}

TEST(WindowInput, RealInputReachesTheMessageMap) {
    if (vell_test::find_program("Xvfb").empty()) GTEST_SKIP() << "no Xvfb";
    if (vell_test::find_program("xdotool").empty()) GTEST_SKIP() << "no xdotool";
    std::string why;
    std::unique_ptr<vell_test::PrivateXServer> x = vell_test::PrivateXServer::start(&why);
    ASSERT_NE(x, nullptr) << why;
    x->use();
    // Before the window system starts, so no map change is in flight while
    // the test types.
    const KeySym zhong = 0x1004E2D;  // Unicode keysym of U+4E2D
    ASSERT_TRUE(bind_spare_key(x->display(), zhong)) << "no spare key";
    // Closed before the server goes, whichever way the test ends.
    struct WindowSystem {
        ~WindowSystem() { platform::window_system_quit(); }
    } window_system;
    ASSERT_TRUE(platform::window_system_init());
    {
        RecorderApp app;
        ASSERT_TRUE(app.Create(840, 700, 320, 240));
        platform::show_window(app.m_hWnd, true);
        unsigned long xid = platform::native_window_id(app.m_hWnd);
        ASSERT_NE(xid, 0u) << "not an X11 window";
        std::string win = std::to_string(xid);
        ASSERT_EQ(xdotool("mousemove --window " + win + " 40 50"), 0);
        ASSERT_TRUE(focus(app.m_hWnd, win));
        pump_for(100);
        g_seen.clear();

        ASSERT_TRUE(focus(app.m_hWnd, win));
        ASSERT_EQ(xdotool("key --clearmodifiers a"), 0);
        auto downs = wait_for(WM_KEYDOWN, 1);
        ASSERT_GE(downs.size(), 1u);
        EXPECT_EQ(downs[0].wp, static_cast<WPARAM>('A'));
        EXPECT_EQ((static_cast<std::uint32_t>(downs[0].lp) >> 30) & 1, 0u) << "first press, no repeat";
        auto ups = wait_for(WM_KEYUP, 1);
        ASSERT_GE(ups.size(), 1u);
        EXPECT_EQ(ups[0].wp, static_cast<WPARAM>('A'));
        auto chars = wait_for(WM_CHAR, 1);
        ASSERT_GE(chars.size(), 1u);
        EXPECT_EQ(chars[0].wp, static_cast<WPARAM>('a'));

        // Ctrl held: the handlers ask for it while they see the key.
        g_seen.clear();
        ASSERT_TRUE(focus(app.m_hWnd, win));
        ASSERT_EQ(xdotool("keydown ctrl"), 0);
        downs = wait_for(WM_KEYDOWN, 1);
        ASSERT_GE(downs.size(), 1u);
        EXPECT_EQ(downs[0].wp, static_cast<WPARAM>(VK_CONTROL));
        EXPECT_TRUE(platform::key_held(VK_CONTROL));
        ASSERT_EQ(xdotool("key a"), 0);
        chars = wait_for(WM_CHAR, 1);
        ASSERT_GE(chars.size(), 1u);
        EXPECT_EQ(chars[0].wp, 1u) << "Ctrl+A";
        ASSERT_EQ(xdotool("keyup ctrl"), 0);
        wait_for(WM_KEYUP, 2);
        EXPECT_FALSE(platform::key_held(VK_CONTROL));

        g_seen.clear();
        ASSERT_TRUE(focus(app.m_hWnd, win));
        ASSERT_EQ(xdotool("type 中"), 0);
        chars = wait_for(WM_CHAR, 2);
        ASSERT_EQ(chars.size(), 2u) << "recorded:" << recorded();
        EXPECT_EQ(chars[0].wp, 0xD6u) << "GBK lead byte";
        EXPECT_EQ(chars[1].wp, 0xD0u) << "GBK trail byte";

        g_seen.clear();
        ASSERT_EQ(xdotool("mousemove --window " + win + " 40 50 click 1"), 0);
        auto ldown = wait_for(WM_LBUTTONDOWN, 1);
        auto lup = wait_for(WM_LBUTTONUP, 1);
        ASSERT_EQ(ldown.size(), 1u);
        ASSERT_EQ(lup.size(), 1u);
        EXPECT_EQ(GET_X_LPARAM(ldown[0].lp), 40);
        EXPECT_EQ(GET_Y_LPARAM(ldown[0].lp), 50);
        EXPECT_TRUE(ldown[0].wp & MK_LBUTTON);

        g_seen.clear();
        ASSERT_EQ(xdotool("mousemove --window " + win + " 40 50 click 4"), 0);  // one notch up
        ASSERT_EQ(xdotool("mousemove --window " + win + " 40 50 click 5"), 0);  // one notch down
        auto wheel = wait_for(WM_MOUSEWHEEL, 2);
        ASSERT_EQ(wheel.size(), 2u);
        EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wp), 120);
        EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[1].wp), -120);
    }
}

}  // namespace
