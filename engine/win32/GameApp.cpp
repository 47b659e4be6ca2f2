/*
 * Runs the game's main window: it sizes and creates it, picks OpenGL or the software canvas for
 * it, turns window messages into game input and steps the game once per idle call.
 * CreateMainWindow fits the canvas to the screen and runs BeforeCreate, where the canvas is set
 * up, ahead of the window itself; AfterCreate then needs the window handle to open the GL device.
 * Messages reach the handlers through the static table, and most handlers pass their input on to
 * the shell services. The canvas size, the exit request and the mouse position are globals shared
 * with other code. Shutdown goes through Idle, which sees the exit request and runs OnDestroy a
 * single time.
 */
#include "engine/win32/GameApp.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "engine/win32/copy_messages.h"
#include "engine/win32/csplashwindow.h"
#include "engine/win32/game_steps.h"
#include "engine/win32/main.h"
#include "engine/win32/shell_log.h"
#include "engine/win32/shell_services.h"
#include "engine/win32/vlos.h"
#include "engine/win32/screen_modes.h"
#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/zek/rand15.h"
#include "platform/present.h"
#include "engine/zek/scope_timer.h"
#include "platform/dialogs.h"

GameApp* g_App = nullptr;
gfx::WCanvas* g_Canvas = nullptr;
int g_BossKey = 0;
// Size of the logical frame, not of the window. CreateMainWindow may replace both values with the
// micro client's display size and then lower the height to fit the screen, so read them after that
// call.
int g_CanvasWidth = 1024;
int g_CanvasHeight = 768;
bool g_MicroClient = false;
int g_MicroDisplayWidth = 0;
int g_MicroDisplayHeight = 0;

// Works out the outer window and the canvas height that fits into it. Example: a 1024x768 canvas,
// a frame of 8 left, 8 right, 31 top and 8 bottom, and a 1366x768 screen give an outer height of
// 807. The limit is 768 - 50 = 718, so the canvas loses 89 rows and becomes 679 high, y is 0, x is
// (1366 - 1024) / 2 = 171 and the width is 1040. The canvas width is left as it is.
window_placement place_main_window(int canvas_w, int canvas_h, int screen_w, int screen_h, bool micro_client,
                                   const platform::Rect& frame) {
    window_placement p{};
    int outer_w = canvas_w + frame.left + frame.right;
    int outer_h = canvas_h + frame.top + frame.bottom;
    p.canvas_height = canvas_h;
    // The micro client is exempt, so its canvas keeps the height it was given even on a small
    // screen.
    if (outer_h >= screen_h - 50 && !micro_client) {
        p.canvas_height = canvas_h - (outer_h - (screen_h - 50));
        outer_h = screen_h - 50;
        p.y = 0;
    } else {
        p.y = (screen_h - canvas_h) / 2;
    }
    p.x = (screen_w - canvas_w) / 2;
    // A canvas wider than the screen would give a negative x; it starts at the left edge instead.
    if (p.x < 0) p.x = 0;
    p.width = outer_w;
    p.height = outer_h;
    return p;
}

