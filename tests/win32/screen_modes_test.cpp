// Window presets, full screen and the micro client's canvas size, on a
// stand-in window layer (the X server of the tests cannot change display
// modes) and stand-in game hooks that record what the switches ask for.
#include "engine/win32/screen_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/win32/GameApp.h"
#include "engine/win32/game_steps.h"
#include "platform/sync.h"
#include "tests/support/xserver.h"

namespace {

std::vector<std::string> g_log;

// A captioned window has a frame of 8 px on the sides and the bottom and a
// 30 px title bar; a popup has none.
class fake_layer final : public screen_window_layer {
public:
    int screen_w = 1920, screen_h = 1080;
    bool refuse_mode = false, refuse_restore = false;
    std::uint32_t current_style = k_main_window_style;
    platform::Rect rect{100, 50, 100 + 1040, 50 + 806};
    int mode_w = 0, mode_h = 0;  // the display mode set, 0 when the system's own

    void screen_size(int* w, int* h) override {
        *w = mode_w ? mode_w : screen_w;
        *h = mode_h ? mode_h : screen_h;
    }
    platform::Rect window_rect(HWND) override { return rect; }
    void outer_size(std::uint32_t style, int w, int h, int* ow, int* oh) override {
        const bool caption = style & WS_CAPTION;
        *ow = w + (caption ? 16 : 0);
        *oh = h + (caption ? 38 : 0);
    }
    std::uint32_t style(HWND) override { return current_style; }
    void set_style(HWND, std::uint32_t style) override {
        current_style = style;
        g_log.push_back("style " + std::to_string(style));
    }
    void resize(HWND, int ow, int oh) override {
        rect.right = rect.left + ow;
        rect.bottom = rect.top + oh;
        g_log.push_back("resize " + std::to_string(ow) + "x" + std::to_string(oh));
    }
    void move_resize(HWND, int x, int y, int ow, int oh) override {
        rect = {x, y, x + ow, y + oh};
        g_log.push_back("move " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(ow) + "x" +
                        std::to_string(oh));
    }
    bool change_display_mode(HWND, int w, int h, int bits) override {
        g_log.push_back("mode " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(bits));
        if (refuse_mode) return false;
        mode_w = w;
        mode_h = h;
        return true;
    }
    bool restore_display_mode(HWND) override {
        g_log.push_back("restore mode");
        if (refuse_restore) return false;
        mode_w = mode_h = 0;
        return true;
    }
    void set_focus(HWND) override { g_log.push_back("focus"); }
};

int g_mode = 2;
bool g_canvas = true;
bool g_warmap = false;
bool g_opengl = false;

screen_hooks recording_hooks() {
    screen_hooks h;
    h.game_mode = [] { return g_mode; };
    h.dock_chat_window = [] { g_log.push_back("dock chat"); };
    h.set_mouse_window = [](HWND) { g_log.push_back("mouse window"); };
    h.canvas_exists = [] { return g_canvas; };
    h.delete_canvas = [] { g_log.push_back("delete canvas"); };
    h.canvas_on_fullscreen = [](bool full) { g_log.push_back(std::string("canvas full ") + (full ? "1" : "0")); };
    h.restart_pacing = [] { g_log.push_back("pacing"); };
    h.warmap_exists = [] { return g_warmap; };
    h.recreate_warmap = [] { g_log.push_back("warmap"); };
    h.script_switch_screen = [] { g_log.push_back("game.switch_screen"); };
    h.opengl_canvas = [] { return g_opengl; };
    h.console = [](const char* line) { g_log.push_back(std::string("> ") + line); };
    return h;
}

win32shell::GameHooks g_game_hooks{};

class ScreenModes : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_mode = 2;
        g_canvas = true;
        g_warmap = false;
        g_opengl = false;
        app_ = new GameApp(nullptr);
        app_->m_presets[0] = {800, 600};
        app_->m_presets[1] = {1024, 768};
        app_->m_presets[2] = {1280, 720};
        app_->m_presetIndex = 1;
        app_->m_hWnd = reinterpret_cast<HWND>(&layer_);  // the fake layer never looks at it
        g_App = app_;
        g_CanvasWidth = 1024;
        g_CanvasHeight = 768;
        g_MicroClient = false;
        g_MicroDisplayWidth = g_MicroDisplayHeight = 0;
        reset_screen_mode_state();
        set_screen_window_layer(&layer_);
        set_screen_hooks(recording_hooks());
        g_game_hooks = {};
        g_game_hooks.init_canvas = [] { g_log.push_back("init_canvas " + std::to_string(g_CanvasWidth) + "x" +
                                                        std::to_string(g_CanvasHeight)); };
        win32shell::set_game_hooks(&g_game_hooks);
    }
    void TearDown() override {
        win32shell::set_game_hooks(nullptr);
        set_screen_window_layer(nullptr);
        set_screen_hooks({});
        reset_screen_mode_state();
        app_->m_hWnd = nullptr;
        g_App = nullptr;
        delete app_;
    }
    // The log without the console lines.
    static std::vector<std::string> actions() {
        std::vector<std::string> out;
        for (const auto& l : g_log)
            if (l.rfind("> ", 0) != 0) out.push_back(l);
        return out;
    }
    static bool printed(const std::string& line) {
        for (const auto& l : g_log)
            if (l == "> " + line) return true;
        return false;
    }
    fake_layer layer_;
    GameApp* app_ = nullptr;
};

