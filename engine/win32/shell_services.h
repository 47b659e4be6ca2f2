#pragma once
// What the window handlers and the OS layer reach of the game: the input
// queues and the mouse device, the root panel's modal state, the audio
// volumes, a few script calls, the canvas, the window-size switches and the
// chat window. The shell includes nothing of game/; the program installs the
// game's services with set_shell_services. Each operation of the base class
// does nothing and answers "no", so the shell runs without a game (and tests
// can override only what they watch).
#include <cstdint>

#include "engine/win32/win_types.h"

namespace gfx {
class WCanvas;
}
namespace gamengine::gui {
struct ui_mouse_event;
}

namespace win32shell {

// The chat window as the shell drives it (built on first use by the game).
class chat_link {
public:
    virtual ~chat_link() = default;
    // Its root panel, cursor and script set-up; the script call's result.
    virtual int init_panel() = 0;
    // Once per frame: the panel's mouse handling with the window's record.
    virtual void mouse_message() = 0;
    virtual gamengine::gui::ui_mouse_event* mouse_record() = 0;
    // Once per frame: drawn and presented every fourth frame, or every
    // frame while the pointer is inside.
    virtual void update() = 0;
    virtual void destroy() = 0;
    // Sits flush against the main window's left or right edge.
    virtual void dock_beside() = 0;
    virtual HWND window() const = 0;
    // The scripts' last show request.
    virtual bool wants_shown() const = 0;
    // The record loses its left button (the pointer entered the main window).
    virtual void drop_left_button() = 0;
};

class shell_services {
public:
    virtual ~shell_services() = default;

    // Input queues (key codes as the queues take them).
    virtual void key_down(int code) { (void)code; }
    virtual void key_up(int code) { (void)code; }
    virtual void char_in(std::uint8_t byte) { (void)byte; }
    virtual void push_char(int value) { (void)value; }
    virtual void push_hotkey(int code) { (void)code; }
    virtual bool hotkey_registered(int code) {
        (void)code;
        return false;
    }
    virtual void set_key_bit(int code) { (void)code; }
    // The root panel of the game mode has an open modal widget.
    virtual bool modal_open() { return false; }

    // Mouse device: bit 1 left, 2 right, 4 middle. A left press starts a
    // drag at the pointer, a release ends it and marks the button released.
    virtual void mouse_button(unsigned bit, bool down) { (void)bit, (void)down; }
    // One wheel message; every one in a frame counts.
    virtual void mouse_wheel(int delta) { (void)delta; }
    virtual void mouse_move(int x, int y) { (void)x, (void)y; }
    // The device loses its left button (bit, released flag, drag origin).
    virtual void mouse_drop_left() {}
    // Whether the system pointer stays hidden over the main window: the game
    // draws a pointer of its own (or its scripts want none at all).
    virtual bool hides_system_pointer() { return true; }

    // Scripts.
    virtual void right_click_ctrl() {}
    virtual void register_os_modules() {}
    virtual void switch_screen_script() {}

    virtual void save_screenshot() {}
    // The audio engine (made on first use); false when its device is closed.
    virtual bool audio_open() { return false; }
    virtual float effects_volume() { return 0.0f; }
    virtual float music_volume() { return 0.0f; }
    virtual void set_effects_volume(float v) { (void)v; }
    virtual void set_music_volume(float v) { (void)v; }
    // Stops a looping wave sound started by the scripts.
    virtual void stop_wave_loop() {}

    // The logic frame rate animation is written for; null when there is none.
    virtual int* logic_fps() { return nullptr; }
    virtual double ms_since_start() { return 0.0; }
    virtual gfx::WCanvas* canvas() { return nullptr; }
    virtual bool opengl_canvas() { return false; }
    // The canvas becomes the OpenGL (true) or the software one, made anew
    // when its kind changes.
    virtual void use_opengl_canvas(bool on) { (void)on; }

    // Window sizes: the game mode (1 login, 2 world, 3 other), full screen,
    // the canvas made again at the canvas size, the script game.switch_screen.
    virtual int game_mode() { return 1; }
    virtual bool fullscreen() { return false; }
    virtual void toggle_fullscreen() {}
    virtual void recreate_canvas() {}
    virtual bool micro_client() { return false; }

    virtual chat_link* chat() { return nullptr; }
};

// The table stays the caller's; nullptr goes back to the empty services.
void set_shell_services(shell_services* services);
shell_services& services();

}  // namespace win32shell
