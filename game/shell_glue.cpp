#include "game/shell_glue.h"

#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxfont.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/main.h"
#include "engine/win32/screen_modes.h"
#include "engine/win32/screenshot.h"
#include "engine/win32/vlos.h"
#include "game/chat_window.h"
#include "game/frame.h"
#include "game/game.h"
#include "game/python/app_host.h"
#include "game/python/os_host.h"
#include "game/screen_shell.h"
#include "game/shell_services.h"
#include "game/world/stuff_counts.h"

namespace game {

namespace {

gfx::WCanvas* current_canvas() { return g_Canvas; }
bool canvas_exists() { return g_Canvas != nullptr; }
bool opengl_canvas() { return g_OpenGLCanvas != 0; }

void delete_canvas() {
    gfx::WCanvas* old = g_Canvas;
    g_Canvas = nullptr;
    delete old;
}

void world_counts(int out[9]) {
    using namespace game::world;
    const instance_pair s = stuff_counts(), c = creature_counts(), w = walker_counts(), r = warrior_counts();
    const int values[9] = {s.live, s.created, 0, c.live, c.created, w.live, w.created, r.live, r.created};
    for (int i = 0; i < 9; ++i) out[i] = values[i];
}

}  // namespace

void install_shell_glue() {
    // Font files come from the packs like every other game file.
    gfx::set_font_file_reader(sprite::read_game_file);

    // Window sizes and full screen: the frame's mode, the canvas, the chat window.
    screen_hooks h = get_screen_hooks();
    h.game_mode = ::game_mode;
    h.dock_chat_window = [] { the_chat_window().dock_beside(); };
    h.canvas_exists = canvas_exists;
    h.delete_canvas = delete_canvas;
    h.canvas_on_fullscreen = [](bool full) {
        if (g_Canvas) g_Canvas->OnFullscreen(full);
    };
    set_screen_hooks(h);

    // What the window handlers and the OS layer ask of the canvas and sizes.
    shell_screen_hooks s;
    s.canvas = current_canvas;
    s.opengl_canvas = opengl_canvas;
    s.game_mode = ::game_mode;
    s.fullscreen = [] { return screen_mode_state().fullscreen; };
    s.toggle_fullscreen = [] { ToggleFullscreen(); };
    s.recreate_canvas = recreate_canvas;
    s.micro_client = [] { return g_MicroClient; };
    s.save_screenshot = [] { save_screenshot(nullptr); };
    set_shell_screen_hooks(s);

    // Screenshots of the software canvas read the main window's drawing side.
    screenshot_hooks shots = get_screenshot_hooks();
    shots.window_dc = [](HWND) { return main_window_dc(); };
    set_screenshot_hooks(shots);

    // The script module pyapp.
    script_app_host a;
    a.game_mode = ::game_mode;
    a.set_game_mode = ::set_game_mode;
    a.set_soft_restart = [](bool on) { g_SoftRestart = on; };
    a.canvas = current_canvas;
    a.render_scene_snapshot = ::render_scene_snapshot;
    a.world_counts = world_counts;
    set_script_app_host(a);
}

}  // namespace game
