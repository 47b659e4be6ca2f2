// Message maps: lookup order, the chain to the base map, the -1 rule, and the
// message loop's drain-then-idle order.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>

#include <string>
#include <vector>

#include "engine/win32/GameApp.h"
#include "engine/win32/game_steps.h"
#include "engine/win32/gxwnd.h"
#include "engine/win32/main.h"
#include "game/game.h"
#include "game/misc/input.h"
#include "game/python/gamepy.h"
#include "platform/window.h"
#include "tests/support/scratch.h"

namespace {

// The shared log of the window classes below: each handler adds its name, so the order of the
// entries is the order in which the maps were searched. Tests clear it just before the message
// they examine.
std::vector<std::string> g_calls;
// What OnDerived returns. Tests set it before routing, so one class can play each kind of result.
int g_derived_result = 0;
int g_close_result = 0;

// Lies in the range Windows leaves to window classes, so the default procedure attaches no meaning
// of its own to it.
constexpr UINT kProbe = WM_USER + 1;

// Whether the key bitmap holds the close request; clears it.
bool close_request_taken() { return gamengine::input::queues().take_close_request(); }

// The middle of a chain of three maps: a lookup starts at DerivedWnd, goes on here and ends at
// WApplication.
class BaseWnd : public WApplication {
public:
    BaseWnd() : WApplication(nullptr) {}
    // Being virtual, this gives the map of the object's real class even when the routing code only
    // knows the base class. That is where a lookup starts.
    const message_map* GetMessageMap() const override { return &s_map; }
    void OnDestroy() override { g_calls.push_back("OnDestroy"); }
    static const message_map s_map;

protected:
    int OnBase(WPARAM, LPARAM) {
        g_calls.push_back("base");
        return 0;
    }
    static const message_map_entry s_entries[];
};
// A message_map carries no length, so the row of zeros ends the table. New entries must go before
// it.
const message_map_entry BaseWnd::s_entries[] = {
    {kProbe, 0, map_handler(&BaseWnd::OnBase)},
    {0, 0, nullptr},
};
// The first member links to the base class's map and the second points to this class's own
// entries. A wrong link would silently cut off the handlers further down the chain.
const message_map BaseWnd::s_map = {&WApplication::s_messageMap, BaseWnd::s_entries};

class DerivedWnd : public BaseWnd {
public:
    const message_map* GetMessageMap() const override { return &s_map; }
    static const message_map s_map;

protected:
    int OnDerived(WPARAM, LPARAM) {
        g_calls.push_back("derived");
        return g_derived_result;
    }
    // Exists to be caught: if a lookup went on past the first match within a map, "shadowed" would
    // appear in the log, and no test expects it.
    int OnShadowed(WPARAM, LPARAM) {
        g_calls.push_back("shadowed");
        return 0;
    }
    // Lets a test choose whether WM_CLOSE stops here or goes on to the default procedure, through
    // g_close_result.
    int OnClose(WPARAM, LPARAM) {
        g_calls.push_back("close");
        return g_close_result;
    }
    static const message_map_entry s_entries[];
};
const message_map_entry DerivedWnd::s_entries[] = {
    {kProbe, 0, map_handler(&DerivedWnd::OnDerived)},
    {kProbe, 0, map_handler(&DerivedWnd::OnShadowed)},  // a second entry of a map is never reached
    {WM_CLOSE, 0, map_handler(&DerivedWnd::OnClose)},
    {0, 0, nullptr},
};
const message_map DerivedWnd::s_map = {&BaseWnd::s_map, DerivedWnd::s_entries};

// Brings up the window system, a Python interpreter with two small scripts, and the game's hooks,
// in that order, because the steps behind the hooks call into the scripts. TearDown goes backwards
// through the same layers.
class MessageMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::window_system_init());
        // The game's steps hand the root panels to the scripts: the least
        // scripts that take them.
        vell_test::write_text(scripts_.path() / "game.py",
                              "def init_game_panel(panel):\n    pass\ndef process_timer():\n    pass\n");
        vell_test::write_text(scripts_.path() / "login.py", "def init_login_panel(panel, first):\n    pass\n");
        ASSERT_TRUE(start_interpreter());
        // A borrowed reference, which must not be released here. The folder string below is a new
        // one: the list takes its own reference on append, so the test gives up its own
        // afterwards.
        PyObject* path = PySys_GetObject("path");
        PyObject* folder = PyUnicode_FromString(scripts_.str().c_str());
        ASSERT_EQ(PyList_Append(path, folder), 0);
        Py_DECREF(folder);
        // From here the shell's steps and close requests reach the game, which is why the tests
        // look for the request in the game's input queues.
        win32shell::set_game_hooks(&game_shell_hooks());
        g_calls.clear();
        g_derived_result = 0;
        g_close_result = 0;
    }
    void TearDown() override {
        // The hooks go first, so the shell no longer calls into the game while the scripts and
        // then the interpreter are shut down.
        win32shell::set_game_hooks(nullptr);
        end_gamepy();
        finalize_interpreter();
        platform::window_system_quit();
    }

    // Must last as long as the interpreter may import from it. As a member it is destroyed only
    // after TearDown has finished.
    vell_test::ScratchDir scripts_;
};

