#pragma once
// Inside platform/linux only: the SDL window behind a window handle, for the
// areas that draw into the window (present, gl).
#include <SDL.h>

#include "platform/window.h"

namespace platform {
SDL_Window* sdl_window_of(WindowHandle w);
// SDL_WINDOW_OPENGL (after setting the device's buffer layout) on drivers
// with GL surfaces, else 0 (platform/linux/gl.cpp).
Uint32 gl_window_flags();
}  // namespace platform
