#pragma once
// Inside platform/linux only: the SDL window behind a window handle, for the
// areas that draw into the window (present, gl).
#include <SDL.h>

#include "platform/window.h"

namespace platform {
SDL_Window* sdl_window_of(WindowHandle w);

// Waits until the X server has handled every request SDL made for the
// window on its own connection (map, move, resize, raise). Requests of two
// connections are in no order: a picture put on the window over another
// connection must not overtake them.
void sync_window_requests(SDL_Window* w);

// Makes SDL's record of where the window is match the server, before SDL
// makes the system window anew (an OpenGL renderer or surface does): SDL
// puts the new window where the server's last reports it has read put the
// old one, not where we last placed it, and a window moved or sized in this
// frame would jump back to its old place. Reads the server's pending reports
// into SDL's queue; they are translated in order by the next pump.
void bring_window_record_up_to_date(SDL_Window* w);
}  // namespace platform