TEST_F(MessageMapTest, ResultDecidesWhetherTheBaseMapRuns) {
    struct Case {
        int result;
        std::vector<std::string> calls;
        bool handled;
    };
    // Only -1 stops the search and counts as handled. Any other value tried, -2 included, lets the
    // base map run and leaves the message to the default procedure.
    const Case cases[] = {
        {-1, {"derived"}, true},
        {0, {"derived", "base"}, false},
        {1, {"derived", "base"}, false},
        {-2, {"derived", "base"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // No window is created: routing works on the object and its maps alone and needs no
        // handle.
        DerivedWnd wnd;
        g_calls.clear();
        g_derived_result = c.result;
        EXPECT_EQ(wnd.RouteMessage(kProbe, 0, 0), c.handled);
        EXPECT_EQ(g_calls, c.calls);
    }
}

TEST_F(MessageMapTest, WindowProcedureFallsBackToTheDefaultOnlyWhenUnhandled) {
    // The default procedure turns the close command into WM_CLOSE and a
    // WM_CLOSE into the window's destruction: so the handler's result shows
    // in whether the window survives.
    struct Case {
        int close_result;
        bool survives;
        std::vector<std::string> calls;
    };
    // A result of -1 keeps the window alive. With 0 or 1 the default procedure destroys it, and
    // the destroy message then runs OnDestroy, which is why that name follows "close" in the log.
    const Case cases[] = {
        {-1, true, {"close"}},
        {0, false, {"close", "OnDestroy"}},
        {1, false, {"close", "OnDestroy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.close_result);
        DerivedWnd wnd;
        ASSERT_TRUE(wnd.Create(0, 0, 200, 100));
        // Cleared after Create, so that only the calls caused by the close command are compared.
        g_calls.clear();
        g_close_result = c.close_result;
        // No entry for WM_SYSCOMMAND anywhere in the chain: the default runs.
        EXPECT_EQ(platform::send_message(wnd.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
        EXPECT_EQ(platform::is_window(wnd.m_hWnd), c.survives);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(wnd.m_destroyed, c.survives ? 0 : 1);
    }
}

TEST_F(MessageMapTest, DestroyRunsOnDestroyOnceAndPostsQuit) {
    DerivedWnd wnd;
    // Two destroy messages in a row: m_destroyed is set by the first and keeps OnDestroy from
    // running again. Both are reported as unhandled, so the default procedure would still see
    // them.
    EXPECT_FALSE(wnd.RouteMessage(WM_DESTROY, 0, 0));
    EXPECT_FALSE(wnd.RouteMessage(WM_DESTROY, 0, 0));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"OnDestroy"}));
    EXPECT_EQ(wnd.m_destroyed, 1);
    platform::WinMessage m;
    // By the Win32 rule, get_message returns false only for the quit message, so this false
    // already shows that the queue holds it.
    EXPECT_FALSE(platform::get_message(&m));
    EXPECT_EQ(m.msg, WM_QUIT);

    // The frame loop's quit path sets the flag first: WM_DESTROY then does nothing.
    DerivedWnd quitting;
    quitting.m_destroyed = 1;
    g_calls.clear();
    quitting.RouteMessage(WM_DESTROY, 0, 0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(MessageMapTest, SecondCreateReplacesTheHandle) {
    DerivedWnd wnd;
    ASSERT_TRUE(wnd.Create(0, 0, 100, 100));
    // The second Create overwrites the handle in the object. The test keeps the old one, because
    // it is then the only way left to destroy the first window.
    HWND first = wnd.m_hWnd;
    // The second Create writes a notice containing "hWnd==0" to the standard output, which is
    // captured here so it can be checked.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(wnd.Create(0, 0, 100, 100));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("hWnd==0"), std::string::npos);
    EXPECT_NE(wnd.m_hWnd, first);
    EXPECT_EQ(platform::get_window_data(wnd.m_hWnd), &wnd);
    EXPECT_EQ(platform::window_title(wnd.m_hWnd), "Vellmar 0.0.0.0");
    EXPECT_FALSE(platform::is_window_visible(wnd.m_hWnd)) << "created hidden";
    platform::destroy_window(first);
}

// The game's map: which messages end at GameApp and which go on to the
// default procedure.
TEST_F(MessageMapTest, GameAppHandlesOnlyItsSwallowedMessages) {
    GameApp app(nullptr);
    g_ExitRequest = false;
    struct Case {
        const char* name;
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        bool handled;
    };
    // True marks the messages that stop at GameApp. The hot keys and the timer have handlers too,
    // but their results let the message go on, so they count as unhandled here.
    const Case cases[] = {
        {"paint", WM_PAINT, 0, 0, false},
        {"mouse leave", WM_MOUSELEAVE, 0, 0, true},
        {"nc mouse move", WM_NCMOUSEMOVE, 0, 0, false},
        {"key down", WM_KEYDOWN, 'A', 1, false},
        {"sys key down", WM_SYSKEYDOWN, 'X', 1 | (1 << 29), true},
        {"sys key repeat", WM_SYSKEYDOWN, 'X', (1 << 30) | (1 << 29), true},
        {"sys char", WM_SYSCHAR, 'x', 0, true},
        {"char", WM_CHAR, 0xD6, 1, false},
        {"boss hot key", WM_HOTKEY, GameApp::kHotKeyBoss1, 0, false},
        {"peer hot key", WM_HOTKEY, GameApp::kHotKeyFromPeer, 0, false},
        {"shake timer", WM_TIMER, GameApp::kShakeTimer, 0, false},
        {"system command", WM_SYSCOMMAND, SC_CLOSE, 0, false},
        {"close while running", WM_CLOSE, 0, 0, true},
        {"download hand-off", 0x7F2, 0, 0, false},
        {"unmapped", WM_USER + 99, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app.RouteMessage(c.msg, c.wp, c.lp), c.handled);
    }
    // The "close while running" row raised a request; it is dropped so that it does not reach the
    // next test.
    close_request_taken();
}

TEST_F(MessageMapTest, GameAppCloseAsksFirstAndDestroysOnlyWhenQuitting) {
    GameApp app(nullptr);
    ASSERT_TRUE(app.Create(0, 0, 200, 100));
    g_ExitRequest = false;
    close_request_taken();
    // The close box: through the system command to WM_CLOSE, which only
    // raises the close request.
    platform::send_message(app.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(platform::is_window(app.m_hWnd));
    EXPECT_TRUE(close_request_taken());
    close_request_taken();

    // Once quitting has been decided, the same WM_CLOSE is passed on, and the default procedure
    // destroys the window instead of raising another request.
    g_ExitRequest = true;
    platform::send_message(app.m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(platform::is_window(app.m_hWnd));
    EXPECT_EQ(app.m_destroyed, 1);
    EXPECT_FALSE(close_request_taken());
    g_ExitRequest = false;
}

TEST_F(MessageMapTest, AltF4RaisesTheCloseRequestLikeTheCloseBox) {
    GameApp app(nullptr);
    close_request_taken();
    struct Case {
        WPARAM vk;
        std::uint32_t lp;
        bool request;
    };
    // The low 1 is the repeat count of an ordinary key press. A request needs all three
    // conditions: F4, the Alt bit set and the repeat bit clear. Each of the other rows breaks one
    // of them.
    const Case cases[] = {
        {VK_F4, 1u | (1u << 29), true},
        {VK_F4, (1u << 29) | (1u << 30), false},  // auto-repeat
        {VK_F4, 1u, false},                       // no Alt
        {'X', 1u | (1u << 29), false},
    };
    for (const Case& c : cases) {
        close_request_taken();
        // Handled in all four rows, whether or not a request results, so the default procedure
        // does not get to act on these system keys.
        EXPECT_TRUE(app.RouteMessage(WM_SYSKEYDOWN, c.vk, static_cast<LPARAM>(c.lp)));
        EXPECT_EQ(close_request_taken(), c.request) << c.vk << " " << c.lp;
    }
    close_request_taken();
}

// The game's whole window life: created hidden at its place, shown with the
// hot key registered, a close request quits in the next frame, and the loop
// ends with the window's destroyed flag set and the stop steps run.
TEST_F(MessageMapTest, GameAppRunsUntilACloseRequestQuits) {
    // The server's public key, without which the game's steps refuse to create the window.
    const bool own_key = !std::filesystem::exists("init/pub.pem");
    // A key that is already in the working folder is used as it is. Otherwise a throwaway pair is
    // made and only its public half is written.
    if (own_key) {
        std::filesystem::create_directories("init");
        EVP_PKEY* key = EVP_RSA_gen(1024);
        BIO* pem = BIO_new_file("init/pub.pem", "w");
        PEM_write_bio_PUBKEY(pem, key);
        BIO_free(pem);
        EVP_PKEY_free(key);
    }
    g_ExitRequest = false;
    close_request_taken();
    // Different from the usual 1024 x 768, so the client size measured below must have come from
    // these globals.
    g_CanvasWidth = 640;
    g_CanvasHeight = 480;
    GameApp app(nullptr);
    ASSERT_TRUE(app.CreateMainWindow());
    EXPECT_FALSE(platform::is_window_visible(app.m_hWnd));
    int cw = 0, ch = 0;
    platform::client_size(app.m_hWnd, &cw, &ch);
    EXPECT_EQ(cw, 640);
    EXPECT_EQ(ch, 480);
    // Posted and not sent: it waits in the queue until Run dispatches it, so the request exists
    // before the first frame.
    platform::post_message(app.m_hWnd, WM_CLOSE, 0, 0);
    testing::internal::CaptureStdout();
    app.Run();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(platform::is_window_visible(app.m_hWnd));
    EXPECT_FALSE(platform::register_hotkey(app.m_hWnd, 5, MOD_ALT, VK_SPACE)) << "Alt+Space is registered";
    // The waiting message is dispatched before the first Idle, and that one frame already sees the
    // request and quits. A second frame would mean the request was missed.
    EXPECT_EQ(app.m_frameCounter, 1u);
    EXPECT_EQ(app.m_destroyed, 1);
    EXPECT_TRUE(g_ExitRequest);
    EXPECT_NE(out.find("Quit in idle"), std::string::npos);
    EXPECT_NE(out.find("BeforeExit;"), std::string::npos);
    g_ExitRequest = false;
    g_CanvasWidth = 1024;
    g_CanvasHeight = 768;
    if (own_key) std::filesystem::remove_all("init");
}

// The loop dispatches every waiting message before one Idle runs, and runs
// no Idle once the window is destroyed.
class LoopApp : public WApplication {
public:
    LoopApp() : WApplication(nullptr) {}
    const message_map* GetMessageMap() const override { return &s_map; }
    bool CreateMainWindow() override { return Create(0, 0, 160, 120); }
    // Fills the queue with three probes before the loop's first Idle, which must therefore find
    // all three handled.
    void AfterCreate() override {
        for (int i = 0; i < 3; ++i) platform::post_message(m_hWnd, kProbe, 0, 0);
    }
    // The first call queues two more probes, and the second ends the frames by setting the
    // destroyed flag. The message it posts then keeps the loop turning, so a further Idle would
    // have the chance to run and be noticed.
    void Idle() override {
        seen_at_idle.push_back(handled);
        if (seen_at_idle.size() == 1) {
            platform::post_message(m_hWnd, kProbe, 0, 0);
            platform::post_message(m_hWnd, kProbe, 0, 0);
        } else {
            m_destroyed = 1;
            platform::post_message(m_hWnd, kProbe + 1, 0, 0);
        }
    }
    int handled = 0;
    std::vector<int> seen_at_idle;
    static const message_map s_map;

protected:
    int OnProbe(WPARAM, LPARAM) {
        ++handled;
        return 0;
    }
    int OnQuitProbe(WPARAM, LPARAM) {
        // Several loop turns without Idle before the quit arrives.
        if (++quit_turns < 5) platform::post_message(m_hWnd, kProbe + 1, 0, 0);
        else platform::post_quit_message(0);
        // Keeps the message from the base map. The handler reposts it four times and asks for the
        // quit on the fifth, which gives the loop several turns with the destroyed flag set.
        return -1;
    }
    int quit_turns = 0;
    static const message_map_entry s_entries[];
};
const message_map_entry LoopApp::s_entries[] = {
    {kProbe, 0, map_handler(&LoopApp::OnProbe)},
    {kProbe + 1, 0, map_handler(&LoopApp::OnQuitProbe)},
    {0, 0, nullptr},
};
const message_map LoopApp::s_map = {&WApplication::s_messageMap, LoopApp::s_entries};

TEST_F(MessageMapTest, RunDrainsTheQueueBeforeEachIdle) {
    LoopApp app;
    ASSERT_TRUE(app.CreateMainWindow());
    app.Run();
    // Three probes before the first Idle and 3 + 2 = 5 before the second. A loop that ran Idle
    // after each message would start with 1, and an Idle after destruction would add a third
    // entry.
    EXPECT_EQ(app.seen_at_idle, (std::vector<int>{3, 5}));
    EXPECT_TRUE(platform::is_window_visible(app.m_hWnd));
}

// Needs no fixture, since the placement is worked out from numbers alone, without a window or a
// screen.
TEST(WindowPlacement, CentresOrShrinksToTheScreen) {
    struct Case {
        const char* name;
        int cw, ch, sw, sh;
        bool micro;
        platform::Rect frame;
        window_placement want;
    };
    const platform::Rect none{};
    // A title bar of 26 and borders of 3. The frame adds 3 + 3 to the width, 1024 to 1030, and
    // takes 26 + 3 from the canvas height, 718 to 689.
    const platform::Rect framed{3, 26, 3, 3};
    // Centring halves the free space: (1920 - 1024) / 2 = 448 and (1080 - 768) / 2 = 156. The
    // height limit is the screen height less 50. At or above it the window moves to the top and
    // takes that height, so 768 on a 768 screen becomes 718. On a 600 screen, 550 already goes to
    // the top, while 549 is still centred at 51 / 2 = 25. A canvas wider than the screen starts at
    // x = 0, not at a negative place.
    const Case cases[] = {
        {"full HD", 1024, 768, 1920, 1080, false, none, {448, 156, 1024, 768, 768}},
        {"768 high", 1024, 768, 1366, 768, false, none, {171, 0, 1024, 718, 718}},
        {"768 high with a frame", 1024, 768, 1366, 768, false, framed, {171, 0, 1030, 718, 689}},
        {"exactly at the limit", 800, 550, 1024, 600, false, none, {112, 0, 800, 550, 550}},
        {"one below the limit", 800, 549, 1024, 600, false, none, {112, 25, 800, 549, 549}},
        {"micro client never shrinks", 1024, 768, 1366, 768, true, none, {171, 0, 1024, 768, 768}},
        {"wider than the screen", 1280, 720, 1024, 1080, false, none, {0, 180, 1280, 720, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_placement p = place_main_window(c.cw, c.ch, c.sw, c.sh, c.micro, c.frame);
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.width, c.want.width);
        EXPECT_EQ(p.height, c.want.height);
        EXPECT_EQ(p.canvas_height, c.want.canvas_height);
    }
}

}  // namespace
