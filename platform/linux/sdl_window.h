#pragma once
// Inside platform/linux only: the SDL window behind a window handle, for the
// areas that draw into the window (present, gl).
#include <SDL.h>

#include "platform/window.h"

namespace platform {
SDL_Window* sdl_window_of(WindowHandle w);
}  // namespace platform
