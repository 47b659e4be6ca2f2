#include "engine/win32/GameApp.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "engine/win32/copy_messages.h"
#include "engine/win32/csplashwindow.h"
#include "engine/win32/game_steps.h"
#include "engine/win32/main.h"
#include "engine/win32/shell_log.h"
#include "engine/win32/vlos.h"
#include "engine/win32/screen_modes.h"
#include "engine/zek/rand15.h"
#include "engine/zek/scope_timer.h"
#include "platform/dialogs.h"

GameApp* g_App = nullptr;
gfx::WCanvas* g_Canvas = nullptr;
int g_CanvasWidth = 1024;
int g_CanvasHeight = 768;
bool g_MicroClient = false;
int g_MicroDisplayWidth = 0;
int g_MicroDisplayHeight = 0;

window_placement place_main_window(int canvas_w, int canvas_h, int screen_w, int screen_h, bool micro_client,
                                   const platform::Rect& frame) {
    window_placement p{};
    int outer_w = canvas_w + frame.left + frame.right;
    int outer_h = canvas_h + frame.top + frame.bottom;
    p.canvas_height = canvas_h;
    if (outer_h >= screen_h - 50 && !micro_client) {
        p.canvas_height = canvas_h - (outer_h - (screen_h - 50));
        outer_h = screen_h - 50;
        p.y = 0;
    } else {
        p.y = (screen_h - canvas_h) / 2;
    }
    p.x = (screen_w - canvas_w) / 2;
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

const message_map GameApp::s_messageMap = {&WApplication::s_messageMap, GameApp::s_entries};

GameApp::GameApp(HINSTANCE instance) : WApplication(instance) {
    m_presets[0] = {800, 600};
    m_presets[1] = {1024, 768};
    m_presets[2] = {1280, 720};
    int sw = 0, sh = 0;
    platform::screen_size(&sw, &sh);
    if (sw * 10 == sh * 16) m_presets[2] = {1280, 800};
    m_presetIndex = 1;
    m_typingTest = new typing_test_buffer;
    m_typingTest->chars = new char[10]();
}

GameApp::~GameApp() {
    if (m_typingTest) {
        delete[] m_typingTest->chars;
        delete m_typingTest;
        m_typingTest = nullptr;
    }
}

const message_map* GameApp::GetMessageMap() const { return &s_messageMap; }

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
const splash_hooks* g_splash = nullptr;
char g_start_picture[32] = {};
bool g_splash_made = false;

// The splash of the first start when no splash hooks are set, kept until the program ends.
std::unique_ptr<CSplashWindow>& splash_window() {
    static std::unique_ptr<CSplashWindow> splash;
    return splash;
}
}  // namespace

void set_splash_hooks(const splash_hooks* hooks) { g_splash = hooks; }
const char* start_picture() { return g_start_picture; }

bool GameApp::BeforeCreate() {
    win32shell::memory_newline();
    win32shell::memory_scope_open("GameApp::BeforeCreate");
    zek::srand15(static_cast<std::uint32_t>(std::time(nullptr)));
    std::snprintf(g_start_picture, sizeof g_start_picture, "init/init%d.jpg", zek::rand15() % 6 + 1);
    if (g_splash) {
        if (g_splash->show) g_splash->show(!g_splash_made, g_start_picture, "init/init_ani_%d.bmp", 9);
    } else if (!splash_window()) {
        splash_window() = std::make_unique<CSplashWindow>(g_start_picture);
        splash_window()->m_framePathFormat = "init/init_ani_%d.bmp";
        splash_window()->m_frameCount = 9;
        splash_window()->m_frameIndex = 0;
        splash_window()->Show();
    }
    g_splash_made = true;
    win32shell::memory_checkpoint("BeforeCreate canvas");
    win32shell::trace_point("..\\win32\\GameApp", 314, "BeforeCreate canvas");
    if (g_MicroClient) {
        if (g_splash && g_splash->select_solution_login)
            g_splash->select_solution_login(g_MicroDisplayWidth, g_MicroDisplayHeight);
        else if (!g_splash)
            select_solution_login(g_MicroDisplayWidth > 0 ? g_MicroDisplayWidth : 1024,
                                  g_MicroDisplayHeight > 0 ? g_MicroDisplayHeight : 768);
    }
    if (!win32shell::game_beforecreate(true)) {
        platform::message_box("游戏启动出错", "Error");
        win32shell::memory_scope_close("GameApp::BeforeCreate");
        return false;
    }
    win32shell::init_canvas();
    if (g_splash) {
        if (g_splash->stop) g_splash->stop();
    } else if (splash_window()) {
        splash_window()->Stop();
    }
    win32shell::memory_checkpoint("wnd.Stop()");
    win32shell::trace_point("..\\win32\\GameApp", 333, "wnd.Stop()");
    win32shell::memory_scope_close("GameApp::BeforeCreate");
    return true;
}

