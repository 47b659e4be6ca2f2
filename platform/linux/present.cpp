#include "platform/present.h"

#include "platform/linux/sdl_window.h"
#include "platform/window.h"

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The shared-memory path: the frame is converted to the window's own pixel
// layout into an image the X server reads straight from our memory. It has a
// display connection of its own, so nothing of it touches SDL's window (a GL
// context can still be made on the window later) or SDL's event queue.
struct ShmPath {
    unsigned long xid = 0;  // the X window the image and GC were made for
    GC gc = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo seg{};
    int w = 0, h = 0;   // image size (the window's client size)
    int depth = 0;
    bool rgb565 = false;  // a 16-bit 565 window: rows are copied as they are
    bool shown = false;   // the image holds a presented frame
    bool in_flight = false;  // a put the server may still be reading from
};

struct Connection {
    Display* display = nullptr;
    int users = 0;
    bool failed = false;  // an X error on our connection since the last check
    XErrorHandler chained = nullptr;
};

Connection& connection() {
    static Connection c;
    return c;
}

// Errors of our own connection (a window destroyed under us, a refused
// segment) are noted and dropped; every other connection's errors go to the
// handler that was there before.
int note_error(Display* d, XErrorEvent* e) {
    Connection& c = connection();
    if (d == c.display) {
        c.failed = true;
        return 0;
    }
    return c.chained ? c.chained(d, e) : 0;
}

Display* open_connection() {
    Connection& c = connection();
    if (!c.display) {
        const char* forced = std::getenv("VELL_PRESENT");
        if (forced && std::strcmp(forced, "texture") == 0) return nullptr;
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver || std::strcmp(driver, "x11") != 0) return nullptr;
        Display* d = XOpenDisplay(nullptr);
        if (!d) return nullptr;
        // Shared memory needs a server on this machine.
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) {
            XCloseDisplay(d);
            return nullptr;
        }
        c.display = d;
        XErrorHandler previous = XSetErrorHandler(note_error);
        if (previous != note_error) c.chained = previous;
    }
    ++c.users;
    return c.display;
}

void close_connection() {
    Connection& c = connection();
    if (c.users > 0 && --c.users == 0 && c.display) {
        XCloseDisplay(c.display);
        c.display = nullptr;
    }
}

bool synced_ok(Display* d) {
    XSync(d, False);
    Connection& c = connection();
    const bool ok = !c.failed;
    c.failed = false;
    return ok;
}

void free_image(Display* d, ShmPath& s) {
    s.in_flight = false;
    if (s.image) {
        XShmDetach(d, &s.seg);
        XSync(d, False);
        s.image->data = nullptr;
        XDestroyImage(s.image);
        shmdt(s.seg.shmaddr);
        s.image = nullptr;
    }
    s.w = s.h = 0;
    s.shown = false;
}

void free_gc(Display* d, ShmPath& s) {
    if (s.gc) XFreeGC(d, s.gc);
    s.gc = nullptr;
    s.xid = 0;
}

// An image of the window's size and layout: 1 when it is there, 0 when the
// window could not be asked (gone, or made anew: the next present tries
// again), -1 when its layout is not one this path writes or the server
// takes no shared memory from us (the texture path takes over then).
int ensure_image(Display* d, ShmPath& s, unsigned long xid, int w, int h) {
    if (xid == s.xid && s.image && w == s.w && h == s.h) return 1;
    free_image(d, s);
    if (xid != s.xid) {
        free_gc(d, s);
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, xid, &a) || !synced_ok(d)) return 0;
        const Visual* v = a.visual;
        const bool xrgb = a.depth >= 24 && v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
        const bool r565 = a.depth == 16 && v->red_mask == 0xF800 && v->green_mask == 0x07E0 && v->blue_mask == 0x1F;
        if (!xrgb && !r565) return -1;
        s.gc = XCreateGC(d, xid, 0, nullptr);
        if (!s.gc || !synced_ok(d)) {
            s.gc = nullptr;
            return 0;
        }
        s.xid = xid;
        s.depth = a.depth;
        s.rgb565 = r565;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, xid, &a) || !synced_ok(d)) return 0;
    XImage* img = XShmCreateImage(d, a.visual, unsigned(s.depth), ZPixmap, nullptr, &s.seg, unsigned(w), unsigned(h));
    if (!img) return -1;
    if (img->bits_per_pixel != (s.rgb565 ? 16 : 32) || img->byte_order != LSBFirst) {
        XDestroyImage(img);
        return -1;
    }
    const size_t bytes = size_t(img->bytes_per_line) * size_t(h);
    s.seg.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (s.seg.shmid < 0) {
        XDestroyImage(img);
        return -1;
    }
    s.seg.shmaddr = static_cast<char*>(shmat(s.seg.shmid, nullptr, 0));
    if (s.seg.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(s.seg.shmid, IPC_RMID, nullptr);
        XDestroyImage(img);
        return -1;
    }
    s.seg.readOnly = True;
    img->data = s.seg.shmaddr;
    const bool attached = XShmAttach(d, &s.seg) && synced_ok(d);
    // Marked for removal at once: the segment goes when both sides detach,
    // also when the process ends without doing so.
    shmctl(s.seg.shmid, IPC_RMID, nullptr);
    if (!attached) {
        img->data = nullptr;
        XDestroyImage(img);
        shmdt(s.seg.shmaddr);
        return -1;
    }
    std::memset(img->data, 0, bytes);
    s.image = img;
    s.w = w;
    s.h = h;
    return 1;
}

}  // namespace

