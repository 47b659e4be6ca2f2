/*
 * Runs a second window docked to the main one, collects its input and paints its widgets. OS
 * events enter through WindowProc, which docks, draws or presents at once, forwards keys and
 * stores mouse state in m_record. MouseMessage hands that record to the widgets and then applies
 * the delayed button releases, while update decides on which calls Draw renders the canvas and
 * Present copies it to the window. Dock side, last client size and frame counter are statics,
 * shared by all instances. Create must come before docking, and Draw needs a canvas from OnSize,
 * which makes one only while the window is shown.
 */
#include "game/chat_window.h"

#include <algorithm>
#include <cstdio>

#include "engine/gfx/gxcanvas.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/vlos.h"
#include "game/gui/panel.h"
#include "game/misc/input.h"
#include "game/python/gamepy.h"
#include "game/python/handles.h"
#include "game/world/wmouse.h"
#include "platform/present.h"

namespace game {

int child_window::s_dockState = dock_none;
// Client area measured by the last placement, stored with its origin at 0,0, so right is the width
// and bottom the height.
platform::Rect child_window::s_lastClient;
// Set by the first Show(true) and cleared by Destroy; decides whether Show places the window with
// FollowMain or DockBeside.
std::uint8_t child_window::s_placedOnce = 0;
int child_window::s_frameCounter = 0;

namespace {

constexpr const char* kTitle = "聊天窗口";
constexpr const char* kPanelName = "child_window::panel";
constexpr const char* kCursor = "guisource/cursor/c_comm.zgp";
constexpr int kFirstWidth = 350;
constexpr int kMinWidth = 250;
constexpr int kMaxWidth = 1024;
constexpr int kMinHeight = 120;

HWND main_window() { return g_App ? g_App->m_hWnd : nullptr; }

// Docking needs usable rectangles, which a hidden or minimized window does not give, so can_place
// tests both windows with this.
bool placeable(HWND w) { return w && platform::is_window_visible(w) && !platform::is_window_minimized(w); }

}  // namespace

child_window::child_window() { RegisterClass(); }

child_window::~child_window() {
    // The context belongs to m_dcWindow, so it has to go before that window is destroyed below.
    if (m_dc && platform::is_window(m_dcWindow)) platform::present_context_destroy(m_dc);
    if (m_hWnd && platform::is_window(m_hWnd)) platform::destroy_window(m_hWnd);
}

// Window classes are a Win32 notion: the class name is only recorded here.
void child_window::RegisterClass() { m_classRegistered = true; }
void child_window::UnregisterClass() { m_classRegistered = false; }

// Show calls this every time; a live window is kept. If creation fails m_hWnd stays null, and
// can_place and dc then refuse to do anything.
void child_window::Create() {
    if (m_hWnd && platform::is_window(m_hWnd)) return;
    m_hWnd = platform::create_window(kTitle, 0, 0, 206, 226);
    if (!m_hWnd) return;
    // Until the next line stores the object, WindowProc finds no data and falls back to default
    // handling, so early messages do no harm.
    platform::set_window_proc(m_hWnd, &child_window::WindowProc);
    platform::set_window_data(m_hWnd, this);
    platform::set_window_owner(m_hWnd, main_window());
    // A sizing border and nothing else; the user may not make it tiny.
    platform::set_window_resizable(m_hWnd, true, kMinWidth, kMinHeight);
}

// May run again: root and cursor are made once, but the script is called each time and its result
// returned. The script receives the handle, not the pointer.
int child_window::init_panel() {
    if (!m_root) {
        m_root = new gamengine::gui::panel_top(kPanelName);
        // While a modal widget is open this root does not hit-test.
        m_root->_child_window = 1;
        // This window's own reference, given back by release(1) in Destroy.
        gamengine::gui::add_ref(m_root);
        m_handle = gamepy::engine_handles().add(m_root, gamepy::object_kind::root_panel);
    }
    // m_record holds client coordinates, so the root has to sit at the canvas origin for hits to
    // match what is drawn.
    if (m_root->_x != 0 || m_root->_y != 0) m_root->_x = m_root->_y = 0;
    if (!m_cursor) {
        m_cursor = std::make_unique<game::world::wmouse>();
        m_cursor->set_cursor(kCursor);
    }
    return run_function("chatwnd", "init_chat_panel", "", nullptr, "(l)", static_cast<long>(m_handle));
}

// Clears each pointer as it goes, so a second call does nothing and Create and init_panel can
// start afresh. s_dockState survives, so the next placement still takes its width from the old
// dock.
void child_window::Destroy() {
    if (m_dc && platform::is_window(m_dcWindow)) platform::present_context_destroy(m_dc);
    m_dc = nullptr;
    m_dcWindow = nullptr;
    if (m_hWnd && platform::is_window(m_hWnd)) platform::destroy_window(m_hWnd);
    m_hWnd = nullptr;
    m_canvas.reset();
    if (m_root) {
        // The handle goes before the reference, so scripts cannot look up a root that may already
        // be freed.
        gamepy::engine_handles().remove(m_handle);
        m_handle = 0;
        // Emptying m_root first keeps code run by the release from using the dying root through
        // this object.
        gamengine::gui::panel_top* root = std::exchange(m_root, nullptr);
        root->release(1);
    }
    if (m_cursor) {
        m_cursor->release();
        m_cursor.reset();
    }
    s_placedOnce = 0;
}

// The canvas is replaced, not resized, so its pixels are lost until the next Draw. An empty size
// leaves no canvas, which makes Draw and Present return early, while Size still reports the last
// non-empty size.
void child_window::OnSize(int width, int height) {
    if (!m_shown) return;
    m_canvas.reset();
    if (width > 0 && height > 0) {
        m_canvasWidth = width;
        m_canvasHeight = height;
        m_canvas = std::make_unique<gfx::WCanvas>(width, height);
    }
}

void chat_window::OnSize(int width, int height) {
    // The base call comes first so that the script already finds the new size and canvas.
    child_window::OnSize(width, height);
    if (m_shown) run_function("chatwnd", "on_size", "", nullptr, "(ii)", width, height);
}

platform::PresentContext* child_window::dc() {
    if (!m_hWnd) return nullptr;
    if (m_dcWindow != m_hWnd || !m_dc) {
        m_dc = platform::present_context_create(m_hWnd);
        m_dcWindow = m_hWnd;
    }
    return m_dc;
}

// Copies the last drawn canvas without rendering again, which is why WM_PAINT can call it
// directly.
void child_window::Present() {
    if (!m_shown || !m_canvas || platform::is_window_minimized(main_window())) return;
    // Draw has closed the frame: this only puts the pixels on the window.
    if (platform::PresentContext* d = dc()) gfx::PresentCanvas(m_canvas.get(), d, false);
}

// Delivers posted messages first, then the mouse record. Only afterwards are waiting releases
// applied: for a quick left tap this call shows buttons 1 and the next one 0, so the widgets see
// both press and release.
void child_window::MouseMessage() {
    if (!m_shown) return;
    if (m_cursor) m_cursor->update_buttons(static_cast<int>(m_record.buttons));
    if (m_root) {
        m_root->dispatch_messages();
        gamengine::gui::panel_top::mouse_message(m_root, &m_record, 1);
    }
    m_record.moved = 0;
    m_record.buttons &= ~m_waitingReleases;
    // The widgets have now seen these presses, so a later button_up may clear its bit at once.
    m_unseenPresses = 0;
    m_waitingReleases = 0;
}

void child_window::Draw() {
    if (!m_shown || !m_canvas) return;
    gfx::WCanvas* canvas = m_canvas.get();
    canvas->BeginRender();
    // Queued first, drawn last: the cursor is on top of the panel.
    if (m_mouseInside && m_cursor) m_cursor->draw(m_record.x, m_record.y, canvas);
    if (m_root) m_root->render(canvas);
    // Queued last and therefore drawn first: the background under panel and cursor.
    canvas->Clear(0);
    const gfx::CanvasData& c = canvas->canvas();
    canvas->SetDrawPos(c.x0 - c.x1, c.y0 - c.y1);
    canvas->Render();
    // Wheel steps add up in WindowProc and are dropped once a frame has been drawn.
    m_record.hstep = 0;
    m_record.vstep = 0;
}

// With the mouse outside, the counter reads 0, 1, 2, 3 and only the fourth call draws; with the
// mouse inside every call does. Calls that do not draw, or find the main window minimized, still
// update the root.
void child_window::update() {
    const int taken = s_frameCounter++;
    if (taken >= 3 || m_mouseInside) {
        s_frameCounter = 0;
        if (!platform::is_window_minimized(main_window())) {
            Draw();
            Present();
            return;
        }
    }
    if (m_root) m_root->update();
}

bool child_window::can_place() const { return m_shown && placeable(main_window()) && placeable(m_hWnd); }

// Example: docked left with a client width of 400 and now going right, the result is 400 whatever
// the outer width. Staying on the same side with an outer width of 1200 gives 1024.
int child_window::dock_width(bool to_left, int outer_width) const {
    int width;
    if (s_dockState == dock_none) return kFirstWidth;
    if (s_dockState == (to_left ? dock_right : dock_left)) width = s_lastClient.right - s_lastClient.left;
    else width = outer_width;
    return std::clamp(width, kMinWidth, kMaxWidth);
}

// Measures the client area the OS really granted. A pure move leaves it unchanged, so the canvas
// is kept and no script is called. s_lastClient is stored last because the comparison needs the
// old value.
void child_window::after_placing() {
    int cw = 0, ch = 0;
    platform::client_size(m_hWnd, &cw, &ch);
    if (cw != s_lastClient.right - s_lastClient.left || ch != s_lastClient.bottom - s_lastClient.top || !m_canvas)
        OnSize(cw, ch);
    s_lastClient = platform::Rect{0, 0, cw, ch};
}

// The side follows the window's left edge. With the main window from 100 to 900 and a width of
// 300, a left edge of 60 docks at x = -200, and one of 100 or more docks at x = 900. The height
// always matches the main window.
void child_window::DockBeside() {
    if (!can_place()) return;
    const platform::Rect m = platform::window_rect(main_window());
    const platform::Rect c = platform::window_rect(m_hWnd);
    const bool to_left = c.left < m.left;
    // Has to come before s_dockState changes, since dock_width compares the old side with the new
    // one.
    const int width = dock_width(to_left, c.right - c.left);
    const int x = to_left ? m.left - width : m.right;
    s_dockState = to_left ? dock_left : dock_right;
    m_dockedRight = to_left ? 0 : 1;
    const int height = m.bottom - m.top;
    if (width > 0 && height > 0) platform::set_window_rect(m_hWnd, x, m.top, width, height);
    after_placing();
}

// Unlike DockBeside, puts the window on the right wherever it stands now.
void child_window::FollowMain() {
    if (!can_place()) return;
    const platform::Rect m = platform::window_rect(main_window());
    const platform::Rect c = platform::window_rect(m_hWnd);
    int width = kFirstWidth;
    if (s_dockState == dock_left)
        width = std::clamp(s_lastClient.right - s_lastClient.left, kMinWidth, kMaxWidth);
    else if (s_dockState != dock_none)
        width = std::clamp(c.right - c.left, kMinWidth, kMaxWidth);
    s_dockState = dock_right;
    m_dockedRight = 1;
    const int height = m.bottom - m.top;
    if (width > 0 && height > 0) {
        std::printf("limilit_near_parent SetWindowPos %d %d %d %d \n", m.right, m.top, width, height);
        std::fflush(stdout);
        platform::set_window_rect(m_hWnd, m.right, m.top, width, height);
    }
    after_placing();
}

void child_window::Show(bool show) {
    Create();
    // Set before placing, because can_place and OnSize do nothing while it is 0. The window must
    // also be visible by then, so show_window comes before the docking.
    m_shown = show ? 1 : 0;
    platform::show_window(m_hWnd, show);
    if (s_placedOnce) {
        // Also reached when hiding, where can_place turns it into a no-op.
        DockBeside();
    } else if (show) {
        FollowMain();
        s_placedOnce = 1;
    }
    if (HWND main = main_window()) {
        platform::raise_window(main);
        g_MouseWindow = main;
    }
}

void child_window::Size(int* width, int* height) const {
    if (width) *width = m_canvasWidth;
    if (height) *height = m_canvasHeight;
}

// Static, so it finds its object through the window data. Cases that return 0 are finished here;
// those that break also get the default handling.
LRESULT child_window::WindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<child_window*>(platform::get_window_data(w));
    if (!self) return platform::default_window_proc(w, msg, wp, lp);
    gamengine::gui::ui_mouse_event& r = self->m_record;
    switch (msg) {
    case WM_DESTROY:
    case WM_CLOSE:
        return 0;  // the user cannot close it
    case WM_SIZE:
        // Docking may replace the canvas with an empty one, so Draw follows at once to give the
        // next paint something to show.
        self->DockBeside();
        self->Draw();
        break;
    case WM_PAINT:
        self->Present();
        break;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSCHAR:
        // Every key reaches the input queues through the main window.
        platform::send_message(main_window(), msg, wp, lp);
        return 0;
    case WM_MOUSEMOVE: {
        r.x = GET_X_LPARAM(lp);
        r.y = GET_Y_LPARAM(lp);
        g_MouseX = r.x;
        g_MouseY = r.y;
        // The global coordinates are relative to this window, so its handle has to be recorded
        // with them.
        g_MouseWindow = w;
        r.moved = 1;
        // Its own cursor picture, or the system pointer while it has none.
        platform::show_cursor(!(self->m_cursor && self->m_cursor->hides_system_pointer()));
        // First move after entering: asks for the leave message and drops the left button in both
        // the shared device and this record, so a button held across the border does not act as a
        // press here.
        if (!self->m_mouseInside) {
            platform::track_mouse_leave(w);
            self->m_mouseInside = 1;
            gamengine::input::mouse_device::instance().drop_left();
            self->drop_left_button();
        }
        break;
    }
    case WM_LBUTTONDOWN: self->button_down(1u); return 0;
    case WM_LBUTTONUP: self->button_up(1u); return 0;
    case WM_RBUTTONDOWN: self->button_down(2u); return 0;
    case WM_RBUTTONUP: self->button_up(2u); return 0;
    case WM_MBUTTONDOWN: self->button_down(4u); return 0;
    case WM_MBUTTONUP: self->button_up(4u); return 0;
    case WM_MOUSEWHEEL:
        // Every notch of the frame counts.
        r.vstep += GET_WHEEL_DELTA_WPARAM(wp);
        return 0;
    case WM_MOVE:
    case WM_EXITSIZEMOVE:
        // X tells no end of a move: each move docks the window again, so
        // only its outer edge stays where the user drags it.
        self->DockBeside();
        return 0;
    case WM_MOUSELEAVE:
        // The release may happen outside this window and never arrive, so the button is let go
        // now.
        self->drop_left_button();
        self->m_mouseInside = 0;
        return 0;
    default:
        break;
    }
    return platform::default_window_proc(w, msg, wp, lp);
}

chat_window& the_chat_window() {
    // Never destroyed: it would outlive the window system and the caches.
    static chat_window* w = new chat_window;
    return *w;
}

}  // namespace game
