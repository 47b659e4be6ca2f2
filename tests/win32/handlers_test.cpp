// The main window's message handlers: keys, system keys, mouse buttons and
// the wheel, activation with the focus volumes, the window shake, the boss
// key and the replay messages. The handlers meet the game through the shell
// services; here a recording stand-in watches what they ask of it, and the
// game's own services show that the wheel and the replay speed reach the
// real mouse device and frame rate.
#include <SDL.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "engine/win32/GameApp.h"
#include "engine/win32/game_steps.h"
#include "engine/win32/main.h"
#include "engine/win32/shell_services.h"
#include "engine/win32/vlos.h"
#include "game/audio/audio_engine.h"
#include "game/misc/frame_rates.h"
#include "game/misc/input.h"
#include "tests/gfx/renderer_recorder.h"
#include "tests/support/openal_loopback.h"
#include "game/shell_services.h"
#include "game/world/wmouse.h"
#include "platform/window.h"

namespace {

// Records every call as a short line ("down 17", "hot 579", ...).
class recording_services : public win32shell::shell_services {
public:
    // Grows in call order until take() empties it, so a test can check the sequence as well as the
    // set. Queries and the two volume setters leave no line here; their effect is read from the
    // fields below.
    std::vector<std::string> calls;
    bool modal = false;
    bool audio = true;
    float effects = 0.8f, music = 0.6f;
    // Milliseconds reported as the time since the start. The clock stands still until a test moves
    // it, which lets the shake test step to an exact moment without waiting.
    double now = 1000;
    int fps = 30;

    void log(const std::string& what, int v) { calls.push_back(what + " " + std::to_string(v)); }
    void key_down(int code) override { log("down", code); }
    void key_up(int code) override { log("up", code); }
    void char_in(std::uint8_t b) override { log("char_in", b); }
    void push_char(int v) override { log("char", v); }
    void push_hotkey(int code) override { log("hot", code); }
    // Knows a single code at a time. With the starting value 0, a question about 2049 is answered
    // no until the test stores 2049 in registered.
    bool hotkey_registered(int code) override { return registered == code; }
    void set_key_bit(int code) override { log("bit", code); }
    bool modal_open() override { return modal; }
    void mouse_button(unsigned bit, bool down) override { log(down ? "press" : "release", int(bit)); }
    void mouse_wheel(int delta) override { log("wheel", delta); }
    // Packs both coordinates into one number: a move to (30, 40) is logged as "move 300040". The
    // two parts stay separable while y is between 0 and 9999.
    void mouse_move(int x, int y) override { log("move", x * 10000 + y); }
    void mouse_drop_left() override { calls.push_back("drop left"); }
    void right_click_ctrl() override { calls.push_back("script rightclick"); }
    void save_screenshot() override { calls.push_back("shot"); }
    bool audio_open() override { return audio; }
    float effects_volume() override { return effects; }
    float music_volume() override { return music; }
    void set_effects_volume(float v) override { effects = v; }
    void set_music_volume(float v) override { music = v; }
    void stop_wave_loop() override { calls.push_back("stop wave"); }
    // Hands out the address of the field, so a handler changes the rate by writing through the
    // pointer and the test reads the result back from fps.
    int* logic_fps() override { return &fps; }
    double ms_since_start() override { return now; }