void GameApp::AfterCreate() {
    win32shell::memory_newline();
    {
        timed_section t(100, false, "ShowWindow()");
        win32shell::trace_point("..\\win32\\GameApp", 355, "ShowWindow hwnd");
    }
    platform::show_window(m_hWnd, true);
    platform::send_message(m_hWnd, WM_PAINT, 0, 0);
    // A refused registration (the combination is taken) is ignored.
    platform::register_hotkey(m_hWnd, kHotKeyBoss1, MOD_ALT, VK_SPACE);
    platform::register_hotkey(m_hWnd, kHotKeyBoss2, MOD_ALT, VK_SPACE);
    bring_to_front(m_hWnd);
}

void GameApp::AfterCreated() { win32shell::game_aftercreated(); }

void GameApp::OnDestroy() { win32shell::game_beforeexit(); }

void GameApp::Idle() {
    ++m_frameCounter;
    win32shell::frame_step_p0();
    win32shell::frame_step_p1_p2();
    win32shell::frame_step_p3();
    if (g_ExitRequest) {
        win32shell::memory_checkpoint("Quit in idle");
        win32shell::trace_point("..\\win32\\GameApp", 418, "Quit in idle");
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

int GameApp::OnPaint(WPARAM, LPARAM) { return 0; }
int GameApp::OnMove(WPARAM, LPARAM) { return 0; }

int GameApp::OnHotKey(WPARAM id, LPARAM) {
    if (id != kHotKeyBoss1 && id != kHotKeyBoss2 && id != kHotKeyFromPeer) return 0;
    return 1;
}

int GameApp::OnLButtonDown(WPARAM, LPARAM) { return 0; }
int GameApp::OnLButtonUp(WPARAM, LPARAM) { return 0; }
int GameApp::OnRButtonDown(WPARAM, LPARAM) { return 0; }
int GameApp::OnRButtonUp(WPARAM, LPARAM) { return 0; }
int GameApp::OnMButtonDown(WPARAM, LPARAM) { return 0; }
int GameApp::OnMButtonUp(WPARAM, LPARAM) { return 0; }
int GameApp::OnMouseWheel(WPARAM, LPARAM) { return 0; }
int GameApp::OnMouseMove(WPARAM, LPARAM) { return 0; }

int GameApp::OnMouseLeave(WPARAM, LPARAM) {
    m_mouseInside = 0;
    return -1;
}

int GameApp::OnNothing(WPARAM, LPARAM) { return 0; }
int GameApp::OnKeyDown(WPARAM, LPARAM) { return 0; }
int GameApp::OnKeyUp(WPARAM, LPARAM) { return 0; }

int GameApp::OnSysKeyDown(WPARAM vk, LPARAM lp) {
    bool repeat = (static_cast<std::uintptr_t>(lp) >> 30) & 1;
    if (repeat || vk == VK_MENU) return -1;
    // Bit 29 of lParam: Alt is held.
    bool alt = (static_cast<std::uintptr_t>(lp) >> 29) & 1;
    if (alt && vk == VK_F4) win32shell::request_close();
    return -1;
}

int GameApp::OnActivateApp(WPARAM active, LPARAM) {
    if (active == 1) m_active = 1;
    else if (active == 0) m_active = 0;
    return 0;
}

int GameApp::OnTimer(WPARAM id, LPARAM) { return id == kShakeTimer ? 1 : 0; }
int GameApp::OnChar(WPARAM, LPARAM) { return 0; }
int GameApp::OnSysChar(WPARAM, LPARAM) { return -1; }

int GameApp::OnClose(WPARAM, LPARAM) {
    if (g_ExitRequest) return 0;
    win32shell::request_close();
    return -1;
}

int GameApp::OnRecordResume(WPARAM, LPARAM) { return 0; }
int GameApp::OnRecordStop(WPARAM, LPARAM) {
    std::printf("OnRecordStop\n");
    return 0;
}
int GameApp::OnRecordPause(WPARAM, LPARAM) {
    std::printf("OnRecordPause\n");
    return 0;
}
int GameApp::OnRecordSpeedUp(WPARAM, LPARAM) { return 0; }
int GameApp::OnRecordSpeedDown(WPARAM, LPARAM) { return 0; }
namespace win32shell {
namespace {
copy_message_hooks g_copy_hooks;
}
void set_copy_message_hooks(const copy_message_hooks& hooks) { g_copy_hooks = hooks; }
const copy_message_hooks& get_copy_message_hooks() { return g_copy_hooks; }
}  // namespace win32shell

int GameApp::OnCmdDownload(WPARAM sender, LPARAM sequence) {
    const auto& h = win32shell::get_copy_message_hooks();
    return h.on_cmd_download && h.on_cmd_download(sender, sequence) ? 1 : 0;
}
int GameApp::OnCmdDownloaded(WPARAM result, LPARAM sequence) {
    const auto& h = win32shell::get_copy_message_hooks();
    return h.on_cmd_downloaded && h.on_cmd_downloaded(result, sequence) ? 1 : 0;
}