const message_map_entry GameApp::s_entries[] = {
    {WM_PAINT, 0, map_handler(&GameApp::OnPaint)},
    {WM_MOVE, 0, map_handler(&GameApp::OnMove)},
    {WM_EXITSIZEMOVE, 0, map_handler(&GameApp::OnMove)},
    {WM_HOTKEY, 0, map_handler(&GameApp::OnHotKey)},
    {WM_LBUTTONDOWN, 0, map_handler(&GameApp::OnLButtonDown)},
    {WM_LBUTTONUP, 0, map_handler(&GameApp::OnLButtonUp)},
    {WM_RBUTTONDOWN, 0, map_handler(&GameApp::OnRButtonDown)},
    {WM_RBUTTONUP, 0, map_handler(&GameApp::OnRButtonUp)},
    {WM_MBUTTONDOWN, 0, map_handler(&GameApp::OnMButtonDown)},
    {WM_MBUTTONUP, 0, map_handler(&GameApp::OnMButtonUp)},
    {WM_MOUSEWHEEL, 0, map_handler(&GameApp::OnMouseWheel)},
    {WM_MOUSEMOVE, 0, map_handler(&GameApp::OnMouseMove)},
    {WM_MOUSELEAVE, 0, map_handler(&GameApp::OnMouseLeave)},
    {WM_NCMOUSEMOVE, 0, map_handler(&GameApp::OnNothing)},
    {WM_KEYDOWN, 0, map_handler(&GameApp::OnKeyDown)},
    {WM_KEYUP, 0, map_handler(&GameApp::OnKeyUp)},
    {WM_SYSKEYDOWN, 0, map_handler(&GameApp::OnSysKeyDown)},
    {WM_ACTIVATEAPP, 0, map_handler(&GameApp::OnActivateApp)},
    {WM_TIMER, 0, map_handler(&GameApp::OnTimer)},
    {WM_SYSCOMMAND, 0, map_handler(&GameApp::OnNothing)},
    {WM_CHAR, 0, map_handler(&GameApp::OnChar)},
    {WM_SYSCHAR, 0, map_handler(&GameApp::OnSysChar)},
    {WM_CLOSE, 0, map_handler(&GameApp::OnClose)},
    {0x7E9, 0, map_handler(&GameApp::OnRecordResume)},
    {0x7EA, 0, map_handler(&GameApp::OnRecordStop)},
    {0x7EB, 0, map_handler(&GameApp::OnRecordPause)},
    {0x7EC, 0, map_handler(&GameApp::OnRecordSpeedUp)},
    {0x7ED, 0, map_handler(&GameApp::OnRecordSpeedDown)},
    {0x7EE, 0, map_handler(&GameApp::OnNothing)},
    {WM_DISPLAYCHANGE, 0, map_handler(&GameApp::OnNothing)},
    {0x7F2, 0, map_handler(&GameApp::OnCmdDownload)},
    {0x7F3, 0, map_handler(&GameApp::OnCmdDownloaded)},
    {0, 0, nullptr},
};

// Links this table to the one of WApplication, so the base class's entries stay reachable behind
// the ones above.
const message_map GameApp::s_messageMap = {&WApplication::s_messageMap, GameApp::s_entries};

GameApp::GameApp(HINSTANCE instance) : WApplication(instance) {
    m_presets[0] = {800, 600};
    m_presets[1] = {1024, 768};
    m_presets[2] = {1280, 720};
    int sw = 0, sh = 0;
    platform::screen_size(&sw, &sh);
    // Tests for a 16:10 screen by cross-multiplying, which needs no division. 1920x1200 gives
    // 19200 on both sides and picks 1280x800; 1920x1080 gives 19200 against 17280 and keeps
    // 1280x720.
    if (sw * 10 == sh * 16) m_presets[2] = {1280, 800};
    m_presetIndex = 1;
    m_typingTest = new typing_test_buffer;
    // Ten zeroed characters, owned by this object along with the struct around them; the
    // destructor must free the array before the struct that points to it.
    m_typingTest->chars = new char[10]();
}

GameApp::~GameApp() {
    release_main_window_dc();
    if (m_typingTest) {
        delete[] m_typingTest->chars;
        delete m_typingTest;
        m_typingTest = nullptr;
    }
}

const message_map* GameApp::GetMessageMap() const { return &s_messageMap; }

