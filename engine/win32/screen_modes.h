#pragma once
// Window sizes and full screen of the main window: the three size presets,
// the switch between them, full screen at the preset's size (changing the
// display mode when the screen has another size), the canvas made again
// after every size change, and the micro client's canvas size for a display.
//
// The window system is reached through screen_window_layer, so that tests
// can stand in a layer of their own where the X server cannot change modes;
// what the game adds (its mode, the chat window, the canvas and war map, the
// pacing, the scripts) comes through screen_hooks. Main thread only.
#include <cstdint>
#include <string>

#include "engine/win32/win_types.h"

// Window styles of the main window.
constexpr std::uint32_t WS_POPUP = 0x80000000u;
constexpr std::uint32_t WS_BORDER = 0x00800000u;
constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000u;
constexpr std::uint32_t k_main_window_style = 0x00CA0000u;  // caption, system menu, minimise box

class screen_window_layer {
public:
    virtual ~screen_window_layer() = default;
    virtual void screen_size(int* width, int* height) = 0;
    virtual platform::Rect window_rect(HWND window) = 0;
    // The outer size of a window of this style around a client area of w x h.
    virtual void outer_size(std::uint32_t style, int w, int h, int* outer_w, int* outer_h) = 0;
    virtual std::uint32_t style(HWND window) = 0;
    virtual void set_style(HWND window, std::uint32_t style) = 0;
    // The outer size, the position kept.
    virtual void resize(HWND window, int outer_w, int outer_h) = 0;
    virtual void move_resize(HWND window, int x, int y, int outer_w, int outer_h) = 0;
    // The display mode w x h at `bits` per pixel for full screen; false when refused.
    virtual bool change_display_mode(HWND window, int w, int h, int bits) = 0;
    // Back to the mode of the system's settings; false when refused.
    virtual bool restore_display_mode(HWND window) = 0;
    virtual void set_focus(HWND window) = 0;
};

// The layer over platform/window (the default).
screen_window_layer& platform_screen_layer();
// Null: back to the platform layer. The layer stays the caller's.
void set_screen_window_layer(screen_window_layer* layer);
screen_window_layer& screen_layer();

struct screen_hooks {
    int (*game_mode)() = nullptr;                  // 1 login, 2 and 3 the world
    void (*dock_chat_window)() = nullptr;          // the chat window beside the main window
    void (*set_mouse_window)(HWND window) = nullptr;
    bool (*canvas_exists)() = nullptr;
    void (*delete_canvas)() = nullptr;             // before init_canvas makes the new one
    void (*canvas_on_fullscreen)(bool full) = nullptr;
    void (*restart_pacing)() = nullptr;            // set_fps(cur_fps)
    bool (*warmap_exists)() = nullptr;
    void (*recreate_warmap)() = nullptr;           // deleted and made at the new screen size
    void (*script_switch_screen)() = nullptr;      // game.switch_screen()
    bool (*opengl_canvas)() = nullptr;             // the canvas draws through the renderer
    void (*console)(const char* line) = nullptr;   // console lines; standard output when unset
};
void set_screen_hooks(const screen_hooks& hooks);
const screen_hooks& get_screen_hooks();

// The state the switches keep.
struct screen_state {
    bool fullscreen = false;
    bool display_mode_changed = false;
    std::uint32_t saved_style = 0;
    int saved_x = 0, saved_y = 0;
};
screen_state& screen_mode_state();
// Back to the start (windowed, nothing saved); for tests and a new main window.
void reset_screen_mode_state();

// The scripts' size switch: preset 0, 1 or 2; force switches outside the
// world and to the preset in use.
void SwitchScreen(int index, bool force);
void apply_window_preset();
bool toggle_fullscreen();
bool ToggleFullscreen();
void recreate_canvas();

// The canvas size for a display: width held to 960..1280, height in the
// display's proportion.
void select_solution_login(int display_w, int display_h);
void select_solution_game(int display_w, int display_h);
// In micro-client mode with the OpenGL canvas: the canvas size of the login
// (true) or the game screen for the display size.
void SwitchScreenMobile(bool login);
