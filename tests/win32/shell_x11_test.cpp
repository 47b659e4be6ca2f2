// The game shell on a real X server of its own: key presses, typing, clicks
// and wheel notches made with xdotool reach the game's input queues and
// mouse device through the main window's handlers; the chat window docks
// beside the main window and follows it, as the X server itself reports its
// place; the boss key reaches our own copies only, and a copy's hot key
// comes back as a message. Needs Xvfb and xdotool; skips without them.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/geometry.h"
#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxobject.h"
#include "engine/glbind/glbind.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/game_steps.h"
#include "engine/win32/vlos.h"
#include "game/chat_window.h"
#include "game/gui/click.h"
#include "game/gui/panel.h"
#include "game/misc/input.h"
#include "game/shell_services.h"
#include "platform/window.h"
#include "tests/support/xserver.h"

// Last: its macros must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

void pump_once() {
    platform::WinMessage m;
    while (platform::peek_message(&m, true)) platform::dispatch_message(m);
}

void pump_for(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        pump_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Pumps until `done` holds or the deadline passes.
template <class F>
bool pump_until(F done) {
    const auto until = Clock::now() + kDeadline;
    while (!done()) {
        if (Clock::now() >= until) return false;
        pump_for(5);
    }
    return true;
}

// xdotool while the window keeps reading its events.
int xdotool(const std::string& args) { return vell_test::xdotool(args, [] { pump_once(); }); }

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Geometry& g) {
    return o << g.x << "," << g.y << " " << g.w << "x" << g.h;
}

// Where the X server has the window (no window manager: no frame).
Geometry x_geometry(Display* d, unsigned long id) {
    Geometry g;
    Window root = 0, child = 0;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, Window(id), &root, &gx, &gy, &gw, &gh, &border, &depth)) return g;
    XTranslateCoordinates(d, Window(id), root, 0, 0, &g.x, &g.y, &child);
    g.w = int(gw);
    g.h = int(gh);
    return g;
}

class ShellX11 : public ::testing::Test {
protected:
    // One X server for the suite. The window system stays up to the end of
    // the process: quitting it unloads the GL driver its drawing loaded.
    static void SetUpTestSuite() {
        if (vell_test::find_program("Xvfb").empty() || vell_test::find_program("xdotool").empty()) return;
        x_ = vell_test::PrivateXServer::start(&why_).release();
        if (x_) x_->use();
    }
    static void TearDownTestSuite() {
        delete x_;
        x_ = nullptr;
    }
    void SetUp() override {
        if (vell_test::find_program("Xvfb").empty()) GTEST_SKIP() << "no Xvfb";
        if (vell_test::find_program("xdotool").empty()) GTEST_SKIP() << "no xdotool";
        ASSERT_NE(x_, nullptr) << why_;
        ASSERT_TRUE(platform::window_system_init());
        game::install_shell_services();
        app_ = std::make_unique<GameApp>(nullptr);
        g_App = app_.get();
        g_Os = &os_;
        ASSERT_TRUE(app_->Create(100, 100, 400, 300));
        platform::show_window(app_->m_hWnd, true);
        g_MouseWindow = app_->m_hWnd;
        xid_ = std::to_string(platform::native_window_id(app_->m_hWnd));
        ASSERT_NE(xid_, "0");
        display_ = XOpenDisplay(x_->display().c_str());
        ASSERT_NE(display_, nullptr);
        gamengine::input::queues().reset();
        gamengine::input::mouse_device::instance() = gamengine::input::mouse_device();
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        if (g_App) game::the_chat_window().Destroy();
        g_BossKey = 0;
        app_.reset();
        g_Os = nullptr;
        g_App = nullptr;
    }
    bool focus() {
        if (xdotool("windowfocus --sync " + xid_) != 0) return false;
        return pump_until([&] { return platform::foreground_window() == app_->m_hWnd && app_->m_active; });
    }
    // Every entry of the character ring, in order.
    static std::vector<int> ring() {
        std::vector<int> out;
        for (int v = gamengine::input::input_pop_char(); v != 0; v = gamengine::input::input_pop_char())
            out.push_back(v);
        return out;
    }

    static vell_test::PrivateXServer* x_;
    static std::string why_;
    win_vlos os_;
    std::unique_ptr<GameApp> app_;
    std::string xid_;
    Display* display_ = nullptr;
};

vell_test::PrivateXServer* ShellX11::x_ = nullptr;
std::string ShellX11::why_;