TEST_F(ScreenModes, SwitchScreenRunsOnlyInTheWorldOrWhenForced) {
    struct {
        int mode, from, index;
        bool force, switches;
    } cases[] = {
        {1, 1, 2, false, false},  // the login screen
        {1, 1, 2, true, true},    // forced
        {2, 1, 2, false, true},
        {2, 2, 2, false, false},  // already there
        {2, 2, 2, true, true},    // forced again
        {2, 1, 3, true, false},   // no such preset
        {2, 1, -1, true, false},
        {3, 1, 0, false, false},  // only mode 2 switches unforced
    };
    for (const auto& c : cases) {
        g_log.clear();
        g_mode = c.mode;
        app_->m_presetIndex = c.from;
        SwitchScreen(c.index, c.force);
        EXPECT_EQ(!g_log.empty(), c.switches) << "mode " << c.mode << " index " << c.index << " force " << c.force;
        EXPECT_EQ(app_->m_presetIndex, c.switches ? c.index : c.from);
    }
}

TEST_F(ScreenModes, SwitchInAWindowResizesAndMakesTheCanvasAgain) {
    g_warmap = true;
    SwitchScreen(0, false);
    const std::vector<std::string> want = {"resize 816x638", "dock chat",     "focus",   "mouse window",
                                           "delete canvas",  "init_canvas 800x600", "pacing", "warmap",
                                           "game.switch_screen"};
    EXPECT_EQ(actions(), want);
    EXPECT_TRUE(printed("SwitchScreen1 0 full 0 \n"));
    EXPECT_TRUE(printed("SetWindowPos 0 0 816 638 sc 800 600 \n"));
    EXPECT_EQ(g_CanvasWidth, 800);
    EXPECT_EQ(g_CanvasHeight, 600);
}

// On a 1280 x 800 screen the third preset is 1280 x 800 and the window may be
// at most 750 high: the canvas loses what the frame adds.
TEST_F(ScreenModes, TallPresetShrinksTheCanvasToFitTheScreen) {
    layer_.screen_w = 1280;
    layer_.screen_h = 800;
    app_->m_presets[2] = {1280, 800};
    SwitchScreen(2, false);
    EXPECT_TRUE(printed("SetWindowPos 0 0 1296 750 sc 1280 712 \n"));
    EXPECT_EQ(layer_.rect.bottom - layer_.rect.top, 750);
    EXPECT_EQ(g_CanvasHeight, 712);
}

