#pragma once
// The game's side of the window shell's services (engine/win32/
// shell_services.h): the input queues, the mouse device, the root panels,
// the audio engine, the scripts, the chat window, and the typing test of the
// OS layer joined to the input queue.
#include "engine/win32/shell_services.h"

namespace gfx {
class WCanvas;
}

namespace game {

// What the canvas and window-size code tells the shell; an entry left null
// answers "no" (no canvas, windowed, login mode).
struct shell_screen_hooks {
    gfx::WCanvas* (*canvas)() = nullptr;
    bool (*opengl_canvas)() = nullptr;
    void (*use_opengl_canvas)(bool on) = nullptr;
    int (*game_mode)() = nullptr;
    bool (*fullscreen)() = nullptr;
    void (*toggle_fullscreen)() = nullptr;
    void (*recreate_canvas)() = nullptr;
    bool (*micro_client)() = nullptr;
    void (*save_screenshot)() = nullptr;
};
void set_shell_screen_hooks(const shell_screen_hooks& hooks);
const shell_screen_hooks& get_shell_screen_hooks();

// Installs the game's services and the typing test; the program calls it
// before WinMain. Idempotent.
void install_shell_services();

}  // namespace game