    int registered = 0;
    int mode = 1;
    bool full = false;
    int game_mode() override { return mode; }
    bool fullscreen() override { return full; }
    // Flips the flag as well as logging, so that a later fullscreen() answers with the new state,
    // as it would after a real switch.
    void toggle_fullscreen() override {
        full = !full;
        calls.push_back("toggle");
    }
    void recreate_canvas() override { calls.push_back("canvas"); }
    void switch_screen_script() override { calls.push_back("script switch_screen"); }
    bool micro = false;
    bool micro_client() override { return micro; }
    bool opengl = false;
    bool opengl_canvas() override { return opengl; }
    // The start-up falls back to the software canvas.
    void use_opengl_canvas(bool on) override {
        // The flag arrives as a number: switching the canvas off is logged as "use_opengl_canvas
        // 0". The field follows, so opengl_canvas() gives the new answer from then on.
        log("use_opengl_canvas", on ? 1 : 0);
        opengl = on;
    }
    // Joins the logged lines with commas and empties the log, so each check sees only what
    // happened since the previous take(). An empty result means that no recording call was made,
    // not that no query was asked.
    std::string take() {
        std::string out;
        for (const auto& c : calls) out += (out.empty() ? "" : ",") + c;
        calls.clear();
        return out;
    }
};

// The handlers' results, which the window procedure does not pass on.
class TestApp : public GameApp {
public:
    TestApp() : GameApp(nullptr) {}
    using GameApp::OnHotKey;
};

// Gives each test a fresh recorder, a fresh window and known globals. The shell finds these
// objects through global pointers, so the fixture must set the pointers up before a message is
// sent and clear them before the objects die.
class Handlers : public ::testing::Test {
protected:
    void SetUp() override {
        // A window can only be made once the window system runs. If this fails, the test body is
        // skipped but TearDown still runs, so TearDown has to cope with an app that was never
        // made.
        ASSERT_TRUE(platform::window_system_init());
        // Installed before the app and its window are made, so whatever their creation asks of the
        // services already meets the recorder.
        win32shell::set_shell_services(&services_);
        app_ = std::make_unique<TestApp>();
        g_App = app_.get();
        ASSERT_TRUE(app_->Create(100, 100, 320, 240));
        g_Os = &os_;
        g_BossKey = 0;
        g_ReplayFile = false;
        // The modifier state is global to SDL. A Ctrl left over from another test would turn plain
        // key codes into Ctrl codes.
        SDL_SetModState(KMOD_NONE);
        // Called for its side effect: taking clears the request, so one left by an earlier test
        // cannot pass for one raised here.
        win32shell::take_close_request();
    }
    void TearDown() override {
        SDL_SetModState(KMOD_NONE);
        // The global pointers are cleared while the objects they point to still exist. The app is
        // then released before the window system it was created on shuts down.
        win32shell::set_shell_services(nullptr);
        g_App = nullptr;
        g_Os = nullptr;
        app_.reset();
        platform::window_system_quit();
    }
    // Sends the message through the window procedure; true when a handler
    // kept it from the default procedure.
    LRESULT send(UINT msg, WPARAM wp, LPARAM lp = 0) { return platform::send_message(app_->m_hWnd, msg, wp, lp); }
    // Asks the message map directly instead of going through the window procedure, so the default
    // processing of a message such as WM_CLOSE does not run after it.
    bool handled(UINT msg, WPARAM wp, LPARAM lp) { return app_->RouteMessage(msg, wp, lp); }

