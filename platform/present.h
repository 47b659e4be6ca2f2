#pragma once
// Presenting RGB565 pictures in a native window: an SDL2 streaming texture in
// RGB565 behind an opaque "device context".
#include <cstdint>

namespace platform {

// A native window of the window layer (platform/window.h).
struct NativeWindow;
// What the engine calls a device context: the drawing side of one window.
struct PresentContext;

// True when a real display is there (DISPLAY or WAYLAND_DISPLAY set).
bool display_available();

// A plain visible window of that client size (a window of the window layer,
// shown), or null.
NativeWindow* present_window_create(const char* title_utf8, int w, int h);
void present_window_destroy(NativeWindow* window);

PresentContext* present_context_create(NativeWindow* window);
void present_context_destroy(PresentContext* dc);

// Copies `rows` rows of `w` RGB565 pixels to the window with their top-left at
// (dst_x, dst_y) and shows the result. Row 0 starts at `first_row`; rows are
// pitch_pixels apart; the copy starts at column src_col. Returns the number of
// rows copied, 0 on failure.
int present_rgb565(PresentContext* dc, int dst_x, int dst_y, int w, int rows, int src_col, const uint16_t* first_row,
                   int pitch_pixels);

// Reads the shown picture back as 0xRRGGBB values, w x h from (x, y).
bool present_read_back(PresentContext* dc, int x, int y, int w, int h, uint32_t* out);

}  // namespace platform