TEST_F(ShellX11, RealInputReachesTheInputQueues) {
    namespace in = gamengine::input;
    ASSERT_EQ(xdotool("mousemove --window " + xid_ + " 40 50"), 0);
    ASSERT_TRUE(focus());
    pump_for(50);
    ring();

    ASSERT_EQ(xdotool("key --clearmodifiers a"), 0);
    std::vector<int> got;
    ASSERT_TRUE(pump_until([&] {
        for (int v : ring()) got.push_back(v);
        return got.size() >= 2;
    }));
    EXPECT_EQ(got, (std::vector<int>{-'A', 'a'})) << "key event, then its character";
    EXPECT_FALSE(in::queues().key_bit('A')) << "released again";

    // Ctrl held: a Ctrl combination is a hot key, not a character.
    ASSERT_EQ(in::register_hotkey(3, 512 + 'S'), 0);
    // The whole combination typed before the program reads any of it: Ctrl
    // counts as held while the S is handled.
    ASSERT_EQ(xdotool("key ctrl+s"), 0);
    int index = -1;
    ASSERT_TRUE(pump_until([&] { return in::queues().pop_hotkey(&index); })) << ::testing::PrintToString(ring());
    EXPECT_EQ(index, 3);
    ASSERT_TRUE(pump_until([&] { return in::queues().key_bit(200); })) << "Ctrl released";

    // The pointer, a click and three wheel notches within one frame.
    auto& device = in::mouse_device::instance();
    ASSERT_EQ(xdotool("mousemove --window " + xid_ + " 60 70"), 0);
    ASSERT_TRUE(pump_until([&] { return device.x == 60 && device.y == 70; }));
    EXPECT_EQ(g_MouseX, 60);
    EXPECT_EQ(g_MouseY, 70);
    EXPECT_EQ(app_->m_mouseInside, 1);
    device.clear_frame_state();
    ASSERT_EQ(xdotool("click 1"), 0);
    // Press and release before any frame: the press stays for the frame,
    // the release follows once the frame has taken the state.
    ASSERT_TRUE(pump_until([&] { return device.waiting_releases == in::mouse_device::button_left; }));
    EXPECT_EQ(device.buttons & in::mouse_device::button_left, in::mouse_device::button_left);
    EXPECT_EQ(device.left_released, 0);
    device.clear_frame_state();
    EXPECT_EQ(device.left_released, 1);
    EXPECT_EQ(device.buttons & in::mouse_device::button_left, 0u);
    ASSERT_EQ(xdotool("click --repeat 3 --delay 10 4"), 0);
    ASSERT_TRUE(pump_until([&] { return device.scroll_y >= 360; }));
    pump_for(50);
    EXPECT_EQ(device.scroll_y, 360) << "every notch counts";

    // Alt+F4 is the close request, and the window stays.
    ASSERT_EQ(xdotool("key alt+F4"), 0);
    ASSERT_TRUE(pump_until([&] { return win32shell::take_close_request(); }));
    EXPECT_TRUE(platform::is_window(app_->m_hWnd));
}

TEST_F(ShellX11, WithTheInputMethodOffKeysTypeTheirPlainCharacters) {
    ASSERT_EQ(xdotool("mousemove --window " + xid_ + " 40 50"), 0);
    ASSERT_TRUE(focus());
    os_.disable_ime(true);
    EXPECT_FALSE(platform::input_method_on());
    pump_for(50);
    ring();
    ASSERT_EQ(xdotool("key --clearmodifiers b shift+b 7 shift+7"), 0);
    std::vector<int> chars;
    ASSERT_TRUE(pump_until([&] {
        for (int v : ring())
            if (v > 0) chars.push_back(v);
        return chars.size() >= 4;
    }));
    EXPECT_EQ(chars, (std::vector<int>{'b', 'B', '7', '&'}));
    os_.disable_ime(false);
    EXPECT_TRUE(platform::input_method_on());
}

