#include "game/shell_glue.h"

#include "engine/gfx/gxfont.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/win32/screen_modes.h"
#include "engine/win32/screenshot.h"
#include "engine/win32/vlos.h"
#include "game/chat_window.h"
#include "game/python/app_host.h"
#include "game/shell_services.h"
#include "game/world/stuff_counts.h"

namespace game {

namespace {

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

    // A window-size switch docks the chat window beside the main window again.
    screen_hooks h = get_screen_hooks();
    h.dock_chat_window = [] { the_chat_window().dock_beside(); };
    set_screen_hooks(h);

    // Screenshots of the software canvas read the main window's drawing side;
    // the Print Screen key takes one of the whole window.
    screenshot_hooks shots = get_screenshot_hooks();
    shots.window_dc = [](HWND) { return main_window_dc(); };
    set_screenshot_hooks(shots);
    shell_screen_hooks s = get_shell_screen_hooks();
    s.save_screenshot = [] { save_screenshot(nullptr); };
    set_shell_screen_hooks(s);

    // pyapp's render log counts the world's objects.
    script_app_host a = script_app();
    a.world_counts = world_counts;
    set_script_app_host(a);
}

}  // namespace game