#if defined(__SSE2__)
namespace {
// Eight RGB565 pixels to eight 0x00RRGGBB values (four in each half).
inline void widen8(__m128i p, __m128i* lo, __m128i* hi) {
    const __m128i mf8 = _mm_set1_epi16(0xF8), mfc = _mm_set1_epi16(0xFC), m07 = _mm_set1_epi16(0x07),
                  m03 = _mm_set1_epi16(0x03);
    const __m128i r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 8), mf8), _mm_srli_epi16(p, 13));
    const __m128i g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 3), mfc), _mm_and_si128(_mm_srli_epi16(p, 9), m03));
    const __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(p, 3), mf8), _mm_and_si128(_mm_srli_epi16(p, 2), m07));
    const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
    *lo = _mm_unpacklo_epi16(bg, r);
    *hi = _mm_unpackhi_epi16(bg, r);
}
}  // namespace
#endif

// RGB565 to 0x00RRGGBB, each channel widened by repeating its top bits.
void rgb565_to_xrgb8888(const uint16_t* src, uint32_t* dst, int count) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        __m128i lo, hi;
        widen8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), &lo, &hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), hi);
    }
#endif
    for (; i < count; ++i) {
        const uint32_t p = src[i];
        const uint32_t r = (p >> 8 & 0xF8) | p >> 13, g = (p >> 3 & 0xFC) | (p >> 9 & 3), b = (p << 3 & 0xF8) | (p >> 2 & 7);
        dst[i] = r << 16 | g << 8 | b;
    }
}

namespace {

// The conversion into the shared image: the same as rgb565_to_xrgb8888, but
// with stores that bypass the cache where the target is aligned (the image
// is read by the server, not by us).
void convert_for_server(const uint16_t* src, uint32_t* dst, int count) {
#if defined(__SSE2__)
    int i = 0;
    while (i < count && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0) {
        rgb565_to_xrgb8888(src + i, dst + i, 1);
        ++i;
    }
    for (; i + 8 <= count; i += 8) {
        __m128i lo, hi;
        widen8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), &lo, &hi);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), lo);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 4), hi);
    }
    if (i < count) rgb565_to_xrgb8888(src + i, dst + i, count - i);
#else
    rgb565_to_xrgb8888(src, dst, count);
#endif
}

}  // namespace

struct PresentContext {
    NativeWindow* native = nullptr;
    SDL_Window* window = nullptr;
    // The shared-memory path when `display` is set, else the texture path.
    Display* display = nullptr;
    ShmPath shm;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int tw = 0, th = 0;
};

