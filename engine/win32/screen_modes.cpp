/*
 * Moves the main window between its size presets and full screen and keeps the canvas size in
 * step. Window calls go through screen_layer(), effects on the game through g_hooks, and g_state
 * remembers the full-screen flag with the style and position to return to. SwitchScreen and
 * ToggleFullscreen are the complete operations: the window changes first, then the canvas follows.
 * Both build on toggle_fullscreen and apply_window_preset, which set g_CanvasWidth and
 * g_CanvasHeight but leave the existing canvas alone, so their caller has to bring it up to date.
 */
#include "engine/win32/screen_modes.h"

#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include "engine/win32/GameApp.h"
#include "engine/win32/shell_log.h"
#include "engine/win32/game_steps.h"

namespace {

// The platform's windows: the style is remembered per window and mapped to
// the window manager's frame (a caption means a frame).
class platform_layer final : public screen_window_layer {
public:
    void screen_size(int* w, int* h) override { platform::screen_size(w, h); }
    platform::Rect window_rect(HWND window) override { return platform::window_rect(window); }
    void outer_size(std::uint32_t style, int w, int h, int* ow, int* oh) override {
        platform::Rect f;
        if (style & WS_CAPTION) f = platform::frame_extents();
        *ow = w + f.left + f.right;
        *oh = h + f.top + f.bottom;
    }
    // A window that never went through set_style reports the main window style, so the first
    // switch to full screen saves a style with a caption.
    std::uint32_t style(HWND window) override {
        auto it = styles_.find(window);
        return it == styles_.end() ? k_main_window_style : it->second;
    }
    void set_style(HWND window, std::uint32_t style) override {
        styles_[window] = style;
        platform::set_window_bordered(window, (style & WS_CAPTION) != 0);
    }
    // Takes the frame off again, since the platform call wants the client size: with 4 pixels
    // left, right and below and 24 above, outer 1032x796 gives client 1024x768.
    void resize(HWND window, int ow, int oh) override {
        int cw = 0, ch = 0;
        client_of(window, ow, oh, &cw, &ch);
        platform::resize_client(window, cw, ch);
    }
    void move_resize(HWND window, int x, int y, int ow, int oh) override {
        resize(window, ow, oh);
        platform::move_window(window, x, y);
    }
    bool change_display_mode(HWND window, int w, int h, int bits) override {
        return platform::change_display_mode(window, w, h, bits);
    }
    bool restore_display_mode(HWND window) override { return platform::restore_display_mode(window); }
    void set_focus(HWND window) override { platform::focus_window(window); }

private:
    void client_of(HWND window, int ow, int oh, int* cw, int* ch) {
        platform::Rect f;
        if (style(window) & WS_CAPTION) f = platform::frame_extents();
        *cw = ow - f.left - f.right;
        *ch = oh - f.top - f.bottom;
    }
    std::unordered_map<HWND, std::uint32_t> styles_;
};

screen_window_layer* g_layer = nullptr;
screen_hooks g_hooks;
screen_state g_state;

void console(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    win32shell::vprint_line(g_hooks.console, format, ap);
    va_end(ap);
}

GameApp::size_preset current_preset() {
    // An index outside 0..2 falls back to preset 1 instead of reading past the array.
    const int i = g_App->m_presetIndex;
    return g_App->m_presets[i >= 0 && i < 3 ? i : 1];
}

void tell_scripts() {
    if (g_hooks.script_switch_screen) g_hooks.script_switch_screen();
}

void select_solution(const char* format, int dw, int dh) {
    int w = dw < 960 ? 960 : (dw > 1280 ? 1280 : dw);
    g_CanvasWidth = w;
    // The product is taken in 64 bits before the division. A 1920x1080 display gives 1280x720, and
    // 800x600 is widened to 960x720. A display width of zero or less gives height 0 instead of a
    // division by zero.
    g_CanvasHeight = dw > 0 ? static_cast<int>(static_cast<long long>(w) * dh / dw) : 0;
    console(format, dw, dh, g_CanvasWidth, g_CanvasHeight);
}

}  // namespace

