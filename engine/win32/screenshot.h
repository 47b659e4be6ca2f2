#pragma once
// Screenshots: the game's picture as a numbered JPEG file
// "screen/vell_NNNN.jpg" (0000 to 9999, the first free number), from the
// renderer's frame on the OpenGL canvas or from the window's pixels on the
// software canvas. The scripts hear the name (system.on_print_screen) once
// the file is written. Main thread only.
#include <string>

#include "engine/win32/win_types.h"

namespace platform {
struct PresentContext;
}

struct screenshot_hooks {
    bool (*opengl_canvas)() = nullptr;
    // What shows the main window's pixels on the software canvas.
    platform::PresentContext* (*window_dc)(HWND window) = nullptr;
    void (*script_print_screen)(const char* name) = nullptr;
    void (*console)(const char* line) = nullptr;  // standard output when unset
};
void set_screenshot_hooks(const screenshot_hooks& hooks);
const screenshot_hooks& get_screenshot_hooks();

// The first free name, false when all 10,000 exist.
bool next_screenshot_name(std::string* name);

// The Print Screen key (no rectangle) and the scripts (a rectangle of the
// window; ignored on the OpenGL canvas, which saves the whole frame). True
// with the file written and the scripts told; false, with a console line,
// when every name is taken or the picture could not be read.
bool save_screenshot(const platform::Rect* rect, std::string* written = nullptr);

// The rectangle (left, top, right, bottom; the client area when null) of the
// window's pixels into a JPEG file. False when the window shows nothing
// readable, the rectangle holds no pixel, or the file cannot be written.
bool SaveScreen(HWND window, const platform::Rect* rect, const char* name);
