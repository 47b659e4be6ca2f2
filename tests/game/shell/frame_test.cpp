// The frame loop on a fake clock: which step runs when, with injected mouse
// and keys; skipped renders; the close request; the soft restart and its
// failures; the draw order and hit test of the world; the scene drawn for
// snapshots; the start and stop order in the logs.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "game/gui/click.h"
#include "game/gui/exedit.h"
#include "game/gui/panel.h"
#include "game/gui/text_layout.h"
#include "game/gui/tips.h"
#include "game/map/gamemap.h"
#include "game/map/warmap.h"
#include "game/misc/frame_rates.h"
#include "game/misc/logs.h"
#include "game/shell_services.h"
#include "game/world/draw_order.h"
#include "game/world/figure_calls.h"
#include "game/world/waction.h"
#include "game/world/wmouse.h"
#include "tests/game/shell/shell_fixture.h"
#include "tests/support/in_order.h"

namespace {

using namespace shell_test;
using game::world::draw_order;
namespace fs = std::filesystem;
namespace input = gamengine::input;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using vell_test::expect_in_order;

// A world object that notes its draw, and posts a script call from it (the
// canvas renders then, so the call waits for the frame's end).
class noting_probe : public vell_test::probe {
public:
    explicit noting_probe(vell_test::probe_log* log) : probe(log) {}
    void draw(gfx::WCanvas* c) override {
        events().push_back("draw");
        if (post_to) post_run_method(post_to, "on_posted", 7);
        probe::draw(c);
    }
    PyObject* post_to = nullptr;
};

TEST_F(GameShell, StartStepsRunInOrder) {
    // SetUp ran game_init, game_beforecreate, init_canvas and game_aftercreated.
    const std::vector<std::string> want = {"init_system", "init_login_panel 1", "aftercreated", "init_chat_window",
                                           "disable_ime on"};
    std::vector<std::string> got = events();
    EXPECT_EQ(got, want);
    EXPECT_NE(gamengine::world::g_Group, nullptr);
    EXPECT_NE(game::map::g_map, nullptr);
    EXPECT_NE(game::world::world_mouse(), nullptr);
    EXPECT_TRUE(game::world::world_mouse()->cursor_hidden()) << "the cursor starts hidden";
    EXPECT_EQ(game_mode(), 1);
    EXPECT_EQ(cur_fps, 60) << "set_fps with the normal rate";
    EXPECT_EQ(g_Canvas->GetW(), g_CanvasWidth);
    EXPECT_EQ(g_Canvas->GetH(), g_CanvasHeight);
    EXPECT_EQ(g_Canvas->name_tag, nullptr);
    EXPECT_FALSE(g_Canvas->rendering());
}

TEST_F(GameShell, StopStepsFreeEverythingInOrderAndTheLogsShowBoth) {
    ASSERT_FALSE(frame().empty());
    app_->m_destroyed = 1;
    game_beforeexit();
    EXPECT_EQ(g_Canvas, nullptr);
    EXPECT_EQ(gamengine::world::g_Group, nullptr);
    EXPECT_EQ(game::map::g_map, nullptr);
    EXPECT_EQ(game::map::g_WarMap, nullptr);
    EXPECT_EQ(game::world::world_mouse(), nullptr);
    EXPECT_EQ(gamengine::gui::login_root(), nullptr);
    EXPECT_FALSE(interpreter_running() && gamepy::login_root_panel() != 0);
    // A second run skips what is gone.
    game_beforeexit();
    game_close(true);
    const std::string crash = slurp(dir_ / "log" / "crash_4.log");
    // (The logs open after "game_init" and "curl init".)
    expect_in_order(crash, {"init zek dll 0", "init zek dll 1", "BeforeCreate init_font",
                            "game_beforecreate ", "BeforeCreate regist_uiobject", "BeforeCreate g_Group",
                            "BeforeCreate g_map", "BeforeCreate g_WarMap", "BeforeCreate socket.init",
                            "init_panel start", "init_panel ends", "\tscript_aftercreated", "BeforeExit;",
                            "release_garbage", "delete g_Group;", "delete g_Canvas;", "g_Net.m_socket.uninit()",
                            "delete Panel", "delete g_Map", "delete g_WarMap", "destory_font", "clear_loadobj",
                            "CloseCache", "clear_text_pool", "end_gamepy", "close recorder", "delete tips",
                            "game_close", "download_close", "curl_clear", "close zek dll 0", "close zek dll 1",
                            "close"});
    const std::string memory = slurp(dir_ / "log" / "memory_4.log");
    expect_in_order(memory, {"game_aftercreated", "game_aftercreated", "game_beforeexit", "game_beforeexit"});
}

TEST_F(GameShell, CrashCallbackNamesTheRunningScriptFunctionAndClosesTheLogs) {
    const struct {
        const char* current;
        bool named;
    } cases[] = {{"login.aftercreated", true}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        ASSERT_TRUE(run(std::string("import pyapp\npyapp.set_current_func('") + c.current + "')\n"));
        EXPECT_EQ(crash_callback(0), 1);
        const std::string crash = slurp(dir_ / "log" / "crash_4.log");
        const size_t named = crash.find(std::string("game(809):") + c.current);
        EXPECT_EQ(named != std::string::npos, c.named) << crash;
        expect_in_order(crash, {"game(810):crashed\n", "..\\gfx\\gxassert(36):end\n"});
        // The logs are closed: what follows does not reach the file.
        log_trace("game", 1, "after the crash");
        EXPECT_EQ(slurp(dir_ / "log" / "crash_4.log"), crash);
        open_logs();
    }
}

TEST_F(GameShell, FrameStepsRunInTheirOrder) {
    auto* o = static_cast<noting_probe*>(gamengine::world::g_Group->add(new noting_probe(&probes_), 0, argument("")));
    o->on_update = [](vell_test::probe&) { events().push_back("update"); };
    ASSERT_TRUE(run("import shelltest\nclass P:\n    def on_posted(self, v):\n        shelltest.note('posted %d' % v)\n"
                    "posted = P()\n"));
    PyObject* main = PyImport_AddModule("__main__");
    o->post_to = PyObject_GetAttrString(main, "posted");
    // Frame 1 (the first after set_fps does not wait); the timer runs on odd
    // frames at 60 fps.
    EXPECT_EQ(frame(), (std::vector<std::string>{"update", "timer 1", "draw", "present", "posted 7"}));
    EXPECT_EQ(frame(), (std::vector<std::string>{"update", "draw", "sleep", "present", "posted 7"}));
    EXPECT_EQ(frame(), (std::vector<std::string>{"update", "timer 3", "draw", "sleep", "present", "posted 7"}));
    EXPECT_EQ(frame_number(), 3u);
    EXPECT_EQ(app_->m_frameCounter, 3u);
    EXPECT_FALSE(g_Canvas->rendering()) << "the present closed the frame";
    Py_DECREF(o->post_to);
    o->post_to = nullptr;
}

TEST_F(GameShell, ScriptTimerRunsOnOddFramesAt60AndEveryFrameAt30OrInWar) {
    const struct {
        int fps, mode;
        std::vector<std::uint32_t> timer_frames;  // of frames 1..4
    } cases[] = {{60, 1, {1, 3}}, {30, 1, {1, 2, 3, 4}}, {60, 3, {1, 2, 3, 4}}, {60, 2, {1, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, mode " << c.mode);
        reset_frame_state();
        set_fps(c.fps);
        set_game_mode(c.mode);
        std::vector<std::uint32_t> got;
        for (int i = 0; i < 4; ++i) {
            for (const auto& ev : frame())
                if (ev.rfind("timer ", 0) == 0) got.push_back(static_cast<std::uint32_t>(std::stoul(ev.substr(6))));
        }
        EXPECT_EQ(got, c.timer_frames);
    }
}

TEST_F(GameShell, PacingSleepsBetweenDrawingAndPresentingTheRestOfThePeriod) {
    set_fps(60);
    frame();  // the first frame after set_fps does not wait
    const double before = now_ms();
    const auto e = frame();
    EXPECT_EQ(now_ms() - before, 16.0) << "the period of 60 fps";
    EXPECT_LT(index_of(e, "sleep"), index_of(e, "present"));
}

TEST_F(GameShell, HotKeysAboveTwoReachTheScriptInP0WithTheirIndex) {
    input::register_hotkey(2, 'A');
    input::register_hotkey(5, 'B');
    input::register_hotkey(9, 'C');
    input::push_hotkey('A');
    input::push_hotkey('C');
    input::push_hotkey('B');
    const auto e = frame();
    const std::vector<std::string> hot(e.begin(), std::find_if(e.begin(), e.end(), [](const std::string& s) {
                                           return s.rfind("hotkey", 0) != 0;
                                       }));
    EXPECT_EQ(hot, (std::vector<std::string>{"hotkey 9 current 9", "hotkey 5 current 5"})) << "index 2 is dropped";
    EXPECT_EQ(current_hotkey(), 0);
    EXPECT_TRUE(frame().size() > 0);
    EXPECT_FALSE(has(events(), "hotkey 9 current 9")) << "taken once";
}

TEST_F(GameShell, CloseRequestReachesTheQuitScriptOncePerRequestInTheNextP0) {
    write_script("quit", "import shelltest\ndef os_game_quit():\n    shelltest.note('os_game_quit')\n");
    run("import importlib, quit\nimportlib.reload(quit)\n");
    input::queues().request_close();
    input::queues().request_close();  // one bit: one call
    auto e = frame();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.front(), "os_game_quit");
    EXPECT_EQ(std::count(e.begin(), e.end(), "os_game_quit"), 1);
    EXPECT_FALSE(g_ExitRequest) << "this quit script does not quit";
    e = frame();
    EXPECT_FALSE(has(e, "os_game_quit"));
    input::queues().request_close();
    EXPECT_TRUE(has(frame(), "os_game_quit"));
}

TEST_F(GameShell, QuittingSkipsDrawingButRunsP3ThenDestroysOnce) {
    place(0, 0, 0, 10, 10);
    const struct {
        const char* what;
        const char* quit_script;  // null: the fixture's, which quits
    } cases[] = {{"the script quits", nullptr},
                 {"the quit script is missing: the request quits at once", "x = 1\n"},
                 {"the quit script raises: the request quits at once",
                  "def os_game_quit():\n    raise RuntimeError('no')\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.quit_script) {
            write_script("quit", c.quit_script);
            run("import sys\nsys.modules.pop('quit', None)\n");
        }
        g_ExitRequest = false;
        app_->m_destroyed = 0;
        input::queues().request_close();
        const double clock = now_ms();
        const auto e = frame();
        EXPECT_TRUE(g_ExitRequest);
        EXPECT_FALSE(has(e, "draw")) << "P1 skipped";
        EXPECT_FALSE(has(e, "present")) << "P2 skipped";
        EXPECT_EQ(now_ms(), clock) << "no pacing wait";
        EXPECT_FALSE(std::any_of(e.begin(), e.end(), [](const std::string& s) { return s.rfind("timer", 0) == 0; }));
        EXPECT_EQ(app_->m_destroyed, 1);
        EXPECT_TRUE(has(e, "destroy_chat_window")) << "OnDestroy ran game_beforeexit";
        EXPECT_EQ(g_Canvas, nullptr);
        // Start again for the next case.
        game_close(false);
        events().clear();
        ASSERT_TRUE(game_init(false));
        ASSERT_TRUE(game_beforecreate(false));
        init_canvas();
        game_aftercreated();
        place(0, 0, 0, 10, 10);
    }
}

// A world object drawing a picture of its own: queued, the picture is pinned
// until the frame is rendered or dropped.
class picture_probe : public vell_test::probe {
public:
    explicit picture_probe(vell_test::probe_log* log) : probe(log) { picture.Create(16, 16, 0x07E0); }
    void draw(gfx::WCanvas* c) override {
        c->SetDrawPos(x, y);
        c->Draw(&picture, 0);
    }
    gfx::WBitmap picture;
};

// Frames whose present never reaches the canvas (an OS layer without the
// game's canvas) leave it open with the pictures pinned; the game's close
// drops that frame before it deletes them, instead of stopping the program
// at the first pinned one.
TEST_F(GameShell, CloseDropsAFrameThatWasDrawnButNeverPresented) {
    auto* o = static_cast<picture_probe*>(gamengine::world::g_Group->add(new picture_probe(&probes_), 0, argument("")));
    o->x = 10, o->y = 10, o->w = 16, o->h = 16;
    os_.on_present = [] {};
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_TRUE(g_Canvas->rendering());
    ASSERT_GT(o->picture.m_inBlit, 0);
    game_beforeexit();
    EXPECT_EQ(g_Canvas, nullptr);
    EXPECT_EQ(gamengine::world::g_Group, nullptr);
}

TEST_F(GameShell, SkippedFramesDoNoSortingHitTestsOrDrawing) {
    noting_probe* o = static_cast<noting_probe*>(gamengine::world::g_Group->add(new noting_probe(&probes_), 0, argument("")));
    o->x = 0, o->y = 0, o->w = 50, o->h = 50, o->px1 = 50, o->py1 = 50;
    auto& dev = input::mouse_device::instance();
    dev.move(10, 10);
    os_.skip = true;
    auto e = frame();
    EXPECT_FALSE(has(e, "draw"));
    EXPECT_TRUE(has(e, "present skipped"));
    EXPECT_EQ(game::world::hovered_object(), nullptr) << "no hit test";
    EXPECT_FALSE(g_Canvas->rendering()) << "the skipped present dropped the frame";
    EXPECT_TRUE(has(e, "timer 1")) << "the logic goes on";
    os_.skip = false;
    e = frame();
    EXPECT_TRUE(has(e, "draw"));
    EXPECT_TRUE(has(e, "present"));
    EXPECT_EQ(game::world::hovered_object(), o);
}

TEST_F(GameShell, MouseOfTheDeviceReachesWidgetsFirstThenTheWorld) {
    auto* under = place(0, 100, 100, 50, 50);
    auto& dev = input::mouse_device::instance();
    dev.move(120, 120);
    dev.scroll_y = -120;
    dev.buttons = input::mouse_device::button_left;
    frame();
    const auto& m = frame_mouse();
    EXPECT_EQ(m.x, 120);
    EXPECT_EQ(m.y, 120);
    EXPECT_EQ(m.buttons, 1u);
    EXPECT_EQ(m.vstep, -120);
    EXPECT_EQ(dev.scroll_y, 0) << "the device's wheel is cleared once copied";
    EXPECT_EQ(game::world::world_mouse()->left_state(), game::world::k_button_pressed);
    EXPECT_EQ(game::world::hovered_object(), under);
    EXPECT_EQ(mouse_free(), 0) << "the world object took the mouse";
    dev.buttons = 0;

    // A widget of the login root over the object takes the mouse first.
    auto* w = new gamengine::gui::click_uiobject;
    w->_x = 100, w->_y = 100;
    w->_rect = gamengine::gui::ui_rect{0, 0, 50, 50};
    gamengine::gui::attach_child(gamengine::gui::login_root(), w);
    frame();
    EXPECT_EQ(game::world::hovered_object(), nullptr);
    EXPECT_EQ(mouse_free(), 0);
    // Away from both: the mouse is free.
    dev.move(500, 500);
    frame();
    EXPECT_EQ(game::world::hovered_object(), nullptr);
    EXPECT_EQ(mouse_free(), 1);
}

// A widget that notes its press and its click.
class tap_probe : public gamengine::gui::click_uiobject {
public:
    void press() override {
        events().push_back("press");
        click_uiobject::press();
    }
    void click() override {
        if (_state == 3) events().push_back("click");
        click_uiobject::click();
    }
};

TEST_F(GameShell, ATapBetweenTwoFramesIsAPressInOneFrameAndAClickInTheNext) {
    // The button's press and release reach the window's message map before
    // the next frame, as a touchpad tap or a synthetic click does.
    game::install_shell_services();
    auto* w = new tap_probe;
    w->_x = 100, w->_y = 100;
    w->_rect = gamengine::gui::ui_rect{0, 0, 50, 50};
    gamengine::gui::attach_child(gamengine::gui::login_root(), w);
    auto& dev = input::mouse_device::instance();
    dev.move(120, 120);
    frame();

    app_->RouteMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    app_->RouteMessage(WM_LBUTTONUP, 0, 0);
    std::vector<std::string> e = frame();
    EXPECT_TRUE(has(e, "press"));
    EXPECT_FALSE(has(e, "click"));
    EXPECT_EQ(frame_mouse().buttons & 1u, 1u) << "the frame sees the button down";
    EXPECT_EQ(game::world::world_mouse()->left_state(), game::world::k_button_pressed);
    e = frame();
    EXPECT_TRUE(has(e, "click"));
    EXPECT_EQ(frame_mouse().buttons & 1u, 0u);
    EXPECT_EQ(frame_mouse().left_up, 1);
    EXPECT_EQ(game::world::world_mouse()->left_state(), game::world::k_button_released);
    e = frame();
    EXPECT_FALSE(has(e, "press") || has(e, "click")) << "one tap, one click";
    EXPECT_EQ(frame_mouse().left_up, 0);

    // The right button the same way; a press the frame has seen is released
    // at once.
    app_->RouteMessage(WM_RBUTTONDOWN, MK_RBUTTON, 0);
    app_->RouteMessage(WM_RBUTTONUP, 0, 0);
    frame();
    EXPECT_EQ(frame_mouse().buttons & 2u, 2u);
    EXPECT_EQ(frame_mouse().right_up, 0);
    frame();
    EXPECT_EQ(frame_mouse().buttons & 2u, 0u);
    EXPECT_EQ(frame_mouse().right_up, 1);
    app_->RouteMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    frame();
    app_->RouteMessage(WM_LBUTTONUP, 0, 0);
    e = frame();
    EXPECT_TRUE(has(e, "click")) << "a held press ends in the frame its release arrives";
    EXPECT_EQ(frame_mouse().left_up, 1);
    win32shell::set_shell_services(nullptr);
}

TEST_F(GameShell, PostedMessagesArriveEveryFrameWhileAWidgetHoldsTheMouse) {
    // A panel that asks for a tick every drawn frame, and a widget that
    // takes the mouse capture when pressed.
    struct ticking : gamengine::gui::panel {
        ticking() : panel("ticking", true, false) { _need_update = 1; }
        void on_message(int code) override {
            if (code == gamengine::gui::ui_update_tick) ++ticks;
            panel::on_message(code);
        }
        int ticks = 0;
    };
    game::install_shell_services();
    auto* p = new ticking;
    gamengine::gui::attach_child(gamengine::gui::login_root(), p);
    auto* w = new tap_probe;
    w->_x = 100, w->_y = 100;
    w->_rect = gamengine::gui::ui_rect{0, 0, 50, 50};
    gamengine::gui::attach_child(gamengine::gui::login_root(), w);
    input::mouse_device::instance().move(120, 120);
    frame();
    app_->RouteMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    frame();
    ASSERT_EQ(gamengine::gui::click_uiobject::__drag_object, w) << "the press took the capture";
    std::vector<int> per_frame;
    for (int i = 0; i < 5; ++i) {
        const int before = p->ticks;
        frame();
        per_frame.push_back(p->ticks - before);
    }
    EXPECT_EQ(per_frame, std::vector<int>(5, 1));
    app_->RouteMessage(WM_LBUTTONUP, 0, 0);
    const int before = p->ticks;
    frame();
    EXPECT_EQ(p->ticks - before, 1) << "no burst at the release";
    win32shell::set_shell_services(nullptr);
}

TEST_F(GameShell, FiguresCountTheFrameLoopsFrames) {
    // The hero's step reports at 60 frames a second go out on odd frames of
    // the frame loop: the figures read its counter.
    std::vector<int> parity;
    for (int i = 0; i < 4; ++i) {
        frame();
        EXPECT_EQ(game::world::figure_frame_number(), static_cast<int>(frame_number()));
        parity.push_back(game::world::figure_frame_number() & 1);
    }
    EXPECT_NE(parity[0], parity[1]);
    EXPECT_NE(parity[1], parity[2]);
}

TEST_F(GameShell, HousekeepingAtTheFirstFrameThenEveryTenSecondsPackLogAtPassesOneAndEleven) {
    const fs::path pack_log = dir_ / "log" / "pack_4.log";
    std::vector<int> pack_log_grew;
    std::uintmax_t size = fs::exists(pack_log) ? fs::file_size(pack_log) : 0;
    for (int pass = 1; pass <= 12; ++pass) {
        frame();
        frame();  // the same second: no pass
        EXPECT_EQ(housekeeping_passes(), pass);
        const std::uintmax_t now = fs::exists(pack_log) ? fs::file_size(pack_log) : 0;
        if (now != size) pack_log_grew.push_back(pass);
        size = now;
        wall_seconds() += pass % 2 ? 10 : 11;
    }
    EXPECT_EQ(pack_log_grew, (std::vector<int>{1, 11}));
    frame();
    EXPECT_EQ(housekeeping_passes(), 13);
    wall_seconds() += 9;
    frame();
    EXPECT_EQ(housekeeping_passes(), 13) << "9 s are not enough";
}

TEST_F(GameShell, SoftRestartBuildsTheScriptSideAgainInTheSameFrame) {
    input::register_hotkey(5, 'B');
    auto* old_group = gamengine::world::g_Group;
    place(0, 0, 0, 5, 5);
    ASSERT_TRUE(run("import game, shelltest\ngame.on_timer = shelltest.restart\n"));
    const auto e = frame();
    const std::vector<std::string> tail(e.end() - 5, e.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"init_system", "init_login_panel 0", "aftercreated",
                                              "init_chat_window", "disable_ime on"}));
    EXPECT_FALSE(g_SoftRestart);
    EXPECT_FALSE(g_ExitRequest);
    EXPECT_EQ(app_->m_destroyed, 0) << "the window stays";
    ASSERT_NE(g_Canvas, nullptr);
    ASSERT_NE(gamengine::world::g_Group, nullptr);
    EXPECT_EQ(gamengine::world::g_Group->size(), 0u) << "a new, empty world";
    (void)old_group;
    EXPECT_FALSE(input::queues().hotkey_registered('B')) << "the hot-key table is empty";
    // The next frames run with the new scripts (game.on_timer is None again).
    frame();
    const auto next = frame();
    EXPECT_TRUE(has(next, "timer 3") || has(next, "timer 1") || has(events(), "present"));
    EXPECT_FALSE(g_SoftRestart);
}

