// Real input on a real window under X: a key press, a typed Chinese
// character, a click and the wheel reach the shell's message map as Win32
// messages. Needs an X display and xdotool; skips without them.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/win32/gxwnd.h"
#include "platform/window.h"

extern char** environ;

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

void pump_for(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    platform::WinMessage m;
    while (std::chrono::steady_clock::now() < until) {
        while (platform::peek_message(&m, true)) platform::dispatch_message(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs xdotool while the window keeps reading its events, as a person's
// input arrives while the program runs (typing a character that has no key
// remaps a key for a moment, and the window must see the event meanwhile).
int xdotool(const std::string& args) {
    std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), cmd.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    platform::WinMessage m;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        while (platform::peek_message(&m, true)) platform::dispatch_message(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Pumps until `n` messages of `msg` were recorded (or a few seconds passed).
std::vector<Seen> wait_for(UINT msg, size_t n) {
    for (int i = 0; i < 300; ++i) {
        std::vector<Seen> got;
        for (const Seen& s : g_seen)
            if (s.msg == msg) got.push_back(s);
        if (got.size() >= n) return got;
        pump_for(10);
    }
    std::vector<Seen> got;
    for (const Seen& s : g_seen)
        if (s.msg == msg) got.push_back(s);
    return got;
}

TEST(WindowInput, RealInputReachesTheMessageMap) {
    if (!platform::has_display()) GTEST_SKIP() << "no X display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    ASSERT_TRUE(platform::window_system_init());
    {
        RecorderApp app;
        // Away from the corner where other tests' windows appear.
        ASSERT_TRUE(app.Create(840, 700, 320, 240));
        platform::show_window(app.m_hWnd, true);
        pump_for(300);
        unsigned long xid = platform::native_window_id(app.m_hWnd);
        if (xid == 0) GTEST_SKIP() << "not an X11 window";
        std::string win = std::to_string(xid);
        ASSERT_EQ(xdotool("mousemove --window " + win + " 40 50"), 0);
        ASSERT_EQ(xdotool("windowfocus --sync " + win), 0);
        pump_for(200);
        g_seen.clear();

        ASSERT_EQ(xdotool("windowfocus --sync " + win + " key --clearmodifiers a"), 0);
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
        ASSERT_EQ(xdotool("windowfocus --sync " + win + " keydown ctrl"), 0);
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
        ASSERT_EQ(xdotool("windowfocus --sync " + win + " type 中"), 0);
        chars = wait_for(WM_CHAR, 2);
        ASSERT_EQ(chars.size(), 2u);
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
    platform::window_system_quit();
}

}  // namespace