// The steps depend on their order: the micro client's size must be in place before the placement
// is computed, and the reduced height must be stored before BeforeCreate calls init_canvas and
// before the GL device is later created with it. When BeforeCreate fails, no window is made and
// the answer is false.
bool GameApp::CreateMainWindow() {
    if (g_MicroClient && g_MicroDisplayWidth != 0 && g_MicroDisplayHeight != 0) {
        g_CanvasWidth = g_MicroDisplayWidth;
        g_CanvasHeight = g_MicroDisplayHeight;
    }
    int sw = 0, sh = 0;
    platform::screen_size(&sw, &sh);
    window_placement p =
        place_main_window(g_CanvasWidth, g_CanvasHeight, sw, sh, g_MicroClient, platform::frame_extents());
    g_CanvasHeight = p.canvas_height;
    bool created;
    {
        timed_section t(100, false, "BeforeCreate");
        created = BeforeCreate();
    }
    if (!created) {
        win32shell::assert_report("", "0", "..\\win32\\GameApp", 125, "0");
        return false;
    }
    return Create(p.x, p.y, p.width, p.height);
}

namespace {
// The splash of the first start, kept until the program ends.
std::unique_ptr<CSplashWindow>& splash_window() {
    // Built on first use and not reset here, so a second BeforeCreate finds it filled and shows no
    // new splash.
    static std::unique_ptr<CSplashWindow> splash;
    return splash;
}
}  // namespace

// Prepares what the window needs before it exists: the random seed, the splash, the game's own
// start-up and the canvas. Each way out closes the memory scope opened at the top, so a new early
// return has to do the same.
bool GameApp::BeforeCreate() {
    win32shell::memory_newline();
    win32shell::memory_scope_open("GameApp::BeforeCreate");
    // Must come before the first rand15 call below, or each start would draw the same picture
    // number.
    zek::srand15(static_cast<std::uint32_t>(std::time(nullptr)));
    char start_picture[32];
    // The remainder 0..5 plus 1 picks init1.jpg to init6.jpg.
    std::snprintf(start_picture, sizeof start_picture, "init/init%d.jpg", zek::rand15() % 6 + 1);
    if (!splash_window()) {
        splash_window() = std::make_unique<CSplashWindow>(start_picture);
        // The frame pattern, count and index are filled in before Show, so the splash has them
        // from its first appearance.
        splash_window()->m_framePathFormat = "init/init_ani_%d.bmp";
        splash_window()->m_frameCount = 9;
        splash_window()->m_frameIndex = 0;
        splash_window()->Show();
    }
    win32shell::memory_checkpoint("BeforeCreate canvas");
    win32shell::trace_point("..\\win32\\GameApp", 314, "BeforeCreate canvas");
    // A display size of zero means none was given; each side then falls back by itself to 1024 or
    // 768.
    if (g_MicroClient) select_solution_login(g_MicroDisplayWidth > 0 ? g_MicroDisplayWidth : 1024,
                                             g_MicroDisplayHeight > 0 ? g_MicroDisplayHeight : 768);
    if (!win32shell::game_beforecreate(true)) {
        platform::message_box("游戏启动出错", "Error");
        win32shell::memory_scope_close("GameApp::BeforeCreate");
        return false;
    }
    win32shell::take_opengl_choice();
    win32shell::init_canvas();
    if (splash_window()) splash_window()->Stop();
    win32shell::memory_checkpoint("wnd.Stop()");
    win32shell::trace_point("..\\win32\\GameApp", 333, "wnd.Stop()");
    win32shell::memory_scope_close("GameApp::BeforeCreate");
    return true;
}

// Settles the canvas kind first, so that the first paint below already goes through the canvas
// that will be used. If the GL device can't be opened, the choice is switched back to software and
// the start goes on.
void GameApp::AfterCreate() {
    // The OpenGL canvas draws through the renderer's context on this window;
    // a window without OpenGL 2.0 keeps the game on the software canvas.
    if (win32shell::services().opengl_canvas()) {
        if (open_gl_device()) {
            if (win32shell::services().micro_client()) SwitchScreenMobile(true);
        } else {
            win32shell::services().use_opengl_canvas(false);
        }
    }
    win32shell::memory_newline();
    {
        timed_section t(100, false, "ShowWindow()");
        g_MouseWindow = m_hWnd;
        win32shell::trace_point("..\\win32\\GameApp", 355, "ShowWindow hwnd");
    }
    platform::show_window(m_hWnd, true);
    // Paints at once through OnPaint, so the window shows the canvas before the first idle step.
    platform::send_message(m_hWnd, WM_PAINT, 0, 0);
    // A refused registration (the combination is taken) is ignored.
    platform::register_hotkey(m_hWnd, kHotKeyBoss1, MOD_ALT, VK_SPACE);
    // The same combination under a second id; OnHotKey treats both ids alike.
    platform::register_hotkey(m_hWnd, kHotKeyBoss2, MOD_ALT, VK_SPACE);
    bring_to_front(m_hWnd);
}

