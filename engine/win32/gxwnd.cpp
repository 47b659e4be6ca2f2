/*
 * Ties native windows to C++ objects and runs the application's message loop. Create stores the
 * object in the window's data, WindowProc gets it back from there, and RouteMessage walks the map
 * chain until a handler claims the message. WApplication adds the one-time shutdown on WM_DESTROY
 * and the loop that alternates messages with Idle. The main window must exist before Run is
 * called.
 */
#include "engine/win32/gxwnd.h"

#include "engine/win32/shell_log.h"
#include "engine/zek/scope_timer.h"

namespace {
bool g_class_registered = false;
HINSTANCE g_class_instance = nullptr;

// The root map has no handlers, only the end mark that RouteMessage stops at.
const message_map_entry kNoEntries[] = {{0, 0, nullptr}};
}  // namespace

void register_vellwnd_class(HINSTANCE instance) {
    if (g_class_registered) return;
    g_class_registered = true;
    g_class_instance = instance;
    // Style CS_HREDRAW | CS_VREDRAW, the procedure WWindow::WindowProc, no
    // class cursor, background of system colour 4: the platform's windows
    // have these properties already; what remains is that the procedure is
    // set on each window made by WWindow::Create.
}

HINSTANCE vellwnd_instance() { return g_class_instance; }

const message_map WWindow::s_messageMap = {nullptr, kNoEntries};

WWindow::~WWindow() {
    // Messages still on their way must not reach a destroyed object.
    if (platform::is_window(m_hWnd)) {
        platform::set_window_proc(m_hWnd, nullptr);
        platform::set_window_data(m_hWnd, nullptr);
        platform::destroy_window(m_hWnd);
    }
}

const message_map* WWindow::GetMessageMap() const { return &s_messageMap; }

bool WWindow::Create(int x, int y, int width, int height) {
    if (m_hWnd != nullptr) win32shell::assert_report("", "0", "..\\win32\\gxwnd", 89, "hWnd==0");
    HWND w = platform::create_window(kMainWindowTitle, x, y, width, height);
    if (!w) return false;
    m_hWnd = w;
    // The object is stored before the procedure is set, so WindowProc finds it from its first
    // message on.
    platform::set_window_data(w, this);
    platform::set_window_proc(w, &WWindow::WindowProc);
    return true;
}

bool WWindow::RouteMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
    // GetMessageMap is virtual, so the walk starts at the most derived class even when called from
    // the base.
    for (const message_map* map = GetMessageMap(); map; map = map->base) {
        for (const message_map_entry* e = map->entries; e && e->handler; ++e) {
            if (e->message != msg) continue;
            // If a derived handler returns 0 and the base handler -1, both run and the default
            // procedure does not.
            if ((this->*(e->handler))(wparam, lparam) == -1) return true;
            break;  // the first match of a map only
        }
    }
    return false;
}

LRESULT WWindow::WindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = static_cast<WWindow*>(platform::get_window_data(window));
    // A window with no object attached gets default handling only.
    if (!self) return platform::default_window_proc(window, msg, wparam, lparam);
    if (self->RouteMessage(msg, wparam, lparam)) return 0;
    return platform::default_window_proc(window, msg, wparam, lparam);
}

const message_map_entry WApplication::s_entries[] = {
    {WM_DESTROY, 0, map_handler(&WApplication::OnWmDestroy)},
    {0, 0, nullptr},
};

const message_map WApplication::s_messageMap = {&WWindow::s_messageMap, WApplication::s_entries};

WApplication::WApplication(HINSTANCE instance) {
    m_hWnd = nullptr;
    register_vellwnd_class(instance);
    m_destroyed = 0;
}

const message_map* WApplication::GetMessageMap() const { return &s_messageMap; }

int WApplication::OnWmDestroy(WPARAM, LPARAM) {
    if (m_destroyed == 0) {
        // Set before OnDestroy runs, so a second WM_DESTROY arriving during it does not repeat the
        // shutdown.
        m_destroyed = 1;
        OnDestroy();
        platform::post_quit_message(0);
    }
    // Not -1, so WM_DESTROY also goes on to the default procedure.
    return 0;
}

void WApplication::Run() {
    {
        timed_section t(100, false, "AfterCreate");
        AfterCreate();
    }
    {
        timed_section t(100, false, "Show");
        platform::show_window(m_hWnd, true);
    }
    {
        timed_section t(100, false, "Update");
        // The first paint is sent directly, ahead of the loop, so it comes before AfterCreated.
        platform::send_message(m_hWnd, WM_PAINT, 0, 0);
    }
    {
        timed_section t(100, false, "AfterCreated");
        AfterCreated();
    }
    win32shell::memory_newline();
    platform::WinMessage m;
    for (;;) {
        // The queue is emptied before each Idle, so a steady stream of messages holds the frames
        // back.
        while (platform::peek_message(&m, false)) {
            if (!platform::get_message(&m)) return;
            platform::dispatch_message(m);
        }
        timed_section t(30, false, "Idle()");
        // After the window is destroyed the loop may still turn until the quit message arrives;
        // Idle must not run in that gap.
        if (m_destroyed == 0) Idle();
    }
}
