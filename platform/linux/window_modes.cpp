// Window frames, display modes and focus, over SDL2.
#include "platform/linux/sdl_window.h"
#include "platform/window.h"

namespace platform {

// Turns a window handle into its SDL window for each request and does nothing, or returns false,
// when there is none; fullscreen is entered with an exact-size mode and left by clearing the flag.
void set_window_bordered(WindowHandle w, bool bordered) {
    if (SDL_Window* win = sdl_window_of(w)) SDL_SetWindowBordered(win, bordered ? SDL_TRUE : SDL_FALSE);
}

bool change_display_mode(WindowHandle w, int width, int height, int bits_per_pixel) {
    SDL_Window* win = sdl_window_of(w);
    if (!win || width <= 0 || height <= 0) return false;
    const int display = SDL_GetWindowDisplayIndex(win);
    if (display < 0) return false;
    SDL_DisplayMode want{};
    want.w = width;
    want.h = height;
    want.format = bits_per_pixel >= 24 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_RGB565;
    SDL_DisplayMode got{};
    // SDL may offer a larger mode than requested, so an 800x600 request answered with 1024x768 is
    // refused before the window changes.
    if (!SDL_GetClosestDisplayMode(display, &want, &got) || got.w != width || got.h != height) return false;
    // Stored first because the fullscreen switch below uses the window's stored mode.
    if (SDL_SetWindowDisplayMode(win, &got) != 0) return false;
    return SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN) == 0;
}

bool restore_display_mode(WindowHandle w) {
    SDL_Window* win = sdl_window_of(w);
    if (!win) return false;
    return SDL_SetWindowFullscreen(win, 0) == 0;
}

void focus_window(WindowHandle w) {
    if (SDL_Window* win = sdl_window_of(w)) SDL_SetWindowInputFocus(win);
}

}  // namespace platform