screen_window_layer& platform_screen_layer() {
    static platform_layer layer;
    return layer;
}
void set_screen_window_layer(screen_window_layer* layer) { g_layer = layer; }
screen_window_layer& screen_layer() { return g_layer ? *g_layer : platform_screen_layer(); }

void set_screen_hooks(const screen_hooks& hooks) { g_hooks = hooks; }
const screen_hooks& get_screen_hooks() { return g_hooks; }
screen_state& screen_mode_state() { return g_state; }
void reset_screen_mode_state() { g_state = screen_state{}; }

void SwitchScreen(int index, bool force) {
    if (!g_App) return;
    const int mode = g_hooks.game_mode ? g_hooks.game_mode() : 0;
    // An unset game_mode hook counts as mode 0, so the switch then needs force. Force does not
    // lift the range check on the index below.
    if (!(mode == 2 || force)) return;
    if (!(index != g_App->m_presetIndex || force)) return;
    if (index < 0 || index > 2) return;
    // Stored before the window changes, because both paths below read the size through
    // current_preset().
    g_App->m_presetIndex = index;
    console("SwitchScreen1 %d full %d \n", index, g_state.fullscreen ? 1 : 0);
    const bool was_full = g_state.fullscreen;
    // From full screen the window is first taken back to windowed, which restores the display
    // mode, and the toggle further down enters again at the new preset's size. was_full is a copy
    // because each successful toggle flips the flag.
    if (was_full) {
        toggle_fullscreen();
    } else {
        apply_window_preset();
    }
    if (g_hooks.dock_chat_window) g_hooks.dock_chat_window();
    screen_layer().set_focus(g_App->m_hWnd);
    if (g_hooks.set_mouse_window) g_hooks.set_mouse_window(g_App->m_hWnd);
    if (was_full) toggle_fullscreen();
    recreate_canvas();
    tell_scripts();
}

void apply_window_preset() {
    if (!g_App) return;
    screen_window_layer& layer = screen_layer();
    const GameApp::size_preset p = current_preset();
    g_CanvasWidth = p.w;
    g_CanvasHeight = p.h;
    int ow = 0, oh = 0;
    layer.outer_size(k_main_window_style, p.w, p.h, &ow, &oh);
    int sw = 0, sh = 0;
    layer.screen_size(&sw, &sh);
    // Keeps the window at least 50 pixels shorter than the screen and takes the same amount off
    // the canvas. On a 768 high screen, an outer height of 796 around 768 becomes 718 and the
    // canvas 690, so the 28 pixels of frame still fit.
    if (oh >= sh - 50) {
        g_CanvasHeight -= oh - (sh - 50);
        oh = sh - 50;
    }
    layer.resize(g_App->m_hWnd, ow, oh);
    console("SetWindowPos %d %d %d %d sc %d %d \n", 0, 0, ow, oh, g_CanvasWidth, g_CanvasHeight);
}

