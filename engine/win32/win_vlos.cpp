/*
 * Ties the engine's OS layer to the main window held by g_App, the platform calls and the services
 * the game installed. A frame can ask skip_render whether to draw; present applies the same rule,
 * gets the drawing side from main_window_dc and also drops a frame the window already shows. The
 * typing test records decoys in a buffer reached through g_App and matches incoming characters
 * against it in order. Mouse routing rests on g_MouseWindow, which reset_screen also sets. The
 * chat hooks do nothing when the services offer no chat window.
 */
#include "engine/win32/vlos.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/gfx/gxcanvas.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/shell_log.h"
#include "engine/win32/shell_services.h"
#include "engine/zek/rand15.h"

vlos* g_Os = nullptr;
HWND g_MouseWindow = nullptr;
int g_MouseX = 0;
int g_MouseY = 0;

namespace {
HWND main_window() { return g_App ? g_App->m_hWnd : nullptr; }
}  // namespace

// In the background, counter 6 is presented, 7 and 8 are skipped, and 9 is presented again. A
// minimised window skips every frame, active or not.
bool frame_skipped(bool minimized, bool active, unsigned frame_counter) {
    if (minimized) return true;
    if (!active) return frame_counter % 3 != 0;
    return false;
}

platform::PresentContext* main_window_dc() {
    auto* os = dynamic_cast<win_vlos*>(g_Os);
    HWND w = main_window();
    if (!os || !w || win32shell::services().opengl_canvas()) return nullptr;
    if (os->m_dcWindow != w || !platform::is_window(os->m_dcWindow)) {
        // A window made again (or gone) takes its drawing side with it.
        if (os->m_dc && platform::is_window(os->m_dcWindow)) platform::present_context_destroy(os->m_dc);
        os->m_dc = platform::present_context_create(w);
        os->m_dcWindow = w;
    }
    return os->m_dc;
}

void release_main_window_dc() {
    auto* os = dynamic_cast<win_vlos*>(g_Os);
    if (!os || !os->m_dc) return;
    if (platform::is_window(os->m_dcWindow)) platform::present_context_destroy(os->m_dc);
    // With both fields cleared, the next main_window_dc call makes a new drawing side even for the
    // same window.
    os->m_dc = nullptr;
    os->m_dcWindow = nullptr;
}

void win_vlos::disable_ime(bool off) {
    HWND w = main_window();
    if (off) {
        // A repeated switch-off returns here and keeps the window saved by the first. If the input
        // method was already off beforehand, nothing is saved, so a later switch-on leaves it off.
        if (!w || !platform::input_method_on()) return;
        m_savedInputContext = w;
        platform::set_input_method(w, false);
    } else if (m_savedInputContext) {
        platform::set_input_method(w ? w : m_savedInputContext, true);
        m_savedInputContext = nullptr;
    }
}

void win_vlos::set_ime_position(bool off, bool no_ime, int, int, int x, int y) {
    if (off || no_ime) return;
    if (x == m_lastImeX && y == m_lastImeY) return;
    m_lastImeX = x;
    m_lastImeY = y;
    platform::set_composition_point(main_window(), x, y);
}

bool win_vlos::test_type_chars() {
    if (!g_App || !g_App->m_typingTest) return false;
    typing_test_buffer& t = *g_App->m_typingTest;
    // A capacity of 64 gives 0 to 9 characters; a draw of 0 sends nothing and still answers true.
    const int count = zek::rand15() % std::min(t.capacity, 10);
    if (t.length >= t.capacity) return false;
    for (int i = 0; i < count; ++i) {
        const char c = static_cast<char>('A' + zek::rand15() % 52);
        // Stored before it is sent, because the window handles the message before send_message
        // returns and test_check_char must already find the character.
        t.chars[t.length++] = c;
        // Sent, not posted: the character is in the input ring at once.
        platform::send_message(main_window(), WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 0);
        if (t.length >= t.capacity) break;
    }
    return true;
}

void win_vlos::test_reset_chars() {
    if (!g_App || !g_App->m_typingTest) return;
    g_App->m_typingTest->read_pos = 0;
    g_App->m_typingTest->length = 0;
}

bool win_vlos::test_check_char(int character) {
    if (!g_App || !g_App->m_typingTest) return false;
    typing_test_buffer& t = *g_App->m_typingTest;
    // Only the next unread decoy is compared, by its low byte. A mismatch leaves read_pos alone,
    // so a real character typed in between does not lose the place.
    if (t.read_pos >= t.length || (character & 0xFF) != static_cast<unsigned char>(t.chars[t.read_pos])) return false;
    // The buffer does not wrap. Once its last slot has been matched both positions return to 0,
    // which lets test_type_chars fill it again.
    if (++t.read_pos >= t.capacity) t.read_pos = t.length = 0;
    return true;
}