TEST_F(ShellX11, ChatWindowDocksBesideTheMainWindowAndFollowsIt) {
    game::chat_window& chat = game::the_chat_window();
    game::child_window::s_dockState = game::dock_none;
    chat.Show(true);
    ASSERT_NE(chat.window(), nullptr);
    // (Read each time: SDL makes the X window again when it first draws.)
    auto geometry = [&] { return x_geometry(display_, platform::native_window_id(chat.window())); };
    auto chat_at = [&](Geometry want) { return pump_until([&] { return geometry() == want; }); };
    // Owned by the main window.
    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(display_, Window(platform::native_window_id(chat.window())), &owner));
    EXPECT_EQ(owner, Window(platform::native_window_id(app_->m_hWnd)));
    // First show: at the right edge, 350 wide, as high as the main window.
    EXPECT_TRUE(chat_at({500, 100, 350, 300})) << geometry();
    EXPECT_EQ(chat.m_dockedRight, 1);

    // The main window moves: the chat window follows.
    platform::move_window(app_->m_hWnd, 300, 150);
    EXPECT_TRUE(chat_at({700, 150, 350, 300})) << geometry();

    // Dragged by hand to the left of the main window: docks at its left edge.
    ASSERT_EQ(xdotool("windowmove " + std::to_string(platform::native_window_id(chat.window())) + " 20 150"), 0);
    EXPECT_TRUE(chat_at({-50, 150, 350, 300})) << geometry();
    EXPECT_EQ(chat.m_dockedRight, 0);
    // Its outer edge sized by hand: only the width changes, never below 250.
    ASSERT_EQ(xdotool("windowsize " + std::to_string(platform::native_window_id(chat.window())) + " 280 500"), 0);
    EXPECT_TRUE(chat_at({20, 150, 280, 300})) << geometry();
    ASSERT_EQ(xdotool("windowsize " + std::to_string(platform::native_window_id(chat.window())) + " 100 300"), 0);
    EXPECT_TRUE(chat_at({50, 150, 250, 300})) << geometry();
    int w = 0, h = 0;
    chat.Size(&w, &h);
    EXPECT_EQ(w, 250);
    EXPECT_EQ(h, 300);

    // Hidden and shown again: docked where it was.
    chat.Show(false);
    pump_for(50);
    chat.Show(true);
    EXPECT_TRUE(chat_at({50, 150, 250, 300})) << geometry();
}

TEST_F(ShellX11, ChatWindowTakesAClickAsAPressThenARelease) {
    // A widget of the chat window's panel that counts its presses and clicks.
    struct counting : gamengine::gui::click_uiobject {
        void press() override {
            if (_state != 3) ++presses;
            click_uiobject::press();
        }
        void click() override {
            if (_state == 3) ++clicks;
            click_uiobject::click();
        }
        int presses = 0, clicks = 0;
    };
    game::chat_window& chat = game::the_chat_window();
    chat.Show(true);
    ASSERT_TRUE(pump_until([&] { return chat.m_canvas != nullptr; }));
    chat.init_panel();  // no chat script here: the panel stays empty
    ASSERT_NE(chat.m_root, nullptr);
    auto* w = new counting;
    w->_rect = gamengine::gui::ui_rect{0, 0, 100, 100};
    gamengine::gui::attach_child(chat.m_root, w);
    // To a point of the window, on the screen.
    auto move_to = [&](int x, int y) {
        const Geometry g = x_geometry(display_, platform::native_window_id(chat.window()));
        return xdotool("mousemove " + std::to_string(g.x + x) + " " + std::to_string(g.y + y));
    };
    ASSERT_EQ(move_to(20, 20), 0);
    ASSERT_TRUE(pump_until([&] { return chat.m_record.x == 20 && chat.m_record.y == 20; }));
    os_.chat_mouse_message();

    // Both halves of the click arrive before the next frame (the move after
    // it tells when they have been read).
    ASSERT_EQ(xdotool("click 1"), 0);
    ASSERT_EQ(move_to(21, 21), 0);
    ASSERT_TRUE(pump_until([&] { return chat.m_record.x == 21; }));
    os_.chat_mouse_message();
    EXPECT_EQ(w->presses, 1);
    EXPECT_EQ(w->clicks, 0);
    os_.chat_mouse_message();
    EXPECT_EQ(w->clicks, 1);
    EXPECT_EQ(chat.m_record.buttons & 1u, 0u);
    os_.chat_mouse_message();
    EXPECT_EQ(w->presses, 1) << "one click, one press";
}