// Flips the flag first; if the display mode is refused, the flag is put back and the function
// returns before style, position or canvas size are touched.
bool toggle_fullscreen() {
    if (!g_App) return false;
    screen_window_layer& layer = screen_layer();
    HWND window = g_App->m_hWnd;
    const GameApp::size_preset p = current_preset();
    // Read before any mode change, so the saved position is the one the window had on the desktop.
    const platform::Rect rc = layer.window_rect(window);
    int sw = 0, sh = 0;
    layer.screen_size(&sw, &sh);
    console("toggle_fullscreen: window %d %d rc %d %d screen %d,%d\n", p.w, p.h, rc.right - rc.left,
            rc.bottom - rc.top, sw, sh);
    g_state.fullscreen = !g_state.fullscreen;
    std::uint32_t style;
    int x, y;
    if (g_state.fullscreen) {
        // A screen already at the preset's size keeps its mode. display_mode_changed records a
        // real change, and the way back restores nothing without it.
        if (sw != p.w || sh != p.h) {
            if (!layer.change_display_mode(window, p.w, p.h, 32)) {
                g_state.fullscreen = false;
                return false;
            }
            g_state.display_mode_changed = true;
        }
        g_state.saved_style = layer.style(window);
        g_state.saved_x = rc.left;
        g_state.saved_y = rc.top;
        // The default style 0x00CA0000 loses all its bits here and becomes 0x80000000; without a
        // caption, the platform layer adds no frame and the client area fills the outer size.
        style = (g_state.saved_style & ~(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) | WS_POPUP;
        x = 0;
        y = 0;
    } else {
        if (g_state.display_mode_changed) {
            if (!layer.restore_display_mode(window)) {
                g_state.fullscreen = true;
                return false;
            }
            g_state.display_mode_changed = false;
        }
        style = g_state.saved_style;
        x = g_state.saved_x;
        y = g_state.saved_y;
    }
    int ow = 0, oh = 0;
    layer.outer_size(style, p.w, p.h, &ow, &oh);
    // The style must be set before the resize: the platform layer looks it up to decide whether a
    // frame is subtracted.
    layer.set_style(window, style);
    layer.move_resize(window, x, y, ow, oh);
    g_CanvasWidth = p.w;
    g_CanvasHeight = p.h;
    console("fullscreen end\n");
    return true;
}

bool ToggleFullscreen() {
    const int old_w = g_CanvasWidth, old_h = g_CanvasHeight;
    if (!toggle_fullscreen()) return false;
    // toggle_fullscreen sets the preset's full height; this applies the limit for low screens
    // again once the window is back.
    if (!g_state.fullscreen) apply_window_preset();
    // An unchanged size keeps the canvas and just notifies it. A windowed canvas cut to 690 that
    // grows to 768 in full screen is made again.
    if (g_CanvasWidth == old_w && g_CanvasHeight == old_h) {
        if (g_hooks.canvas_exists && g_hooks.canvas_exists() && g_hooks.canvas_on_fullscreen)
            g_hooks.canvas_on_fullscreen(g_state.fullscreen);
    } else {
        recreate_canvas();
        tell_scripts();
    }
    return true;
}

// Without an existing canvas none is made here. The war map is checked separately, after the
// canvas, so it can be remade even when there is no canvas.
void recreate_canvas() {
    if (g_hooks.canvas_exists && g_hooks.canvas_exists()) {
        if (g_hooks.delete_canvas) g_hooks.delete_canvas();
        win32shell::init_canvas();
        // An OpenGL canvas keeps filling the window at its new size.
        fit_gl_frame();
        if (g_hooks.restart_pacing) g_hooks.restart_pacing();
    }
    if (g_hooks.warmap_exists && g_hooks.warmap_exists() && g_hooks.recreate_warmap) g_hooks.recreate_warmap();
}

void select_solution_login(int dw, int dh) { select_solution("select_solution_login display %dx%d canvas %dx%d \n", dw, dh); }
void select_solution_game(int dw, int dh) { select_solution("select_solution_game %dx%d canvas %dx%d \n", dw, dh); }

void SwitchScreenMobile(bool login) {
    if (!g_MicroClient || !(g_hooks.opengl_canvas && g_hooks.opengl_canvas())) return;
    // Width and height fall back independently when not positive; with both unset, 1024x768 passes
    // through the calculation unchanged.
    const int dw = g_MicroDisplayWidth > 0 ? g_MicroDisplayWidth : 1024;
    const int dh = g_MicroDisplayHeight > 0 ? g_MicroDisplayHeight : 768;
    if (login) {
        select_solution_login(dw, dh);
    } else {
        select_solution_game(dw, dh);
    }
    // The renderer draws the canvas size over the display.
    fit_gl_frame();
}