// A tooltip over a rich label or an edit box at the stop steps: the
// widget, once its root panel is gone, lives on only through the tooltip,
// and its text atoms must go back to the pool before the pool is emptied
// (the sanitizer build reports a use after free otherwise). Both the soft
// restart a script asks for, after which the game lays out text again, and
// the exit.
TEST_F(GameShell, StopStepsWithATooltipOverATextWidgetFreeNothingTwice) {
    const struct {
        const char* type;
        const char* props;
        const char* add_text;
    } widgets[] = {{"rich_label", "width=200", "rich_label_add_text"},
                   {"exedit", "width=200 height=40", "exedit_add_text"}};
    for (const auto& w : widgets) {
        SCOPED_TRACE(w.type);
        auto show_tooltip = [&] {
            const std::string source =
                std::string("import pyui, pyapp\n"
                            "class Owner:\n    pass\n"
                            "owner = Owner()\n"
                            "w = pyui.create(owner, ") +
                std::to_string(gamepy::login_root_panel()) + ", '" + w.type + "', 0, 0, '" + w.props +
                "')\n"
                "pyui." +
                w.add_text +
                "(w, 'a tooltip over some text#rand a second line')\n"
                "pyui.click_set_rect(w, 200, 40)\n"
                "pyui.click_set_tips(w, 'tip', 0)\n";
            ASSERT_TRUE(run(source));
            input::mouse_device::instance().move(10, 10);
            frame();
            ASSERT_NE(gamengine::gui::get_tips().owner(), nullptr) << "the tooltip shows over the widget";
            EXPECT_STREQ(gamengine::gui::get_tips().owner()->type_name(), w.type);
            EXPECT_FALSE(gamengine::gui::get_tips().hidden());
        };
        // The soft restart.
        show_tooltip();
        ASSERT_TRUE(run("pyapp.game_restart(1)\n"));
        const auto e = frame();
        ASSERT_TRUE(has(e, "aftercreated")) << "the game started again";
        EXPECT_EQ(gamengine::gui::get_tips().owner(), nullptr);
        // The restarted game takes atoms from the pool again and draws them.
        show_tooltip();
        frame();
        // The exit.
        app_->m_destroyed = 1;
        game_beforeexit();
        EXPECT_EQ(gamengine::gui::get_tips().owner(), nullptr);
        EXPECT_EQ(gamengine::gui::text_pool_chunks(), 0);
        // Started again for the next widget.
        game_close(false);
        app_->m_destroyed = 0;
        ASSERT_TRUE(game_init(false));
        ASSERT_TRUE(game_beforecreate(false));
        init_canvas();
        game_aftercreated();
    }
}