namespace {

SDL_Window* sdl(NativeWindow* w) { return sdl_window_of(w); }

bool make_renderer(PresentContext* dc) {
    bring_window_record_up_to_date(dc->window);
    SDL_Renderer* r = SDL_CreateRenderer(dc->window, -1, 0);
    if (!r) r = SDL_CreateRenderer(dc->window, -1, SDL_RENDERER_SOFTWARE);
    if (!r) return false;
    // A renderer may have made the system's window anew, without its hints.
    reapply_window_hints(dc->native);
    dc->renderer = r;
    return true;
}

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

// Leaves the shared-memory path for good (the window's layout is not one it
// writes, or the server refused it): the texture path from now on.
bool fall_back(PresentContext* dc) {
    if (dc->display) {
        free_image(dc->display, dc->shm);
        free_gc(dc->display, dc->shm);
        dc->display = nullptr;
        close_connection();
    }
    return dc->renderer || make_renderer(dc);
}

int present_shm(PresentContext* dc, int dst_x, int dst_y, int w, int rows, int src_col, const uint16_t* first_row,
                int pitch_pixels) {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(dc->window, &ww, &wh);
    const unsigned long xid = native_window_id(dc->native);
    if (ww <= 0 || wh <= 0 || !xid) return 0;
    ShmPath& s = dc->shm;
    // The last put first: the server may still be reading the image (it
    // copies while our next frame is made), and any error of it shows now.
    if (s.in_flight) {
        s.in_flight = false;
        if (!synced_ok(dc->display)) {
            // A window made anew under us: this present finds it again.
            free_image(dc->display, s);
            free_gc(dc->display, s);
        }
    }
    const int ready = ensure_image(dc->display, s, xid, ww, wh);
    if (ready <= 0) return ready;
    int sx = src_col, sy = 0, x = dst_x, y = dst_y, cw = w, ch = rows;
    if (x < 0) { sx -= x; cw += x; x = 0; }
    if (y < 0) { sy -= y; ch += y; y = 0; }
    cw = std::min(cw, s.w - x);
    ch = std::min(ch, s.h - y);
    if (cw > 0 && ch > 0) {
        const uint16_t* src = first_row + ptrdiff_t(sy) * pitch_pixels + sx;
        for (int j = 0; j < ch; ++j) {
            char* line = s.image->data + ptrdiff_t(y + j) * s.image->bytes_per_line;
            const uint16_t* from = src + ptrdiff_t(j) * pitch_pixels;
            if (s.rgb565)
                std::memcpy(reinterpret_cast<uint16_t*>(line) + x, from, size_t(cw) * 2);
            else
                convert_for_server(from, reinterpret_cast<uint32_t*>(line) + x, cw);
        }
#if defined(__SSE2__)
        _mm_sfence();  // the streamed stores are out before the server reads
#endif
        sync_window_requests(dc->window);  // a window still unmapped or covered at its old place loses the picture
        XShmPutImage(dc->display, s.xid, s.gc, s.image, x, y, x, y, unsigned(cw), unsigned(ch), False);
        XFlush(dc->display);
        s.in_flight = true;
    }
    s.shown = true;
    return rows;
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
    if (!window || !sdl(window)) return nullptr;
    PresentContext* dc = new PresentContext;
    dc->native = window;
    dc->window = sdl(window);
    dc->display = open_connection();
    if (!dc->display && !make_renderer(dc)) {
        delete dc;
        return nullptr;
    }
    return dc;
}

void present_context_destroy(PresentContext* dc) {
    if (!dc) return;
    if (dc->display) {
        free_image(dc->display, dc->shm);
        free_gc(dc->display, dc->shm);
        close_connection();
    }
    if (dc->texture) SDL_DestroyTexture(dc->texture);
    if (dc->renderer) SDL_DestroyRenderer(dc->renderer);
    delete dc;
}

bool present_uses_shared_memory(const PresentContext* dc) { return dc && dc->display; }

int present_rgb565(PresentContext* dc, int dst_x, int dst_y, int w, int rows, int src_col, const uint16_t* first_row,
                   int pitch_pixels) {
    if (!dc || !first_row || w <= 0 || rows <= 0 || pitch_pixels <= 0) return 0;
    if (dc->display) {
        const int shown = present_shm(dc, dst_x, dst_y, w, rows, src_col, first_row, pitch_pixels);
        if (shown >= 0) return shown;
        if (!fall_back(dc)) return 0;
    }
    if (!ensure_texture(dc)) return 0;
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
    if (!dc || w <= 0 || h <= 0 || !out) return false;
    if (dc->display) {
        // The image holds exactly what was last put on the window.
        ShmPath& s = dc->shm;
        if (s.in_flight) {
            s.in_flight = false;
            synced_ok(dc->display);
        }
        if (!s.image || !s.shown || x < 0 || y < 0 || x + w > s.w || y + h > s.h) return false;
        for (int j = 0; j < h; ++j) {
            const char* line = s.image->data + ptrdiff_t(y + j) * s.image->bytes_per_line;
            uint32_t* to = out + ptrdiff_t(j) * w;
            if (s.rgb565)
                rgb565_to_xrgb8888(reinterpret_cast<const uint16_t*>(line) + x, to, w);
            else
                for (int i = 0; i < w; ++i) to[i] = reinterpret_cast<const uint32_t*>(line)[x + i] & 0xFFFFFF;
        }
        return true;
    }
    if (!dc->texture) return false;
    // Draw the texture again and read the target before it is swapped away.
    if (SDL_RenderCopy(dc->renderer, dc->texture, nullptr, nullptr) != 0) return false;
    const SDL_Rect rect{x, y, w, h};
    if (SDL_RenderReadPixels(dc->renderer, &rect, SDL_PIXELFORMAT_ARGB8888, out, w * 4) != 0) return false;
    for (int i = 0; i < w * h; ++i) out[i] &= 0xFFFFFF;
    return true;
}

}  // namespace platform