void win_vlos::init_python_modules() { win32shell::services().register_os_modules(); }

void win_vlos::sleep(int ms) {
    if (ms >= 100) win32shell::assert_report("", "0", "win_vlos", 104, "ms < 100");
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool win_vlos::skip_render() {
    HWND w = main_window();
    if (!g_App) return false;
    return frame_skipped(w && platform::is_window_minimized(w), g_App->m_active != 0, g_App->m_frameCounter);
}

void win_vlos::present() {
    gfx::WCanvas* canvas = win32shell::services().canvas();
    if (!canvas) return;
    platform::PresentContext* dc = main_window_dc();
    bool skip = skip_render();
    // A still screen: the software frame queues what the window shows
    // already, and the window was neither exposed nor resized since. It is
    // dropped as a skipped frame; the window keeps its picture. (The OpenGL
    // canvas presents every frame: its back buffer is not kept for us.)
    const HWND w = main_window();
    const unsigned paints = w ? platform::window_paint_count(w) : 0;
    // The canvas is asked to compare frames only after the canvas, drawing side and paint count
    // all match; a count gone from 5 to 6 is enough to present again.
    if (!skip && dc && canvas == m_shownCanvas && dc == m_shownDc && paints == m_shownPaints &&
        canvas->SameAsShownFrame())
        skip = true;
    else if (!skip) {
        m_shownCanvas = dc ? canvas : nullptr;
        m_shownDc = dc;
        m_shownPaints = paints;
    }
    // A picture that did not reach the window is not the one it shows.
    if (!gfx::PresentCanvas(canvas, dc, skip)) m_shownCanvas = nullptr;
}

int win_vlos::init_chat_window() {
    win32shell::chat_link* c = win32shell::services().chat();
    return c ? c->init_panel() : 0;
}

void win_vlos::chat_mouse_message() {
    if (win32shell::chat_link* c = win32shell::services().chat()) c->mouse_message();
}

gamengine::gui::ui_mouse_event* win_vlos::route_input(gamengine::gui::ui_mouse_event* record) {
    // Without the null test, a missing main window would equal the null g_MouseWindow of a session
    // with no mouse move yet, and the record would be let through.
    if (g_MouseWindow != nullptr && g_MouseWindow == main_window()) return record;
    win32shell::chat_link* c = win32shell::services().chat();
    if (c && g_MouseWindow != nullptr && g_MouseWindow == c->window()) return c->mouse_record();
    return nullptr;
}

void win_vlos::update_chat_window() {
    if (win32shell::chat_link* c = win32shell::services().chat()) c->update();
}

void win_vlos::destroy_chat_window() {
    if (win32shell::chat_link* c = win32shell::services().chat()) c->destroy();
}

bool win_vlos::is_mouse_inside() { return g_App && g_App->m_mouseInside != 0; }

HWND win_vlos::get_hwnd() { return main_window(); }

void win_vlos::get_screen_size(int* width, int* height) { platform::screen_size(width, height); }

void win_vlos::reset_screen(bool first, bool before) {
    win32shell::shell_services& s = win32shell::services();
    if (first || before || s.micro_client() || !g_App) return;
    // Full screen is left in any game mode; only the size change below is limited to mode 2.
    if (s.fullscreen()) s.toggle_fullscreen();
    if (s.game_mode() != 2 || g_App->m_presetIndex == 1) return;
    // Back to the middle size, as the screen switch does once its checks pass.
    g_App->m_presetIndex = 1;
    const bool full = s.fullscreen();
    std::printf("SwitchScreen1 %d full %d \n", 1, full ? 1 : 0);
    std::fflush(stdout);
    const GameApp::size_preset p = g_App->m_presets[1];
    // Set before recreate_canvas, which makes the new canvas at this size.
    g_CanvasWidth = p.w;
    g_CanvasHeight = p.h;
    HWND w = main_window();
    if (full) {
        s.toggle_fullscreen();
        platform::resize_client(w, p.w, p.h);
        s.toggle_fullscreen();
    } else {
        platform::resize_client(w, p.w, p.h);
    }
    if (win32shell::chat_link* c = s.chat()) c->dock_beside();
    platform::raise_window(w);
    g_MouseWindow = w;
    s.recreate_canvas();
    s.switch_screen_script();
}