void GameApp::AfterCreated() { win32shell::game_aftercreated(); }

// The game's exit work runs first, while the GL device is still open.
void GameApp::OnDestroy() {
    win32shell::game_beforeexit();
    close_gl_device();
}

namespace {
// True from a successful open_gl_device until close_gl_device. The GL functions below test it,
// which makes opening and closing twice harmless.
bool g_gl_device_open = false;
}  // namespace

bool gl_device_open() { return g_gl_device_open; }

// Answers true when the device is open, including when it already was. Without a window, or
// without OpenGL 2.0 on it, nothing is created and the caller has to stay on the software canvas.
bool open_gl_device() {
    if (g_gl_device_open) return true;
    HWND window = g_App ? g_App->m_hWnd : nullptr;
    if (!window) return false;
    // The software present's drawing side lets go of the window first: the
    // window then takes a GL surface (its system window may be made anew).
    release_main_window_dc();
    gfx::RendererCalls& gl = gfx::renderer_calls();
    if (gl.gl_check20(window) == 0) {
        win32shell::trace_point("..\\win32\\GameApp", 360, "no OpenGL 2.0 on the window: software canvas");
        std::printf("no OpenGL 2.0 on the window: the software canvas stays\n");
        std::fflush(stdout);
        return false;
    }
    gl.gl_create(g_CanvasWidth, g_CanvasHeight, window);
    // Set before fit_gl_frame, which returns without doing anything while the flag is false.
    g_gl_device_open = true;
    fit_gl_frame();
    return true;
}

// Only probes: unlike open_gl_device it creates no device and leaves the flag alone. An open
// device answers at once, so its window is not probed again.
bool opengl_available() {
    if (g_gl_device_open) return true;
    HWND window = g_App ? g_App->m_hWnd : nullptr;
    if (!window) return false;
    // The probe needs the window's GL surface, which the software present's
    // drawing side would hold on to; the present makes it again when it
    // next draws.
    release_main_window_dc();
    return gfx::renderer_calls().gl_check20(window) != 0;
}

void close_gl_device() {
    if (!g_gl_device_open) return;
    g_gl_device_open = false;
    gfx::renderer_calls().gl_destory();
}

// Needs both an open device and a window, and does nothing otherwise. Call it again after the
// canvas size or the client area changes, since both sizes are read afresh here.
void fit_gl_frame() {
    if (!g_gl_device_open || !g_App || !g_App->m_hWnd) return;
    // The canvas is the logical frame; the window's client area shows all of it.
    int w = 0, h = 0;
    platform::client_size(g_App->m_hWnd, &w, &h);
    // The logical size and the client size are passed separately, so the two may differ; a
    // 1024x679 canvas can fill a larger client area.
    gfx::renderer_calls().gl_onscreen(g_CanvasWidth, g_CanvasHeight);
    gfx::renderer_calls().gl_setviewport(w, h);
}