TEST_F(ShellX11, ChatWindowDrawsEveryFourthFrameAndPresentsItsCanvas) {
    game::chat_window& chat = game::the_chat_window();
    chat.Show(true);
    ASSERT_TRUE(pump_until([&] { return chat.m_canvas != nullptr; }));
    gfx::WCanvas* before = chat.m_canvas.get();
    // The canvas is what Draw fills; here it gets a colour of its own.
    auto fill = [&](uint16_t colour) {
        for (int y = 0; y < chat.m_canvas->GetH(); ++y) {
            uint16_t* row = chat.m_canvas->Row(y);
            for (int x = 0; x < chat.m_canvas->GetW(); ++x) row[x] = colour;
        }
    };
    fill(0xF800);
    chat.Present();
    auto pixel = [&](int x, int y) -> unsigned long {
        XImage* img = XGetImage(display_, Window(platform::native_window_id(chat.window())), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0;
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return p & 0xFFFFFF;
    };
    auto red = [](unsigned long p) { return (p >> 16) >= 0xF8 && ((p >> 8) & 0xFF) < 8 && (p & 0xFF) < 8; };
    // Read without pumping: an exposure of the new window still queued would
    // repaint it from the panel (black here) over the picture under test.
    const auto until = Clock::now() + kDeadline;
    while (!red(pixel(10, 10)) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(red(pixel(10, 10))) << std::hex << pixel(10, 10);
    // Drawing made the X window anew; it is still the main window's.
    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(display_, Window(platform::native_window_id(chat.window())), &owner));
    EXPECT_EQ(owner, Window(platform::native_window_id(app_->m_hWnd)));

    // Outside the window the canvas is redrawn (cleared here: no panel) on
    // every fourth frame only; inside, every frame.
    chat.m_mouseInside = 0;
    game::child_window::s_frameCounter = 0;
    int drawn = 0;
    for (int frame = 0; frame < 8; ++frame) {
        fill(0x07E0);
        os_.update_chat_window();
        if (chat.m_canvas->Row(0)[0] == 0) ++drawn;
    }
    EXPECT_EQ(drawn, 2);
    chat.m_mouseInside = 1;
    drawn = 0;
    for (int frame = 0; frame < 3; ++frame) {
        fill(0x07E0);
        os_.update_chat_window();
        if (chat.m_canvas->Row(0)[0] == 0) ++drawn;
    }
    EXPECT_EQ(drawn, 3);
    EXPECT_EQ(chat.m_canvas.get(), before) << "the same size keeps its canvas";
}

gfx::WCanvas* g_test_canvas = nullptr;

TEST_F(ShellX11, PresentShowsTheCanvasAndSkipsBackgroundFrames) {
    gfx::WCanvas canvas(400, 300);
    g_test_canvas = &canvas;
    game::shell_screen_hooks hooks;
    hooks.canvas = [] { return g_test_canvas; };
    game::set_shell_screen_hooks(hooks);
    auto fill = [&](uint16_t colour) {
        for (int y = 0; y < canvas.GetH(); ++y)
            for (int x = 0; x < canvas.GetW(); ++x) canvas.Row(y)[x] = colour;
    };
    auto pixel = [&]() -> unsigned long {
        XImage* img = XGetImage(display_, Window(platform::native_window_id(app_->m_hWnd)), 20, 20, 1, 1, AllPlanes,
                                ZPixmap);
        if (!img) return 0;
        const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    };
    auto is = [](unsigned long p, unsigned long want) {
        auto near = [](unsigned a, unsigned b) { return (a >> 3) == (b >> 3); };
        return near((p >> 16) & 0xFF, (want >> 16) & 0xFF) && near((p >> 8) & 0xFF, (want >> 8) & 0xFF) &&
               near(p & 0xFF, want & 0xFF);
    };
    app_->m_active = 1;
    fill(0x001F);  // blue
    os_.present();
    EXPECT_TRUE(pump_until([&] { return is(pixel(), 0x0000FF); })) << std::hex << pixel();
    // Events still on their way from the window's start (mapping, sizing,
    // exposure) are handled before the unpumped checks below.
    pump_for(200);
    // In the background only every third frame is shown (and drawn).
    app_->m_active = 0;
    app_->m_frameCounter = 4;
    EXPECT_TRUE(os_.skip_render());
    fill(0x07E0);  // green
    os_.present();
    // (Not pumping: a paint message would show the canvas as it is.)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(is(pixel(), 0x0000FF)) << "a skipped frame shows nothing";
    app_->m_frameCounter = 6;
    EXPECT_FALSE(os_.skip_render());
    os_.present();
    EXPECT_TRUE(pump_until([&] { return is(pixel(), 0x00FF00); })) << std::hex << pixel();
    game::set_shell_screen_hooks({});
    g_test_canvas = nullptr;
}

// A still screen: a frame that queues what the window shows already is
// dropped (not drawn, not presented, its pins let go); a frame that differs
// in a command, a record or a serial is drawn and presented, and so is the
// same frame after the window was exposed.
TEST_F(ShellX11, AStillFrameIsDrawnAndPresentedAgainOnlyWhenItChangesOrTheWindowIsExposed) {
    gfx::WCanvas canvas(400, 300);
    g_test_canvas = &canvas;
    game::shell_screen_hooks hooks;
    hooks.canvas = [] { return g_test_canvas; };
    game::set_shell_screen_hooks(hooks);
    app_->m_active = 1;
    // Events still on their way from the window's start first.
    pump_for(200);
    const Window xwin = Window(platform::native_window_id(app_->m_hWnd));
    auto window_pixel = [&](int x, int y) -> uint16_t {
        XImage* img = XGetImage(display_, xwin, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0;
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return uint16_t(((p >> 19) & 31) << 11 | ((p >> 10) & 63) << 5 | ((p >> 3) & 31));
    };
    auto fill = [&](uint16_t colour) {
        for (int y = 0; y < canvas.GetH(); ++y)
            for (int x = 0; x < canvas.GetW(); ++x) canvas.Row(y)[x] = colour;
    };
    gfx::WBox red(50, 40, 0xF800), red_again(50, 40, 0xF800), blue(50, 40, 0x001F);
    gfx::WLine line(30, 0xFFFF);
    gfx::WBitmap picture;
    ASSERT_EQ(picture.Create(8, 8, 0x07FF), 0);
    // The frame: a box at (box_x, 10) and the picture (pinned) at (200, 200).
    auto frame = [&](gfx::WBox& box, int box_x, bool with_line) {
        canvas.BeginRender();
        canvas.SetDrawPos(box_x, 10);
        canvas.Draw(&box, 0);
        canvas.SetDrawPos(200, 200);
        canvas.Draw(&picture, 0);
        if (with_line) {
            canvas.SetDrawPos(300, 250);
            canvas.Draw(&line, 0);
        }
    };
    const struct Case {
        const char* what;
        bool changed;
        std::function<void()> next_frame;
    } cases[] = {
        {"the same frame", false, [&] { frame(red, 10, false); }},
        {"the same picture from another box of the same record", false, [&] { frame(red_again, 10, false); }},
        {"the box moved", true, [&] { frame(red, 12, false); }},
        {"the box has another colour", true, [&] { frame(blue, 10, false); }},
        {"the picture's serial was renewed", true,
         [&] {
             gfx::RenewSerial(&picture);
             frame(red, 10, false);
         }},
        {"one more draw", true, [&] { frame(red, 10, true); }},
        {"the window was exposed", true,
         [&] {
             const unsigned before = platform::window_paint_count(app_->m_hWnd);
             XClearArea(display_, xwin, 0, 0, 0, 0, True);
             XFlush(display_);
             EXPECT_TRUE(pump_until([&] { return platform::window_paint_count(app_->m_hWnd) != before; }));
             frame(red, 10, false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A frame of its own, then the base frame: both drawn and shown.
        canvas.BeginRender();
        canvas.Clear(0x0841);
        os_.present();
        frame(red, 10, false);
        os_.present();
        ASSERT_EQ(canvas.Row(20)[20], 0xF800);
        ASSERT_TRUE(pump_until([&] { return window_pixel(100, 100) == 0x0841; }));
        // The canvas is painted over by hand: a frame that is drawn again
        // paints its box over it, one that is presented shows it.
        fill(0x07E0);
        c.next_frame();
        os_.present();
        EXPECT_FALSE(canvas.rendering()) << "the frame is closed either way";
        EXPECT_EQ(picture.m_inBlit, 0) << "and its pins let go";
        EXPECT_EQ(canvas.Row(20)[20] != 0x07E0, c.changed) << "drawn again";
        if (c.changed)
            EXPECT_TRUE(pump_until([&] { return window_pixel(100, 100) == 0x07E0; })) << "presented";
        else
            EXPECT_EQ(window_pixel(100, 100), 0x0841) << "not presented";
    }
    game::set_shell_screen_hooks({});
    g_test_canvas = nullptr;
}

TEST_F(ShellX11, BossKeyReachesOnlyOurOwnCopies) {
    // A copy of this program (same file, same user) that only waits, and a
    // process of another program.
    const pid_t copy = fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        for (;;) pause();
    }
    pid_t other = 0;
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    ASSERT_EQ(posix_spawnp(&other, "sleep", nullptr, nullptr, argv, environ), 0);
    struct Reaper {
        pid_t a, b;
        ~Reaper() {
            kill(a, SIGKILL);
            kill(b, SIGKILL);
            waitpid(a, nullptr, 0);
            waitpid(b, nullptr, 0);
        }
    } reaper{copy, other};

    // Windows standing for them, made on a connection of the test's own.
    Display* d = display_;
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    auto make = [&](const char* title, pid_t pid, bool mapped) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
        XStoreName(d, w, title);
        unsigned long p = static_cast<unsigned long>(pid);
        XChangeProperty(d, w, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&p), 1);
        if (mapped) XMapWindow(d, w);
        return w;
    };
    const Window shown_copy = make("Vellmar 0.0.0.0", copy, true);
    const Window hidden_copy = make("Vellmar 0.0.0.0", copy, false);
    const Window impostor = make("Vellmar 0.0.0.0", other, true);
    const Window unrelated = make("Notes", copy, true);
    XSync(d, False);
    ASSERT_TRUE(pump_until([&] {
        XWindowAttributes a;
        return XGetWindowAttributes(d, shown_copy, &a) && a.map_state == IsViewable;
    }));

    std::map<unsigned long, bool> found;
    for (const platform::PeerWindow& p : platform::peer_windows(kCopyTitlePrefix)) found[p.id] = p.visible;
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(found.count(shown_copy) && found[shown_copy]);
    EXPECT_TRUE(found.count(hidden_copy) && !found[hidden_copy]);
    EXPECT_FALSE(found.count(impostor)) << "another program's window with our title";
    EXPECT_FALSE(found.count(unrelated));
    EXPECT_FALSE(found.count(platform::native_window_id(app_->m_hWnd))) << "not ourselves";

    // The key hides this copy and tells the copies that were shown too.
    g_BossKey = 1;
    platform::send_message(app_->m_hWnd, WM_HOTKEY, GameApp::kHotKeyBoss1, 0);
    EXPECT_FALSE(platform::is_window_visible(app_->m_hWnd));
    const Atom hot = XInternAtom(d, "_VELL_HOTKEY", False);
    std::map<unsigned long, long> told;
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until && told.empty()) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == hot) told[e.xclient.window] = e.xclient.data.l[0];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(told, (std::map<unsigned long, long>{{shown_copy, GameApp::kHotKeyFromPeer}}));

    // Another copy's key comes back as the hot-key message and is passed
    // on to nobody.
    ASSERT_TRUE(platform::post_peer_hotkey(platform::native_window_id(app_->m_hWnd), GameApp::kHotKeyFromPeer));
    EXPECT_TRUE(pump_until([&] { return platform::is_window_visible(app_->m_hWnd); }));
    pump_for(200);
    int more = 0;
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && e.xclient.message_type == hot) ++more;
    }
    EXPECT_EQ(more, 0);
}

