#pragma once
// Presenting RGB565 pictures in a native window behind an opaque "device
// context": on a local X server the frame is converted to the window's pixel
// layout in one pass into shared memory the server reads directly; elsewhere
// (or with VELL_PRESENT=texture) through an SDL2 streaming texture in RGB565.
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
// rows copied, 0 on failure. Through shared memory the server copies the
// picture while the caller goes on; the next present or read-back waits for
// that copy first (and a copy the server refused fails that call).
int present_rgb565(PresentContext* dc, int dst_x, int dst_y, int w, int rows, int src_col, const uint16_t* first_row,
                   int pitch_pixels);

// True when the context presents through X shared memory.
bool present_uses_shared_memory(const PresentContext* dc);

// RGB565 to 0x00RRGGBB (each channel widened by repeating its top bits).
void rgb565_to_xrgb8888(const uint16_t* src, uint32_t* dst, int count);

// Reads the shown picture back as 0xRRGGBB values, w x h from (x, y).
bool present_read_back(PresentContext* dc, int x, int y, int w, int h, uint32_t* out);

}  // namespace platform