// One pass of the game: the frame steps in fixed order, then a quit request, then a soft restart.
// A quit raised by a frame step is therefore handled in the same pass.
void GameApp::Idle() {
    ++m_frameCounter;
    win32shell::frame_step_p0();
    win32shell::frame_step_p1_p2();
    win32shell::frame_step_p3();
    if (g_ExitRequest) {
        win32shell::memory_checkpoint("Quit in idle");
        win32shell::trace_point("..\\win32\\GameApp", 418, "Quit in idle");
        // Idle may run again before the quit message is taken from the queue; the flag keeps
        // OnDestroy and the quit message from being repeated.
        if (m_destroyed == 0) {
            m_destroyed = 1;
            OnDestroy();
            platform::post_quit_message(0);
        }
    }
    // A restart asked for in the frame that quits is dropped: the window is
    // gone already, and nothing would run the game it built.
    if (win32shell::take_soft_restart() && m_destroyed == 0) win32shell::soft_restart();
}

bool bring_to_front(HWND window) {
    platform::raise_window(window);
    std::printf("BringWindowToTop OK\n");
    std::printf("SetForegroundWindow OK\n");
    std::fflush(stdout);
    return true;
}

namespace {

using win32shell::services;

// For key messages, bit 30 of lParam says the key was already down and bit 29 says Alt was held.
// The unsigned cast keeps a set top bit from being smeared into the shift.
bool auto_repeat(LPARAM lp) { return ((static_cast<std::uintptr_t>(lp) >> 30) & 1) != 0; }
bool alt_context(LPARAM lp) { return ((static_cast<std::uintptr_t>(lp) >> 29) & 1) != 0; }

// Copy, paste, cut and Alt+0 always reach the hot keys; any other
// combination only while no modal widget is open.
void push_hotkey_filtered(int code) {
    // Codes are the virtual key plus 512 for Ctrl or 1024 for Alt: 512 + 67 (C) = 579, 512 + 86
    // (V) = 598, 512 + 88 (X) = 600 and 1024 + 48 (0) = 1072.
    if (code == 579 || code == 598 || code == 600 || code == 1072 || !services().modal_open())
        services().push_hotkey(code);
}

}  // namespace

int GameApp::OnPaint(WPARAM, LPARAM) {
    if (gfx::WCanvas* canvas = services().canvas()) canvas->Blit2DC(main_window_dc(), 0, 0);
    return 0;
}

// Serves both WM_MOVE and the end of a drag, so the chat window is docked again during and after a
// move.
int GameApp::OnMove(WPARAM, LPARAM) {
    if (win32shell::chat_link* c = services().chat()) c->dock_beside();
    return 0;
}

// Toggles the main window and the chat window between hidden and shown. Ids other than the three
// known ones give 0; with g_BossKey off, a known id gives 1 but changes nothing.
int GameApp::OnHotKey(WPARAM id, LPARAM) {
    if (id != kHotKeyBoss1 && id != kHotKeyBoss2 && id != kHotKeyFromPeer) return 0;
    if (g_BossKey == 0) return 1;
    // Read before the toggle, because the peer loop below compares the other copies with the state
    // this window had, not with its new one.
    const bool visible = platform::is_window_visible(m_hWnd);
    win32shell::chat_link* chat = services().chat();
    HWND chat_window = chat ? chat->window() : nullptr;
    if (visible) {
        platform::show_window(m_hWnd, false);
        if (chat_window) platform::show_window(chat_window, false);
    } else {
        platform::show_window(m_hWnd, true);
        // Hiding takes the chat window along in any case, but showing brings it back only if it
        // wants to be shown.
        if (chat_window && chat->wants_shown()) platform::show_window(chat_window, true);
    }
    // Our other copies in the state this one was in follow it; a copy reached
    // this way passes nothing on. They are told without waiting for them.
    if (id != kHotKeyFromPeer) {
        for (const platform::PeerWindow& peer : platform::peer_windows(kCopyTitlePrefix))
            if (peer.visible == visible) platform::post_peer_hotkey(peer.id, kHotKeyFromPeer);
    }
    return 1;
}