TEST_F(GameShell, SoftRestartInTheFrameThatQuitsIsDropped) {
    input::queues().request_close();
    request_soft_restart();
    const auto e = frame();
    EXPECT_EQ(app_->m_destroyed, 1);
    EXPECT_FALSE(has(e, "init_system")) << "no game built after the window went";
    EXPECT_FALSE(g_SoftRestart);
    EXPECT_EQ(g_Canvas, nullptr);
}

TEST_F(GameShell, FailingSoftRestartEndsWithAMessageAndNoHalfStartedGame) {
    const struct {
        const char* what;
        std::function<void(GameShell*)> spoil;
        const char* message;
    } cases[] = {
        {"the start scripts fail", [](GameShell* t) { t->write_script("init", "def init_system(:\n"); },
         "failure 游戏初始化出错"},
        {"the server key is gone", [](GameShell* t) { fs::remove(t->dir_ / "init" / "pub.pem"); },
         "failure 游戏启动出错"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil(this);
        request_soft_restart();
        const auto e = frame();
        EXPECT_TRUE(has(e, c.message));
        EXPECT_FALSE(has(e, "aftercreated"));
        EXPECT_TRUE(g_ExitRequest);
        EXPECT_EQ(g_Canvas, nullptr);
        EXPECT_EQ(gamengine::world::g_Group, nullptr);
        EXPECT_EQ(game::map::g_map, nullptr);
        EXPECT_FALSE(interpreter_running());
        // The next frame quits.
        frame();
        EXPECT_EQ(app_->m_destroyed, 1);
        // Mend and start again for the next case.
        for (const auto& [name, source] : k_scripts) write_script(name, source);
        write_key();
        g_ExitRequest = false;
        app_->m_destroyed = 0;
        ASSERT_TRUE(game_init(false));
        ASSERT_TRUE(game_beforecreate(false));
        init_canvas();
        game_aftercreated();
    }
}

TEST_F(GameShell, TheEditBoxTheLoginScreenMadeActiveKeepsItsInputMethodAfterTheStart) {
    // The login screen makes its name box active before the start switches
    // the input method off; the box's own setting wins in the end: on for a
    // name box, off for a box that asked for it off.
    for (const char* context : {"0", "1"}) {
        SCOPED_TRACE(context);
        write_script("login", std::string("import shelltest, pyui\n"
                                          "class Owner:\n    pass\n"
                                          "owner = Owner()\n"
                                          "def init_login_panel(p, first):\n"
                                          "    global box\n"
                                          "    box = pyui.create(owner, p, 'edit', 10, 10, 'width=100 height=16')\n"
                                          "    pyui.exedit_set_disable_context(box, ") +
                                  context +
                                  ")\n"
                                  "    pyui.exedit_active(box, 1)\n"
                                  "def aftercreated(p):\n    shelltest.note('aftercreated')\n");
        request_soft_restart();
        const std::vector<std::string> e = frame();
        ASSERT_TRUE(has(e, "aftercreated"));
        ASSERT_NE(gamengine::gui::exedit::active_edit, nullptr);
        const auto last = std::find_if(e.rbegin(), e.rend(), [](const std::string& s) { return s.starts_with("disable_ime"); });
        ASSERT_NE(last, e.rend());
        EXPECT_EQ(*last, std::string(context) == "0" ? "disable_ime off" : "disable_ime on");
        EXPECT_LT(index_of(e, "aftercreated"), e.rend() - last - 1) << "applied after the start's own switch";
    }
}

// The draw order's cases, through the frame's sort of the registry.
TEST_F(GameShell, SortSetOrderOfTheNamedCases) {
    auto* front_a = place(0, 0, 200, 1, 1, 10000);  // registered first, higher on screen
    auto* a = place(0, 0, 300, 1, 1, 0);
    auto* b = place(0, 0, 300, 1, 1, 5000);
    auto* middle = place(0, 0, 400, 1, 1, 0);
    auto* front_b = place(0, 0, 500, 1, 1, 10000);
    auto* twice = place(0, 0, 600, 1, 1, 1234);
    draw_order set;
    sortsprite(set);
    std::vector<std::pair<game::world::stuffobject*, std::int64_t>> got;
    for (const auto& e : set.entries()) got.emplace_back(e.object, e.key);
    // Software canvas: the depth-1234 object twice (600.1234 and 599.8766);
    // depth 5000 before depth 0 at one y; the two depth-10000 objects keep
    // their registry order (the earlier first, so painted last) in the places
    // their keys give the pair, and the objects between them stay between.
    const std::vector<std::pair<game::world::stuffobject*, std::int64_t>> want = {
        {twice, 6001234}, {twice, 5998766}, {front_a, 2010000}, {middle, 4000000},
        {b, 3005000},     {a, 3000000},     {front_b, 5010000}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(twice->m_inDraw, 1);
    clear_sort_set(set);
    EXPECT_EQ(twice->m_inDraw, 0);
    // The same order again from the last frame's ranks.
    sortsprite(set);
    got.clear();
    for (const auto& e : set.entries()) got.emplace_back(e.object, e.key);
    EXPECT_EQ(got, want);
    clear_sort_set(set);

    // Registry order wins also when the later one is lower on screen.
    auto* low = place(0, 0, 900, 1, 1, 10000);
    sortsprite(set);
    std::vector<game::world::stuffobject*> fronts;
    for (const auto& e : set.entries())
        if (e.object->depth == 10000) fronts.push_back(e.object);
    EXPECT_EQ(fronts, (std::vector<game::world::stuffobject*>{front_a, front_b, low}));
    clear_sort_set(set);

    // The OpenGL canvas draws the depth-1234 object once.
    g_OpenGLCanvas = 1;
    sortsprite(set);
    EXPECT_EQ(std::count_if(set.entries().begin(), set.entries().end(),
                            [&](const game::world::draw_entry& e) { return e.object == twice; }),
              1);
    clear_sort_set(set);
    g_OpenGLCanvas = 0;
}

TEST_F(GameShell, TestCoverPrefersAPixelHitBehindARectangleHitInFront) {
    auto* back = place(0, 0, 0, 40, 40, 0);
    auto* front = place(0, 0, 10, 40, 40, 0);  // lower: first in the set
    front->px0 = front->px1 = 0;               // rectangle only
    input::mouse_device::instance().move(20, 20);
    frame();
    EXPECT_EQ(game::world::hovered_object(), back);
    back->Disable = 1;
    frame();
    EXPECT_EQ(game::world::hovered_object(), front) << "no pixel hit: the first rectangle hit";
}

TEST_F(GameShell, SceneSnapshotLeavesOutOthersTheirAttachmentsAndTheHero) {
    set_game_mode(2);
    auto* mine = place(5, 0, 0, 4, 4);
    auto* other_lo = place(1000, 0, 0, 4, 4);
    auto* other_hi = place(499999999, 0, 0, 4, 4);
    auto* beyond = place(500000000, 0, 0, 4, 4);
    auto* hero = place(7, 0, 0, 4, 4);
    game::world::set_hero_id(7);
    const struct {
        bool others, with_hero;
        std::vector<int> drawn;  // mine, other_lo, other_hi, beyond, hero
    } cases[] = {{true, true, {1, 1, 1, 1, 1}}, {false, true, {1, 0, 0, 1, 1}}, {false, false, {1, 0, 0, 1, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "others " << c.others << " hero " << c.with_hero);
        for (auto* o : {mine, other_lo, other_hi, beyond, hero}) o->draws = 0;
        std::unique_ptr<gfx::WCanvas> snap(render_scene_snapshot(false, true, c.others, c.with_hero));
        ASSERT_NE(snap, nullptr);
        EXPECT_EQ(snap->GetW(), g_Canvas->GetW());
        EXPECT_FALSE(snap->rendering());
        std::vector<int> got;
        for (auto* o : {mine, other_lo, other_hi, beyond, hero}) got.push_back(o->draws);
        EXPECT_EQ(got, c.drawn);
    }
    game::world::set_hero_id(0);
    delete g_Canvas;
    g_Canvas = nullptr;
    EXPECT_EQ(render_scene_snapshot(true, true, true, true), nullptr);
}

TEST_F(GameShell, GroupForEachWalksTheRegistryInOrder) {
    auto* a = place(0, 0, 0, 1, 1);
    auto* b = place(0, 0, 0, 1, 1);
    auto* c = place(0, 0, 0, 1, 1);
    b->release();
    std::vector<game::world::stuffobject*> seen;
    group_for_each([&](game::world::stuffobject* o) { seen.push_back(o); });
    EXPECT_EQ(seen, (std::vector<game::world::stuffobject*>{a, b, c})) << "released objects stay until deleted";
    group_for_each({});  // reported, nothing called
}

}  // namespace
