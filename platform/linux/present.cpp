#include "platform/present.h"

#include "platform/linux/sdl_window.h"
#include "platform/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

struct PresentContext {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int tw = 0, th = 0;
};

namespace {

SDL_Window* sdl(NativeWindow* w) { return sdl_window_of(w); }

bool ensure_texture(PresentContext* dc) {
    int w = 0, h = 0;
    SDL_GetWindowSize(dc->window, &w, &h);
    if (w <= 0 || h <= 0) return false;
    if (dc->texture && w == dc->tw && h == dc->th) return true;
    if (dc->texture) SDL_DestroyTexture(dc->texture);
    dc->texture = SDL_CreateTexture(dc->renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!dc->texture) return false;
    dc->tw = w;
    dc->th = h;
    return true;
}

}  // namespace

bool display_available() { return has_display(); }

NativeWindow* present_window_create(const char* title_utf8, int w, int h) {
    NativeWindow* win = create_window(title_utf8 ? title_utf8 : "", 0, 0, w, h);
    if (win) show_window(win, true);
    return win;
}

void present_window_destroy(NativeWindow* window) {
    // The video subsystem stays up until the process ends: quitting it would
    // unload the X11 and GL libraries it opened, which a later window needs
    // again at once.
    destroy_window(window);
}

PresentContext* present_context_create(NativeWindow* window) {
    if (!window) return nullptr;
    SDL_Renderer* r = SDL_CreateRenderer(sdl(window), -1, 0);
    if (!r) r = SDL_CreateRenderer(sdl(window), -1, SDL_RENDERER_SOFTWARE);
    if (!r) return nullptr;
    // A renderer may have made the system's window anew, without its hints.
    reapply_window_hints(window);
    PresentContext* dc = new PresentContext;
    dc->window = sdl(window);
    dc->renderer = r;
    return dc;
}

void present_context_destroy(PresentContext* dc) {
    if (!dc) return;
    if (dc->texture) SDL_DestroyTexture(dc->texture);
    SDL_DestroyRenderer(dc->renderer);
    delete dc;
}

int present_rgb565(PresentContext* dc, int dst_x, int dst_y, int w, int rows, int src_col, const uint16_t* first_row,
                   int pitch_pixels) {
    if (!dc || !first_row || w <= 0 || rows <= 0 || pitch_pixels <= 0 || !ensure_texture(dc)) return 0;
    // Clip to the window; what falls outside is simply not shown.
    int sx = src_col, sy = 0, x = dst_x, y = dst_y, cw = w, ch = rows;
    if (x < 0) { sx -= x; cw += x; x = 0; }
    if (y < 0) { sy -= y; ch += y; y = 0; }
    cw = std::min(cw, dc->tw - x);
    ch = std::min(ch, dc->th - y);
    if (cw > 0 && ch > 0) {
        const SDL_Rect rect{x, y, cw, ch};
        const uint16_t* src = first_row + ptrdiff_t(sy) * pitch_pixels + sx;
        if (SDL_UpdateTexture(dc->texture, &rect, src, pitch_pixels * 2) != 0) return 0;
    }
    if (SDL_RenderCopy(dc->renderer, dc->texture, nullptr, nullptr) != 0) return 0;
    SDL_RenderPresent(dc->renderer);
    return rows;
}

bool present_read_back(PresentContext* dc, int x, int y, int w, int h, uint32_t* out) {
    if (!dc || !dc->texture || w <= 0 || h <= 0 || !out) return false;
    // Draw the texture again and read the target before it is swapped away.
    if (SDL_RenderCopy(dc->renderer, dc->texture, nullptr, nullptr) != 0) return false;
    const SDL_Rect rect{x, y, w, h};
    if (SDL_RenderReadPixels(dc->renderer, &rect, SDL_PIXELFORMAT_ARGB8888, out, w * 4) != 0) return false;
    for (int i = 0; i < w * h; ++i) out[i] &= 0xFFFFFF;
    return true;
}

}  // namespace platform