int GameApp::OnLButtonDown(WPARAM, LPARAM) {
    // Buttons are passed as bits: 1 left, 2 right, 4 middle.
    services().mouse_button(1, true);
    return 0;
}
int GameApp::OnLButtonUp(WPARAM, LPARAM) {
    services().mouse_button(1, false);
    return 0;
}
int GameApp::OnRButtonDown(WPARAM, LPARAM) {
    // The Ctrl click is reported before the ordinary press, which follows whether or not Ctrl is
    // held.
    if (platform::key_held(VK_CONTROL)) services().right_click_ctrl();
    services().mouse_button(2, true);
    return 0;
}
int GameApp::OnRButtonUp(WPARAM, LPARAM) {
    if (services().hotkey_registered(2049)) services().push_hotkey(2049);
    services().mouse_button(2, false);
    return 0;
}
int GameApp::OnMButtonDown(WPARAM, LPARAM) {
    services().mouse_button(4, true);
    return 0;
}
int GameApp::OnMButtonUp(WPARAM, LPARAM) {
    services().mouse_button(4, false);
    return 0;
}
int GameApp::OnMouseWheel(WPARAM wp, LPARAM) {
    services().mouse_wheel(GET_WHEEL_DELTA_WPARAM(wp));
    return 0;
}

// Takes a move only while the application is active and the foreground window is this one or the
// chat window. Otherwise the stored position and the game's mouse state stay as they were.
int GameApp::OnMouseMove(WPARAM, LPARAM lp) {
    if (!m_active) {
        platform::show_cursor(true);
        return 0;
    }
    win32shell::chat_link* chat = services().chat();
    HWND fg = platform::foreground_window();
    // The null test matters when no window is in front: a chat without a window would also give
    // null, and the two would compare equal.
    if (fg != m_hWnd && (!chat || fg != chat->window() || fg == nullptr)) return 0;
    // The game draws its own cursor; while it has no picture to draw, the
    // system pointer shows.
    platform::show_cursor(!services().hides_system_pointer());
    const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
    services().mouse_move(x, y);
    g_MouseX = x;
    g_MouseY = y;
    g_MouseWindow = m_hWnd;
    // First move since the pointer came in. Windows drops a leave request once it has fired, so it
    // is requested again on each entry; the left button is dropped too, since it may have been
    // released outside.
    if (m_mouseInside == 0) {
        platform::track_mouse_leave(m_hWnd);
        m_mouseInside = 1;
        services().mouse_drop_left();
        if (chat) chat->drop_left_button();
    }
    return 0;
}

// Clearing the flag makes the next move count as an entry, which requests the leave message again.
int GameApp::OnMouseLeave(WPARAM, LPARAM) {
    m_mouseInside = 0;
    return -1;
}

int GameApp::OnNothing(WPARAM, LPARAM) { return 0; }

// Sorts a key press into three ways: special keys handled on their own, Ctrl combinations sent as
// 512 + key, and the rest passed to key_down. The order of the tests matters, because each special
// case returns before the Ctrl test.
int GameApp::OnKeyDown(WPARAM wp, LPARAM lp) {
    const int key = static_cast<int>(wp);
    // Print Screen only takes its screenshot, on release: its press puts
    // nothing into the queues.
    if (key == VK_SNAPSHOT) return 0;
    if (key == VK_CAPITAL) {
        if (!services().modal_open()) services().push_hotkey(VK_CAPITAL);
        return 0;
    }
    if (key == VK_CONTROL) {
        if (!auto_repeat(lp)) services().key_down(VK_CONTROL);
        return 0;
    }
    // Stands ahead of the Ctrl test, so a held Ctrl+Tab doesn't repeat either.
    if (key == VK_TAB && auto_repeat(lp)) return 0;
    // Ctrl+Enter goes to key_down as 512 + 13 = 525 and so skips the modal filter; Ctrl+C becomes
    // 579 and goes through it.
    if (platform::key_held(VK_CONTROL)) {
        // A Ctrl combination sets no key bit and types nothing.
        if (key == VK_RETURN) services().key_down(512 + VK_RETURN);
        else push_hotkey_filtered(512 + key);
        return 0;
    }
    services().key_down(key);
    return 0;
}