TEST_F(ScreenModes, FullScreenChangesTheModeOnlyWhenTheScreenDiffers) {
    // 1920 x 1080 screen, preset 1024 x 768: a mode change, and back.
    ASSERT_TRUE(ToggleFullscreen());
    EXPECT_TRUE(screen_mode_state().fullscreen);
    EXPECT_TRUE(screen_mode_state().display_mode_changed);
    EXPECT_EQ(layer_.current_style, (k_main_window_style & ~(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) | WS_POPUP);
    EXPECT_EQ(layer_.rect.left, 0);
    EXPECT_EQ(layer_.rect.right, 1024);
    EXPECT_EQ(layer_.rect.bottom, 768);
    EXPECT_TRUE(printed("toggle_fullscreen: window 1024 768 rc 1040 806 screen 1920,1080\n"));
    ASSERT_TRUE(ToggleFullscreen());
    EXPECT_FALSE(screen_mode_state().fullscreen);
    EXPECT_FALSE(screen_mode_state().display_mode_changed);
    EXPECT_EQ(layer_.current_style, k_main_window_style);
    EXPECT_EQ(layer_.rect.left, 100);  // back where it was
    EXPECT_EQ(layer_.rect.top, 50);
    int modes = 0, restores = 0;
    for (const auto& a : actions()) {
        modes += a == "mode 1024x768@32";
        restores += a == "restore mode";
    }
    EXPECT_EQ(modes, 1);
    EXPECT_EQ(restores, 1);

    // A screen of the preset's size: no mode is changed and none restored.
    g_log.clear();
    layer_.screen_w = 1024;
    layer_.screen_h = 768;
    ASSERT_TRUE(toggle_fullscreen());
    ASSERT_TRUE(toggle_fullscreen());
    for (const auto& a : actions()) {
        EXPECT_NE(a.rfind("mode", 0), 0u) << a;
        EXPECT_NE(a, "restore mode");
    }
}

// Same size before and after: the canvas stays and is only told.
TEST_F(ScreenModes, ToggleAtTheSameCanvasSizeOnlyTellsTheCanvas) {
    ASSERT_TRUE(ToggleFullscreen());
    std::vector<std::string> a = actions();
    EXPECT_EQ(a.back(), "canvas full 1");
    for (const auto& s : a) EXPECT_NE(s, "delete canvas");
    // Leaving: the framed window (806 high) fits the screen, so the canvas
    // keeps its size and is told once more.
    g_log.clear();
    ASSERT_TRUE(ToggleFullscreen());
    EXPECT_EQ(actions().back(), "canvas full 0");
}

// Leaving full screen on a short screen: the window's height rule shrinks
// the canvas, so it is made again and the scripts are told.
TEST_F(ScreenModes, ToggleThatChangesTheCanvasMakesItAgain) {
    layer_.screen_w = 1024;
    layer_.screen_h = 768;
    ASSERT_TRUE(ToggleFullscreen());  // same size as the screen: told only
    g_log.clear();
    ASSERT_TRUE(ToggleFullscreen());  // back to the window: 768 + 38 > 718
    EXPECT_EQ(g_CanvasHeight, 768 - (806 - 718));
    const auto a = actions();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(std::find(a.begin(), a.end(), "init_canvas 1024x680"), a.end());
    EXPECT_EQ(a.back(), "game.switch_screen");
}

TEST_F(ScreenModes, RefusedDisplayModeLeavesTheStateAsItWas) {
    layer_.refuse_mode = true;
    EXPECT_FALSE(ToggleFullscreen());
    EXPECT_FALSE(screen_mode_state().fullscreen);
    EXPECT_FALSE(screen_mode_state().display_mode_changed);
    EXPECT_EQ(layer_.current_style, k_main_window_style);
    EXPECT_EQ(actions(), std::vector<std::string>{"mode 1024x768@32"});

    layer_.refuse_mode = false;
    ASSERT_TRUE(ToggleFullscreen());
    layer_.refuse_restore = true;
    g_log.clear();
    EXPECT_FALSE(ToggleFullscreen());
    EXPECT_TRUE(screen_mode_state().fullscreen);
    EXPECT_TRUE(screen_mode_state().display_mode_changed);
    EXPECT_EQ(actions(), std::vector<std::string>{"restore mode"});
}

// In full screen a preset switch leaves full screen, sizes the window, and
// goes full screen again at the new preset's size.
TEST_F(ScreenModes, SwitchInFullScreenComesBackFullAtTheNewSize) {
    ASSERT_TRUE(ToggleFullscreen());
    g_log.clear();
    SwitchScreen(0, false);
    EXPECT_TRUE(screen_mode_state().fullscreen);
    EXPECT_EQ(layer_.mode_w, 800);
    EXPECT_EQ(layer_.mode_h, 600);
    EXPECT_EQ(g_CanvasWidth, 800);
    EXPECT_EQ(g_CanvasHeight, 600);
    EXPECT_EQ(layer_.rect.right - layer_.rect.left, 800);
    EXPECT_TRUE(printed("SwitchScreen1 0 full 1 \n"));
    EXPECT_EQ(actions().back(), "game.switch_screen");
}

TEST_F(ScreenModes, CanvasSizeForADisplay) {
    const struct {
        int dw, dh, cw, ch;
    } cases[] = {{800, 600, 960, 720}, {1920, 1080, 1280, 720}, {1024, 768, 1024, 768}, {1280, 1024, 1280, 1024},
                 {2560, 1080, 1280, 540}};
    for (const auto& c : cases) {
        select_solution_login(c.dw, c.dh);
        EXPECT_EQ(g_CanvasWidth, c.cw) << c.dw << "x" << c.dh;
        EXPECT_EQ(g_CanvasHeight, c.ch) << c.dw << "x" << c.dh;
        select_solution_game(c.dh, c.dw);  // portrait: the width is held to the range as well
        EXPECT_GE(g_CanvasWidth, 960);
        EXPECT_LE(g_CanvasWidth, 1280);
    }
    g_log.clear();
    select_solution_login(800, 600);
    select_solution_game(800, 600);
    EXPECT_TRUE(printed("select_solution_login display 800x600 canvas 960x720 \n"));
    EXPECT_TRUE(printed("select_solution_game 800x600 canvas 960x720 \n"));
}

TEST_F(ScreenModes, MobileSwitchOnlyInTheMicroClientsOpenGlCanvas) {
    g_MicroDisplayWidth = 800;
    g_MicroDisplayHeight = 600;
    SwitchScreenMobile(true);
    EXPECT_EQ(g_CanvasWidth, 1024) << "not a micro client";
    g_MicroClient = true;
    SwitchScreenMobile(true);
    EXPECT_EQ(g_CanvasWidth, 1024) << "software canvas";
    g_opengl = true;
    SwitchScreenMobile(false);
    EXPECT_EQ(g_CanvasWidth, 960);
    EXPECT_EQ(g_CanvasHeight, 720);
    EXPECT_TRUE(printed("select_solution_game 800x600 canvas 960x720 \n"));
}

}  // namespace