// Drawn in the frame of its first show through SDL's own renderer (the
// present's path when the server refuses shared memory), after the scripts
// asked for OpenGL on the main window: making the renderer makes the chat
// window's system window anew, which must come up where it was just placed
// and not where it was created, or the next dock finds it left of the main
// window. Three first shows, each drawn before its move was read back.
TEST_F(ShellX11, ChatWindowDrawnInTheFrameOfItsFirstShowStaysAtTheRightEdge) {
    glbind::connect_renderer();
    setenv("VELL_PRESENT", "texture", 1);
    EXPECT_TRUE(opengl_available());  // pywin32.check_opengl()
    game::chat_window& chat = game::the_chat_window();
    auto geometry = [&] { return x_geometry(display_, platform::native_window_id(chat.window())); };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        game::child_window::s_dockState = game::dock_none;
        chat.Show(true);
        // The chat window draws every fourth frame: this is that frame.
        for (int frame = 0; frame < 4; ++frame) os_.update_chat_window();
        EXPECT_TRUE(pump_until([&] { return geometry() == Geometry{500, 100, 350, 300}; })) << geometry();
        pump_for(100);
        EXPECT_EQ(geometry(), (Geometry{500, 100, 350, 300}));
        EXPECT_EQ(chat.m_dockedRight, 1);
        chat.Destroy();
    }
    unsetenv("VELL_PRESENT");
    gfx::set_renderer_calls(nullptr);
}

}  // namespace