int GameApp::OnKeyUp(WPARAM wp, LPARAM) {
    const int key = static_cast<int>(wp);
    if (key == VK_SNAPSHOT) {
        services().save_screenshot();
        return 0;
    }
    if (key == VK_CAPITAL) return 0;
    if (key == VK_CONTROL) {
        // Releasing Ctrl is announced as code 200 in three places, with the sign turned in the
        // character queue, and then still goes on to the normal key_up.
        services().set_key_bit(200);
        services().push_char(-200);
        services().push_hotkey(200);
    }
    services().key_up(key);
    return 0;
}

// Handles keys pressed with Alt, and keys such as F10 that Windows also sends as system keys. With
// the Alt bit set the code is 1024 + key, so Alt+0 gives 1072; without it the plain key code is
// pushed. Repeats and Alt by itself are dropped.
int GameApp::OnSysKeyDown(WPARAM wp, LPARAM lp) {
    const int key = static_cast<int>(wp);
    if (auto_repeat(lp) || key == VK_MENU) return -1;
    if (alt_context(lp)) {
        // Alt+F4 is the close request, as the close box is.
        if (key == VK_F4) win32shell::request_close();
        else push_hotkey_filtered(1024 + key);
    } else {
        services().push_hotkey(key);
    }
    return -1;
}

// Halves both volumes while the application is inactive and restores them afterwards; -1 marks
// that nothing is saved. Example: 0.8 is saved and 0.4 set; a second loss of focus sets 0.4 again,
// not 0.2, and the return sets 0.8 and clears the mark. With audio closed, the saved values are
// left untouched.
void GameApp::apply_focus_volumes() {
    win32shell::shell_services& s = services();
    if (!s.audio_open()) return;
    if (m_active) {
        if (m_savedEffectsVolume != -1.0f) s.set_effects_volume(m_savedEffectsVolume);
        if (m_savedMusicVolume != -1.0f) s.set_music_volume(m_savedMusicVolume);
        m_savedEffectsVolume = -1.0f;
        m_savedMusicVolume = -1.0f;
    } else {
        // Saved once: a second loss of focus keeps the volumes from before the first.
        if (m_savedEffectsVolume == -1.0f) m_savedEffectsVolume = s.effects_volume();
        if (m_savedMusicVolume == -1.0f) m_savedMusicVolume = s.music_volume();
        s.set_effects_volume(m_savedEffectsVolume / 2);
        s.set_music_volume(m_savedMusicVolume / 2);
    }
}

// m_active has to be updated before apply_focus_volumes, which reads it to choose between halving
// and restoring.
int GameApp::OnActivateApp(WPARAM active, LPARAM) {
    if (active == 1) {
        m_active = 1;
        if (m_loopingSound) {
            services().stop_wave_loop();
            m_loopingSound = 0;
        }
        platform::show_cursor(!services().hides_system_pointer());
    } else if (active == 0) {
        m_active = 0;
        platform::show_cursor(true);
    }
    apply_focus_volumes();
    return 0;
}

// Notes the time, strength and current place of the window, then leaves the movement to the timer,
// which fires about every 100 ms.
void GameApp::ShakeWindow(int amplitude) {
    if (amplitude <= 0 || !m_hWnd) return;  // the step divides by it
    m_shake.start = static_cast<std::uint32_t>(services().ms_since_start());
    m_shake.amplitude = amplitude;
    m_shake.rect = platform::window_rect(m_hWnd);
    platform::set_timer(m_hWnd, kShakeTimer, 100);
}