// The platform's own layer on a private X server (1280 x 1024, no window
// manager, one display mode): a preset of another size cannot get its mode,
// so the toggle is refused and nothing changes; a preset of the screen's size
// goes full screen without a mode change and comes back where it was.

namespace {

TEST(ScreenModesOnX, RealWindowGoesFullScreenAtTheScreensSizeOnly) {
    if (vell_test::find_program("Xvfb").empty()) GTEST_SKIP() << "no Xvfb";
    std::string why;
    auto x = vell_test::PrivateXServer::start(&why);
    ASSERT_NE(x, nullptr) << why;
    // A window system started earlier in this program (on the off-screen
    // driver, before this server) goes first; the X driver is named so the
    // earlier choice does not stick.
    platform::window_system_quit();
    x->use();
    const bool had_driver = std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (!had_driver) setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_TRUE(platform::window_system_init());
    {
        GameApp app(nullptr);
        app.m_presets[0] = {800, 600};
        app.m_presets[1] = {1280, 1024};
        app.m_presetIndex = 0;
        app.m_hWnd = platform::create_window("screen modes", 40, 30, 816, 638);
        ASSERT_NE(app.m_hWnd, nullptr);
        platform::show_window(app.m_hWnd, true);
        g_App = &app;
        reset_screen_mode_state();
        set_screen_window_layer(nullptr);
        set_screen_hooks({});
        auto settle = [] {
            platform::WinMessage m;
            for (int i = 0; i < 20; ++i) {
                while (platform::peek_message(&m, true)) platform::dispatch_message(m);
                platform::sleep_ms(10);
            }
        };
        settle();
        const platform::Rect before = platform::window_rect(app.m_hWnd);

        EXPECT_FALSE(toggle_fullscreen()) << "800 x 600 is no mode of this screen";
        EXPECT_FALSE(screen_mode_state().fullscreen);
        EXPECT_FALSE(screen_mode_state().display_mode_changed);

        app.m_presetIndex = 1;
        ASSERT_TRUE(toggle_fullscreen());
        settle();
        EXPECT_TRUE(screen_mode_state().fullscreen);
        EXPECT_FALSE(screen_mode_state().display_mode_changed);
        int cw = 0, ch = 0;
        platform::client_size(app.m_hWnd, &cw, &ch);
        EXPECT_EQ(cw, 1280);
        EXPECT_EQ(ch, 1024);
        const platform::Rect full = platform::window_rect(app.m_hWnd);
        EXPECT_EQ(full.left, 0);
        EXPECT_EQ(full.top, 0);

        ASSERT_TRUE(toggle_fullscreen());
        settle();
        const platform::Rect back = platform::window_rect(app.m_hWnd);
        EXPECT_EQ(back.left, before.left);
        EXPECT_EQ(back.top, before.top);

        g_App = nullptr;
        platform::destroy_window(app.m_hWnd);
        app.m_hWnd = nullptr;
        reset_screen_mode_state();
    }
    platform::window_system_quit();
    if (!had_driver) unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
