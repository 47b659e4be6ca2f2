#include "engine/win32/vlos.h"

#include <chrono>
#include <thread>

#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxglcanvas.h"
#include "engine/win32/GameApp.h"
#include "platform/present.h"
#include "platform/window.h"

vlos* g_Os = nullptr;

namespace {

// The main window's drawing side, made on the first software present.
platform::PresentContext* g_main_dc = nullptr;
platform::WindowHandle g_main_dc_window = nullptr;

// A minimised window shows nothing; one in the background every third frame.
bool frame_skipped() {
    if (!g_App || !g_App->m_hWnd) return true;
    if (platform::is_window_minimized(g_App->m_hWnd)) return true;
    if (g_App->m_active == 0) return g_App->m_frameCounter % 3 != 0;
    return false;
}

}  // namespace

void win_vlos::sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool win_vlos::skip_render() { return frame_skipped(); }

void win_vlos::present() {
    if (!g_Canvas) return;
    const bool skip = frame_skipped();
    platform::PresentContext* dc = nullptr;
    // The OpenGL canvas presents through the renderer; the software one
    // copies its pixels into the window.
    if (!skip && g_App && g_App->m_hWnd && !dynamic_cast<gfx::WGLCanvas*>(g_Canvas)) {
        if (g_main_dc_window != g_App->m_hWnd) {
            if (g_main_dc) platform::present_context_destroy(g_main_dc);
            g_main_dc = platform::present_context_create(g_App->m_hWnd);
            g_main_dc_window = g_App->m_hWnd;
        }
        dc = g_main_dc;
    }
    gfx::PresentCanvas(g_Canvas, dc, skip);
}

void win_vlos::reset_screen(bool, bool) {}