    recording_services services_;
    win_vlos os_;
    std::unique_ptr<TestApp> app_;
};

// Bits of a key message's LPARAM as Win32 defines them: bit 30 is set when the key was already
// down, which marks auto-repeat, and bit 29 is set while Alt is held.
constexpr LPARAM kRepeat = LPARAM(1) << 30;
constexpr LPARAM kAlt = LPARAM(1) << 29;

// The renderer's context calls, recorded (the rest as the shared recorder).
class recording_renderer : public gfx_test::RendererRecorder {
public:
    // One entry for each context call, in order, so that a test can compare the whole sequence,
    // sizes included.
    std::vector<std::string> context;
    // The handle given to the latest check or create call; the test compares it with the main
    // window's.
    void* window = nullptr;
    int opengl20 = 1;  // what gl_check20 answers
    int gl_check20(void* hwnd) override {
        context.push_back("check20");
        window = hwnd;
        return opengl20;
    }
    int gl_onscreen(int w, int h) override {
        context.push_back("onscreen " + std::to_string(w) + "x" + std::to_string(h));
        return 0;
    }
    int gl_setviewport(int w, int h) override {
        context.push_back("viewport " + std::to_string(w) + "x" + std::to_string(h));
        return 0;
    }
    int gl_create(int w, int h, void* hwnd) override {
        context.push_back("create " + std::to_string(w) + "x" + std::to_string(h));
        window = hwnd;
        return 0;
    }
    int gl_destory() override {
        context.push_back("destroy");
        return 0;
    }
};

TEST_F(Handlers, TheOpenGlCanvasGetsTheRendererContextOnTheMainWindow) {
    recording_renderer gl;
    // The canvas size is a global that outlives this test, so it is kept here and put back at the
    // end.
    const int w = g_CanvasWidth, h = g_CanvasHeight;
    // Chosen to differ from the 320 x 240 client area. A mix-up between the canvas size and the
    // window size would then show in the recorded calls.
    g_CanvasWidth = 800;
    g_CanvasHeight = 600;
    // The software canvas: no context, but the destroy call is harmless.
    app_->AfterCreate();
    EXPECT_TRUE(gl.context.empty());
    app_->OnDestroy();
    EXPECT_TRUE(gl.context.empty());

    // A window without OpenGL 2.0: no context, and the game goes on with
    // the software canvas.
    services_.opengl = true;
    // With 0 as the answer the sequence must end at the check: neither a create nor a viewport
    // call may follow it.
    gl.opengl20 = 0;
    app_->AfterCreate();
    EXPECT_EQ(gl.context, std::vector<std::string>{"check20"});
    EXPECT_FALSE(services_.opengl);
    // Searched for rather than compared with the whole log, since only the presence of the
    // fallback call matters here.
    EXPECT_NE(std::find(services_.calls.begin(), services_.calls.end(), "use_opengl_canvas 0"),
              services_.calls.end());

    // The OpenGL canvas: asked first, then made at the canvas size, and the
    // canvas drawn over the whole client area (320 x 240 here).
    gl.context.clear();
    // The fallback above switched this flag off through the services, so it has to be raised again
    // before the successful path can be tried.
    services_.opengl = true;
    gl.opengl20 = 1;
    app_->AfterCreate();
    const std::vector<std::string> made = {"check20", "create 800x600", "onscreen 800x600", "viewport 320x240"};
    EXPECT_EQ(gl.context, made);
    EXPECT_EQ(gl.window, static_cast<void*>(app_->m_hWnd));
    // The same call that did nothing with the software canvas now reaches the renderer, because a
    // context was made.
    app_->OnDestroy();
    EXPECT_EQ(gl.context.back(), "destroy");
    g_CanvasWidth = w;
    g_CanvasHeight = h;
}

TEST_F(Handlers, KeysGoToTheQueuesByTheirRules) {
    // One message for each row, with the state it meets and the joined log it must leave. Ctrl
    // adds 512 to a key code and Alt adds 1024: Ctrl+C is 67 + 512 = 579, Ctrl+Enter 13 + 512 =
    // 525, Alt+X 88 + 1024 = 1112 and Alt+0 48 + 1024 = 1072. F10 without Alt keeps its plain 121.
    // An empty string means the key must not reach any queue.
    struct Case {
        const char* what;
        bool ctrl;
        bool modal;
        UINT msg;
        // Holds a virtual key code, except in the WM_CHAR row, where it is the character byte:
        // 0xD6 is logged as 214.
        int vk;
        LPARAM lp;
        const char* calls;
    } cases[] = {
        {"plain key", false, false, WM_KEYDOWN, 'A', 0, "down 65"},
        {"Ctrl pressed", true, false, WM_KEYDOWN, VK_CONTROL, 0, "down 17"},
        {"Ctrl held (repeat)", true, false, WM_KEYDOWN, VK_CONTROL, kRepeat, ""},
        {"Ctrl released", false, false, WM_KEYUP, VK_CONTROL, 0, "bit 200,char -200,hot 200,up 17"},
        {"Ctrl+C with a modal widget", true, true, WM_KEYDOWN, 'C', 0, "hot 579"},
        {"Ctrl+V with a modal widget", true, true, WM_KEYDOWN, 'V', 0, "hot 598"},
        {"Ctrl+X with a modal widget", true, true, WM_KEYDOWN, 'X', 0, "hot 600"},
        {"Ctrl+A with a modal widget", true, true, WM_KEYDOWN, 'A', 0, ""},
        {"Ctrl+A", true, false, WM_KEYDOWN, 'A', 0, "hot 577"},
        {"Ctrl+Enter", true, false, WM_KEYDOWN, VK_RETURN, 0, "down 525"},
        {"Caps Lock", false, false, WM_KEYDOWN, VK_CAPITAL, 0, "hot 20"},
        {"Caps Lock with a modal widget", false, true, WM_KEYDOWN, VK_CAPITAL, 0, ""},
        {"Caps Lock released", false, false, WM_KEYUP, VK_CAPITAL, 0, ""},
        {"Tab repeating", false, false, WM_KEYDOWN, VK_TAB, kRepeat, ""},
        {"Tab", false, false, WM_KEYDOWN, VK_TAB, 0, "down 9"},
        {"Print Screen pressed", false, false, WM_KEYDOWN, VK_SNAPSHOT, 0, ""},
        {"Print Screen pressed with Ctrl", true, false, WM_KEYDOWN, VK_SNAPSHOT, 0, ""},
        {"Print Screen released", false, false, WM_KEYUP, VK_SNAPSHOT, 0, "shot"},
        {"key released", false, false, WM_KEYUP, 'A', 0, "up 65"},
        {"Alt itself", false, false, WM_SYSKEYDOWN, VK_MENU, kAlt, ""},
        {"Alt+X repeating", false, false, WM_SYSKEYDOWN, 'X', kAlt | kRepeat, ""},
        {"Alt+X", false, false, WM_SYSKEYDOWN, 'X', kAlt, "hot 1112"},
        {"Alt+X with a modal widget", false, true, WM_SYSKEYDOWN, 'X', kAlt, ""},
        {"Alt+0 with a modal widget", false, true, WM_SYSKEYDOWN, '0', kAlt, "hot 1072"},
        {"F10 without Alt", false, false, WM_SYSKEYDOWN, VK_F10, 0, "hot 121"},
        {"a character", false, false, WM_CHAR, 0xD6, 0, "char_in 214"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ctrl is not part of a key message. The handlers see it through SDL's modifier state, so
        // it must be set before the message is sent.
        SDL_SetModState(c.ctrl ? KMOD_LCTRL : KMOD_NONE);
        services_.modal = c.modal;
        send(c.msg, WPARAM(c.vk), c.lp);
        // Taking also empties the log, so a row cannot be blamed for the calls of the one before
        // it.
        EXPECT_EQ(services_.take(), c.calls);
        // No row holds Alt+F4 or WM_CLOSE, so none may raise a close request, not even the other
        // Alt combinations.
        EXPECT_FALSE(win32shell::take_close_request());
    }
}

TEST_F(Handlers, AltF4AndTheCloseBoxAreTheSameCloseRequest) {
    // System keys never reach the default procedure (no system menu).
    EXPECT_TRUE(handled(WM_SYSKEYDOWN, VK_F4, kAlt));
    // Taking clears the request. The second one below must therefore come from WM_CLOSE and cannot
    // be left over from Alt+F4.
    EXPECT_TRUE(win32shell::take_close_request());
    EXPECT_TRUE(handled(WM_SYSCHAR, 'x', kAlt));
    // WM_CLOSE only raises a request while this is false; once the program is quitting, the same
    // message goes on to destroy the window.
    g_ExitRequest = false;
    EXPECT_TRUE(handled(WM_CLOSE, 0, 0));
    EXPECT_TRUE(win32shell::take_close_request());
    EXPECT_TRUE(platform::is_window(app_->m_hWnd)) << "the window stays until the scripts decide";
    // The close request does not travel through the recorded services, and Alt+F4 must not show up
    // as a hot key either.
    EXPECT_EQ(services_.take(), "");
}

TEST_F(Handlers, MouseButtonsAndTheRightReleaseHotKey) {
    send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
    send(WM_LBUTTONUP, 0, MAKELPARAM(5, 6));
    send(WM_MBUTTONDOWN, MK_MBUTTON, 0);
    send(WM_MBUTTONUP, 0, 0);
    // The buttons are bits and not a running number: left is 1, right is 2 and middle is 4.
    EXPECT_EQ(services_.take(), "press 1,release 1,press 4,release 4");
    send(WM_RBUTTONDOWN, MK_RBUTTON, 0);
    send(WM_RBUTTONUP, 0, 0);
    EXPECT_EQ(services_.take(), "press 2,release 2") << "2049 not registered: no hot key";
    services_.registered = 2049;
    // Ctrl is set both here and in the message's own flags for the press below. The expected order
    // is the script's right click before the press, and the hot key before the device sees the
    // release.
    SDL_SetModState(KMOD_LCTRL);
    send(WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL, 0);
    send(WM_RBUTTONUP, 0, 0);
    EXPECT_EQ(services_.take(), "script rightclick,press 2,hot 2049,release 2");
}

TEST_F(Handlers, EveryWheelNotchOfAFrameCounts) {
    // The game's own mouse device: three notches before the frame reads it.
    game::install_shell_services();
    auto& device = gamengine::input::mouse_device::instance();
    // The device is a single shared instance, so wheel movement left by an earlier test would be
    // added to the sums below.
    device.clear_frame_state();
    send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    // Notches of 120 add up instead of replacing one another: 3 * 120 = 360. The notch back that
    // follows leaves 360 - 120 = 240.
    EXPECT_EQ(device.scroll_y, 360);
    send(WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);
    EXPECT_EQ(device.scroll_y, 240);
    device.clear_frame_state();
    EXPECT_EQ(device.scroll_y, 0);
}

TEST_F(Handlers, TheSystemPointerShowsUntilTheGameCursorHasAPicture) {
    game::install_shell_services();
    send(WM_ACTIVATEAPP, 1, 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE) << "no game cursor made";
    game::world::wmouse cursor;
    // The world keeps a pointer to this local object, so it has to be cleared before the test
    // returns.
    game::world::set_world_mouse(&cursor);
    send(WM_ACTIVATEAPP, 0, 0);
    send(WM_ACTIVATEAPP, 1, 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE) << "no cursor picture set";
    cursor.set_cursor("");  // what pyapp.set_cursor('') asks
    // Sent while the app is already active: the pointer is decided afresh on this message too,
    // without a loss of focus in between.
    send(WM_ACTIVATEAPP, 1, 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE) << "the scripts want no pointer";
    send(WM_ACTIVATEAPP, 0, 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE) << "in the background";
    game::world::set_world_mouse(nullptr);
}

TEST_F(Handlers, MouseMovesCountOnlyWhileActive) {
    // A marker that the move to (30, 40) would overwrite, so an unchanged -1 shows that the
    // handler left the position alone.
    g_MouseX = g_MouseY = -1;
    send(WM_MOUSEMOVE, 0, MAKELPARAM(30, 40));
    EXPECT_EQ(services_.take(), "") << "inactive: the device and pointer stay";
    EXPECT_EQ(g_MouseX, -1);
    send(WM_ACTIVATEAPP, 1, 0);
    services_.take();
    // The foreground window is the one with the keyboard focus; a window
    // that lacks it sees no moves either.
    if (platform::foreground_window() != app_->m_hWnd) {
        // Reached only where the new window did not get the keyboard focus, which depends on the
        // system running the test. Being active alone is then not enough for a move to count.
        send(WM_MOUSEMOVE, 0, MAKELPARAM(30, 40));
        EXPECT_EQ(services_.take(), "");
    }
}

TEST_F(Handlers, BackgroundHalvesTheVolumesAndActivationRestoresThem) {
    send(WM_ACTIVATEAPP, 1, 0);
    EXPECT_FLOAT_EQ(services_.effects, 0.8f) << "nothing saved: nothing restored";
    send(WM_ACTIVATEAPP, 0, 0);
    // Both volumes are halved, 0.8 to 0.4 and 0.6 to 0.3, while the full values are kept in the
    // app for the way back.
    EXPECT_FLOAT_EQ(services_.effects, 0.4f);
    EXPECT_FLOAT_EQ(services_.music, 0.3f);
    EXPECT_FLOAT_EQ(app_->m_savedEffectsVolume, 0.8f);
    // A second loss of focus (or an activation message with another value)
    // must not halve again and lose the volumes from before.
    send(WM_ACTIVATEAPP, 0, 0);
    // A value of 2 is neither the loss nor the return of focus used elsewhere here. It must not
    // halve the volumes, and it must not restore them either.
    send(WM_ACTIVATEAPP, 2, 0);
    EXPECT_FLOAT_EQ(services_.effects, 0.4f);
    EXPECT_FLOAT_EQ(services_.music, 0.3f);
    send(WM_ACTIVATEAPP, 1, 0);
    EXPECT_FLOAT_EQ(services_.effects, 0.8f);
    EXPECT_FLOAT_EQ(services_.music, 0.6f);
    // -1 means that nothing is saved. Restoring has to put it back, so that the next loss of focus
    // saves the volumes of that moment.
    EXPECT_EQ(app_->m_savedEffectsVolume, -1.0f);
    EXPECT_EQ(app_->m_savedMusicVolume, -1.0f);
    // With the device closed nothing changes.
    services_.audio = false;
    send(WM_ACTIVATEAPP, 0, 0);
    EXPECT_FLOAT_EQ(services_.effects, 0.8f);
    // The active flag follows the message even when there is no audio device whose volumes could
    // change.
    EXPECT_EQ(app_->m_active, 0);
}

TEST_F(Handlers, ActivationStopsTheLoopingSound) {
    // Raised by hand to stand for a sound that is looping. Activation stops it once and clears the
    // flag, so the second activation below has nothing to stop.
    app_->m_loopingSound = 1;
    send(WM_ACTIVATEAPP, 1, 0);
    EXPECT_EQ(services_.take(), "stop wave");
    EXPECT_EQ(app_->m_loopingSound, 0);
    EXPECT_EQ(app_->m_active, 1);
    send(WM_ACTIVATEAPP, 1, 0);
    EXPECT_EQ(services_.take(), "");
}

TEST_F(Handlers, ReplaySpeedChangesOnlyWhileReplaying) {
    struct Step {
        UINT msg;
        int fps;
    };
    services_.fps = 30;
    // 0x7EC doubles the logic rate and 0x7ED halves it. Outside a replay both must leave it alone.
    for (UINT msg : {0x7ECu, 0x7EDu}) {
        send(msg, 0, 0);
        EXPECT_EQ(services_.fps, 30) << "not replaying: another program cannot change the rate";
    }
    g_ReplayFile = true;
    // Each step holds the rate expected after its message: 30 doubles to 60, then to 120, and a
    // third message changes nothing because 120 is the ceiling.
    for (Step s : {Step{0x7EC, 60}, Step{0x7EC, 120}, Step{0x7EC, 120}}) {
        send(s.msg, 0, 0);
        EXPECT_EQ(services_.fps, s.fps);
    }
    services_.fps = 30;
    // Integer halving: 30 gives 15, 15 gives 7, and there it stays, as a further halving to 3 is
    // refused.
    for (Step s : {Step{0x7ED, 15}, Step{0x7ED, 7}, Step{0x7ED, 7}}) {
        send(s.msg, 0, 0);
        EXPECT_EQ(services_.fps, s.fps);
    }
    // The game's services move the game's own logic rate.
    game::install_shell_services();
    // From here the messages act on the game's own global and no longer on the recorder's fps
    // field. It is set back to 30 at the end for the tests that follow.
    org_fps = 30;
    send(0x7EC, 0, 0);
    EXPECT_EQ(org_fps, 60);
    g_ReplayFile = false;
    send(0x7ED, 0, 0);
    EXPECT_EQ(org_fps, 60);
    org_fps = 30;
}

TEST_F(Handlers, ShakeJittersForThreeSecondsThenGoesBack) {
    platform::show_window(app_->m_hWnd, true);
    // The resting place. The jitter is measured from here and the window must return to exactly
    // this position.
    const platform::Rect start = platform::window_rect(app_->m_hWnd);
    app_->ShakeWindow(0);
    // kill_timer answers false when there is no such timer, which makes it a probe for whether a
    // shake was started.
    EXPECT_FALSE(platform::kill_timer(app_->m_hWnd, GameApp::kShakeTimer)) << "no shake with amplitude 0";
    services_.now = 5000;
    app_->ShakeWindow(10);
    EXPECT_EQ(app_->m_shake.start, 5000u);
    // With the start at 5000 these are 100, 200 and 2999 ms into the shake, the last being the
    // final millisecond before it ends.
    for (double t : {5100.0, 5200.0, 7999.0}) {
        services_.now = t;
        EXPECT_TRUE(app_->shake_step());
        const platform::Rect r = platform::window_rect(app_->m_hWnd);
        // Amplitude 10 allows ten positions on each axis, from -5 to +4. The bounds are relative
        // to the start and not to the last step, so the window cannot drift away.
        EXPECT_GE(r.left, start.left - 5);
        EXPECT_LE(r.left, start.left + 4);
        EXPECT_GE(r.top, start.top - 5);
        EXPECT_LE(r.top, start.top + 4);
    }
    // 8000 - 5000 = 3000 ms, the first moment at which the shake counts as over.
    services_.now = 8000;
    // The timer message ends the shake and kills the timer.
    EXPECT_EQ(send(WM_TIMER, GameApp::kShakeTimer, 0), 0);
    const platform::Rect end = platform::window_rect(app_->m_hWnd);
    EXPECT_EQ(end.left, start.left);
    EXPECT_EQ(end.top, start.top);
    EXPECT_FALSE(platform::kill_timer(app_->m_hWnd, GameApp::kShakeTimer));
}

TEST_F(Handlers, BossKeyTogglesTheWindowOnlyWhenEnabled) {
    platform::show_window(app_->m_hWnd, true);
    EXPECT_EQ(app_->OnHotKey(5, 0), 0) << "another identifier";
    // The result says only that the identifier is known: it is 1 even with the boss key off, so
    // the window's visibility has to be checked separately.
    EXPECT_EQ(app_->OnHotKey(GameApp::kHotKeyBoss1, 0), 1);
    EXPECT_TRUE(platform::is_window_visible(app_->m_hWnd)) << "boss key off";
    g_BossKey = 1;
    // Hidden by one identifier and shown again by another: they toggle the same window and do not
    // keep separate states.
    EXPECT_EQ(app_->OnHotKey(GameApp::kHotKeyFromPeer, 0), 1);
    EXPECT_FALSE(platform::is_window_visible(app_->m_hWnd));
    EXPECT_EQ(app_->OnHotKey(GameApp::kHotKeyBoss2, 0), 1);
    EXPECT_TRUE(platform::is_window_visible(app_->m_hWnd));
}

TEST_F(Handlers, FocusVolumesOnTheAudioEngine) {
    // The game's services over the real engine, opened on OpenAL Soft's
    // loopback device (no sound server needed).
    vell_test::use_openal_loopback_env();
    game::install_shell_services();
    // Has to be in place before Init, which opens the device through it. It is global, so it is
    // removed again at the end of the test.
    set_audio_device_opener([](std::vector<ALCint>& attributes) { return vell_test::open_openal_loopback(attributes); });
    SimpleAudioEngine* engine = SimpleAudioEngine::Instance();
    ASSERT_TRUE(engine->Init(nullptr));
    engine->SetEffectsVolume(0.9f);
    engine->SetMusicVolume(0.7f);
    // Makes the app active first, so the next message is a real loss of focus. The halves are then
    // 0.45 and 0.35.
    send(WM_ACTIVATEAPP, 1, 0);
    send(WM_ACTIVATEAPP, 0, 0);
    EXPECT_FLOAT_EQ(engine->GetEffectsVolume(), 0.45f);
    EXPECT_FLOAT_EQ(engine->GetMusicVolume(), 0.35f);
    send(WM_ACTIVATEAPP, 1, 0);
    EXPECT_FLOAT_EQ(engine->GetEffectsVolume(), 0.9f);
    EXPECT_FLOAT_EQ(engine->GetMusicVolume(), 0.7f);
    engine->End();
    set_audio_device_opener(nullptr);
    // Closed: activation changes leave everything as it is.
    send(WM_ACTIVATEAPP, 0, 0);
    EXPECT_EQ(app_->m_savedEffectsVolume, -1.0f);
}

TEST_F(Handlers, ScreenResetOnlyOnASoftRestart) {
    // Neither the preset nor full screen matches what a reset leaves behind, so a reset that
    // wrongly ran would show in the calls.
    app_->m_presetIndex = 2;
    services_.mode = 2;
    services_.full = true;
    // The three combinations with at least one true flag. Only false for both counts as a soft
    // restart.
    for (auto [first, before] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
        os_.reset_screen(first, before);
        EXPECT_EQ(services_.take(), "");
    }
    services_.micro = true;
    os_.reset_screen(false, false);
    EXPECT_EQ(services_.take(), "") << "a micro client keeps its screen";
    services_.micro = false;
    // A soft restart: windowed again, and in the world at the middle size.
    g_MouseWindow = nullptr;
    os_.reset_screen(false, false);
    // The order is part of the check: full screen is left first, then the canvas is made anew, and
    // the scripts hear of the switch last.
    EXPECT_EQ(services_.take(), "toggle,canvas,script switch_screen");
    EXPECT_FALSE(services_.full);
    EXPECT_EQ(app_->m_presetIndex, 1);
    EXPECT_EQ(g_CanvasWidth, 1024);
    EXPECT_EQ(g_CanvasHeight, 768);
    EXPECT_EQ(g_MouseWindow, app_->m_hWnd);
    int w = 0, h = 0;
    // The canvas globals could be right while the window kept its old size, so the client area is
    // measured as well.
    platform::client_size(app_->m_hWnd, &w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    // At the login screen (or already at the middle size) only full screen goes.
    services_.full = true;
    services_.mode = 1;
    // Preset 0 would become 1 if the resize ran, so finding it still 0 shows that the login screen
    // keeps its size.
    app_->m_presetIndex = 0;
    os_.reset_screen(false, false);
    EXPECT_EQ(services_.take(), "toggle");
    EXPECT_EQ(app_->m_presetIndex, 0);
}

}  // namespace