// Moves the window around its saved place for 3000 ms and answers whether to go on. The last call
// keeps x and y at the saved corner, so the window ends up where it started.
bool GameApp::shake_step() {
    int x = m_shake.rect.left, y = m_shake.rect.top;
    // Unsigned subtraction, so the elapsed time stays right even if the 32-bit millisecond count
    // wraps during the shake.
    const std::uint32_t elapsed = static_cast<std::uint32_t>(services().ms_since_start()) - m_shake.start;
    const int a = m_shake.amplitude;
    bool going = false;
    if (elapsed < 3000 && a > 0) {
        // With an amplitude of 10 the offset is 0..9 minus 5, so -5..4. It is taken from the saved
        // corner and not the current one, so the offsets don't add up.
        x = m_shake.rect.left + (zek::rand15() % a - a / 2);
        y = m_shake.rect.top + (zek::rand15() % a - a / 2);
        going = true;
    }
    platform::move_window(m_hWnd, x, y);
    platform::show_window(m_hWnd, true);
    return going;
}

int GameApp::OnTimer(WPARAM id, LPARAM) {
    if (id != kShakeTimer) return 0;
    // The timer stops only after the step that has put the window back.
    if (!shake_step()) platform::kill_timer(m_hWnd, kShakeTimer);
    return 1;
}

int GameApp::OnChar(WPARAM wp, LPARAM) {
    services().char_in(static_cast<std::uint8_t>(wp));
    return 0;
}
int GameApp::OnSysChar(WPARAM, LPARAM) { return -1; }

// Only asks for the close; the window's teardown happens in Idle once g_ExitRequest is set. When
// that is already set, a further close message asks for nothing.
int GameApp::OnClose(WPARAM, LPARAM) {
    if (g_ExitRequest) return 0;
    win32shell::request_close();
    return -1;
}

int GameApp::OnRecordResume(WPARAM, LPARAM) { return 0; }
int GameApp::OnRecordStop(WPARAM, LPARAM) {
    std::printf("OnRecordStop\n");
    std::fflush(stdout);
    return 0;
}
int GameApp::OnRecordPause(WPARAM, LPARAM) {
    std::printf("OnRecordPause\n");
    std::fflush(stdout);
    return 0;
}
// The replay speed: only while a replay file plays, so no other program can
// change the game's frame rate.
int GameApp::OnRecordSpeedUp(WPARAM, LPARAM) {
    int* fps = services().logic_fps();
    if (!g_ReplayFile || !fps) return 0;
    // The old value is tested, so 30 goes to 60 and 120 and stops there, while 100 would still
    // become 200.
    if (*fps < 120) *fps *= 2;
    std::printf("OnRecordSpeedUp %d\n", *fps);
    std::fflush(stdout);
    return 0;
}
int GameApp::OnRecordSpeedDown(WPARAM, LPARAM) {
    int* fps = services().logic_fps();
    if (!g_ReplayFile || !fps) return 0;
    // Integer halving loses the odd part: 30 goes to 15 and then 7, where it stops, and speeding
    // up again gives 14.
    if (*fps > 8) *fps /= 2;
    std::printf("OnRecordSpeedDown %d\n", *fps);
    std::fflush(stdout);
    return 0;
}
namespace win32shell {
namespace {
copy_message_hooks g_copy_hooks;
}
// Replaces the whole set of hooks at once; a hook left empty in the new set is no longer called.
void set_copy_message_hooks(const copy_message_hooks& hooks) { g_copy_hooks = hooks; }
const copy_message_hooks& get_copy_message_hooks() { return g_copy_hooks; }
}  // namespace win32shell

// Answers 1 only when a hook is set and it accepts the message; a missing hook gives 0, the same
// as a refusal.
int GameApp::OnCmdDownload(WPARAM sender, LPARAM sequence) {
    const auto& h = win32shell::get_copy_message_hooks();
    return h.on_cmd_download && h.on_cmd_download(sender, sequence) ? 1 : 0;
}
int GameApp::OnCmdDownloaded(WPARAM result, LPARAM sequence) {
    const auto& h = win32shell::get_copy_message_hooks();
    return h.on_cmd_downloaded && h.on_cmd_downloaded(result, sequence) ? 1 : 0;
}
