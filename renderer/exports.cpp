// The exported functions: each turns one call of the game into cache
// lookups and queued items of the renderer.
#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "renderer/glyph.h"
#include "renderer/graph.h"
#include "renderer/image.h"
#include "renderer/lumrend.h"
#include "renderer/mesh.h"
#include "renderer/os.h"
#include "renderer/particle.h"
#include "renderer/render.h"
#include "renderer/window.h"

using namespace lumrend;

namespace {

// Per-frame tallies: gl_renderstart zeroes the whole struct, the draw exports add to it and the
// two trace exports print it. A render count rises once a call has passed its argument checks,
// even if nothing gets drawn; a create count rises only when a cache miss has really made a
// texture.
struct counters {
    int create_bmp, create_alpha, create_sprite, create_pal, create_font, create_mask;
    int render_bmp, render_dynamic, render_bmpa, render_sprite, render_mask, render_font;
};
counters g_count{};
// Frames ended so far. Unlike g_count it is not reset by gl_renderstart, because it paces the
// eviction in gl_renderend.
unsigned g_end_frames = 0;

// Callbacks of the game, null until gl_set_rlepal and gl_set_mask store them. With a null callback
// a cache miss makes no texture, while textures already cached are still drawn.
get_index_image_fn g_index = nullptr;
get_palette_fn g_palette = nullptr;
free_buffer_fn g_sprite_free = nullptr;
get_mask_fn g_mask = nullptr;
free_buffer_fn g_mask_free = nullptr;

// The cast yields null both for a missing os and for one that is not an os_windows, so in either
// case the current context is left as it is.
void context_current() {
    if (auto* o = dynamic_cast<os_windows*>(get_os())) o->make_current();
}

// The renderer of the window, with its context current: every export that
// reaches GL through the renderer comes through here.
window_render_gl* renderer() {
    // Null means no window or a window without renderer. Most exports turn that into -1 before
    // they touch the cache or the counters.
    window* w = get_window();
    if (!w || !w->renderer) return nullptr;
    context_current();
    return w->renderer;
}

uint32_t clock_ms() { return get_os() ? get_os()->get_time() : 0; }

// Keys are cut at 255 characters, as the system's key buffer holds.
std::string key_of(const char* format, const char* name, int frame) {
    // A null name counts as empty: with "%s_%d" and frame 3 the key is "_3", and with the name
    // "hero" it is "hero_3".
    char buf[256];
    std::snprintf(buf, sizeof buf, format, name ? name : "", frame);
    return buf;
}

// A texture of a game bitmap: keyed RGBA, RGB for widths of a multiple of
// 4, else RGBA (3-byte rows would not be 4-byte aligned).
texture_gl* bitmap_texture(const bmpStruct& bmp, int colorkey) {
    // Colour key 0 means no keying, and only then does the width decide: 8 texels give RGB rows of
    // 24 bytes, while 6 would give 18 and so take RGBA. The converted pixels are freed on return;
    // the texture belongs to the caller, who puts it into a cache.
    std::unique_ptr<image_buffer> img(colorkey != 0           ? rgb565_to_keyed_rgba(bmp, uint32_t(colorkey))
                                      : bmp.width % 4 == 0 ? rgb565_to_rgb(bmp)
                                                           : rgb565_to_rgba(bmp));
    if (!img) return nullptr;
    auto* t = new texture_gl;
    if (!upload_image(*img, *t)) {
        delete t;
        return nullptr;
    }
    return t;
}

// A texture from an image a game callback filled (4-byte texels), then the
// game's buffer goes back through its free callback.
texture_gl* callback_texture(const imageStruct& img, int type, free_buffer_fn free_fn) {
    texture_gl* t = nullptr;
    // Callers zero the record first, so a callback that fills in nothing ends here with null data,
    // no texture and no free call.
    if (img.data && img.width > 0 && img.height > 0) {
        t = new texture_gl;
        if (!t->init_data(img.data, type, img.width, img.height, img.width, img.height)) {
            delete t;
            t = nullptr;
        }
    }
    // The buffer goes back only after init_data has read it, and also when the size was unusable
    // or the texture failed, so each buffer handed over is returned exactly once.
    if (img.data && free_fn) free_fn(img.data);
    return t;
}

}  // namespace

int gl_register(os* o, zek_dll::zek_utility* utility) {
    set_os(o ? o : os_windows::instance());
    set_utility(utility);
    return 0;
}

// May be called again: only the first call builds the window and its device, later ones pass on
// the handle and the size.
int gl_create(int width, int height, void* hwnd) {
    if (!get_os()) set_os(os_windows::instance());
    get_os()->set_window(hwnd);
    if (!get_window()) {
        // Starts the frame clock at the present time, so that the first gl_renderend measures from
        // here and not from 0.
        set_frame_delta(0);
        set_frame_time(clock_ms());
        get_graph();
        register_image_decoders();
        window_params p;
        p.right = width;
        p.bottom = height;
        init_window(p);
        get_window()->width = width;
        get_window()->height = height;
        get_window()->renderer->create_device(width, height);
    }
    get_window()->width = width;
    get_window()->height = height;
    get_window()->renderer->set_size(width, height);
    return 0;
}

int gl_onscreen(int width, int height) {
    if (window* w = get_window()) {
        w->width = width;
        w->height = height;
        w->renderer->set_size(width, height);
    }
    return 0;
}

int gl_onfullscreen(bool) { return 0; }

// Drops what lives in the GL context but keeps the window, its renderer object and the decoded
// images, so gl_resetdevice can build the device again.
int gl_termdevice() {
    window_render_gl* r = renderer();
    if (!r) return -1;
    // The textures go while their context still exists.
    get_graph().close_texture();
    particle_resetdevice();
    mesh_resetdevice();
    r->teardown(false);
    return 0;
}

int gl_resetdevice() {
    window_render_gl* r = renderer();
    if (!r) return -1;
    // The device comes first, then the caches are emptied, so that the next draw of each bitmap
    // misses and uploads its texture into the new device.
    r->create_render();
    get_graph().close_texture();
    particle_resetdevice();
    mesh_resetdevice();
    return 0;
}

int gl_setviewport(int width, int height) {
    window_render_gl* r = renderer();
    if (!r) return -1;
    // The size is stored before on_viewport applies it; gl_get_screen_pixels later reads the same
    // stored size.
    r->get_director().set_viewport_size(width, height);
    r->get_director().on_viewport();
    return 0;
}

// Goes further than gl_termdevice: decoded images, particle systems, meshes and the window go too.
// The window is deleted last because releasing textures and closing the device still need its
// renderer. Without a window the call returns 0.
int gl_destory() {
    window* w = get_window();
    if (!w) return 0;
    context_current();  // the textures go in their own context
    w->closing = 1;
    get_graph().close_texture();
    particle_resetdevice();
    mesh_resetdevice();
    w->renderer->term_device(false);
    get_graph().close_resource();
    close_particle();
    close_mesh();
    delete_window();
    return 0;
}

// Opens a frame that gl_renderend closes. The counters are zeroed here, so the traces of a frame
// must be read before the next start.
int gl_renderstart() {
    window_render_gl* r = renderer();
    if (!r) return -1;
    g_count = counters{};
    reset_glyphs_uploaded();
    r->begin_frame();
    return 0;
}

// The font figure comes from the glyph code, which counts its own uploads; the others come from
// g_count.
int gl_updatetrace(char* buf, int size) {
    if (buf && size > 0)
        std::snprintf(buf, size_t(size), "create: bmp(%d) alpha(%d) sprite(%d) pal(%d) font(%d) mask(%d)\n",
                      g_count.create_bmp, g_count.create_alpha, g_count.create_sprite, g_count.create_pal,
                      glyphs_uploaded(), g_count.create_mask);
    return 0;
}

int gl_rendertrace(char* buf, int size) {
    // The renderer is optional here: without one, the draw call and program counts print as 0 and
    // the other figures still appear.
    window_render_gl* r = renderer();
    if (buf && size > 0)
        std::snprintf(buf, size_t(size),
                      "render: bmp(%d) dynamic(%d) bmpa(%d) sprite(%d) mask(%d) font(%d) box(%d) tri(%d) shader(%d)\n",
                      g_count.render_bmp, g_count.render_dynamic, g_count.render_bmpa, g_count.render_sprite,
                      g_count.render_mask, g_count.render_font, 0, r ? r->draw_calls() : 0,
                      r ? r->program_switches() : 0);
    return 0;
}

int gl_graphtrace(char* buf, int size) {
    get_graph().stats(buf, size);
    return 0;
}

int gl_renderend() {
    window_render_gl* r = renderer();
    if (!r) return -1;
    const uint32_t now = clock_ms();
    // Unsigned subtraction stays right when the millisecond clock wraps: from 4294967290 to 10
    // gives 16. The delta must be taken before the frame time is overwritten.
    set_frame_delta(now - frame_time());
    set_frame_time(now);
    r->end_frame();
    // The old value is tested, so the sweep runs at the first frame ended and then at every 30th
    // after it. It follows end_frame, when the lookups of this frame have already refreshed their
    // stamps.
    if (g_end_frames++ % 30 == 0) get_graph().evict_idle();
    return 0;
}

int gl_release_dynamic(int id) {
    context_current();
    get_graph().release_dynamic(id);
    return 0;
}

// The id alone is the cache key. On a hit only the position and size of bmp are used, so changed
// pixels show up only after gl_release_dynamic has dropped the id or the texture was evicted.
int gl_render_bmp565_dynamic(int id, const bmpStruct* bmp, int alpha, int colorkey) {
    window_render_gl* r = renderer();
    if (!r || !bmp) return -1;
    ++g_count.render_dynamic;
    texture_gl* t = get_graph().get_dynamic_texture(id);
    if (!t) {
        t = bitmap_texture(*bmp, colorkey);
        // A failed conversion or upload draws nothing yet returns 0. Nothing was cached, so the
        // next call tries again.
        if (!t) return 0;
        ++g_count.create_bmp;
        get_graph().put_dynamic_texture(id, t);
    }
    r->image_quad(bmp->x, bmp->y, bmp->width, bmp->height, t, alpha);
    return 0;
}

int gl_render_bmp565(const char* name, int frame, const bmpStruct* bmp, int alpha, int colorkey) {
    // The name "_d" marks a dynamic bitmap whose frame is its id: ("_d", 7) is drawn as dynamic id
    // 7 and counted as dynamic, not as bmp.
    if (name && std::strcmp(name, "_d") == 0) return gl_render_bmp565_dynamic(frame, bmp, alpha, colorkey);
    window_render_gl* r = renderer();
    if (!r || !bmp) return -1;
    ++g_count.render_bmp;
    const std::string key = key_of("%s_%d", name, frame);
    texture_gl* t = get_graph().get_named_texture(key);
    if (!t) {
        t = bitmap_texture(*bmp, colorkey);
        if (!t) return 0;
        ++g_count.create_bmp;
        get_graph().put_named_texture(t, key);
    }
    r->image_quad(bmp->x, bmp->y, bmp->width, bmp->height, t, alpha);
    return 0;
}

int gl_render_bmp565alpha32(const char* name, int frame, const bmpStruct* bmp, int alpha) {
    window_render_gl* r = renderer();
    if (!r || !bmp) return -1;
    ++g_count.render_bmpa;
    // The trailing "a" keeps these textures apart from the plain ones: frame 2 of "hero" is
    // "hero_2a" here and "hero_2" in gl_render_bmp565.
    const std::string key = key_of("%s_%da", name, frame);
    texture_gl* t = get_graph().get_named_texture(key);
    if (!t) {
        // Colour and alpha plane are converted separately and merged before the upload. The smart
        // pointers free the pieces on every early return.
        std::unique_ptr<image_buffer> rgb(rgb565_to_rgb(*bmp)), a(alpha_plane(*bmp));
        if (!rgb || !a) return 0;
        std::unique_ptr<image_buffer> both(rgb_plus_alpha(*rgb, *a));
        if (!both) return 0;
        t = new texture_gl;
        if (!upload_image(*both, *t)) {
            delete t;
            return 0;
        }
        ++g_count.create_alpha;
        get_graph().put_named_texture(t, key);
    }
    r->image_quad(bmp->x, bmp->y, bmp->width, bmp->height, t, alpha);
    return 0;
}

int gl_set_rlepal(get_index_image_fn index, get_palette_fn palette, free_buffer_fn free_fn) {
    g_index = index;
    g_palette = palette;
    g_sprite_free = free_fn;
    return 0;
}

// Draws an index texture through a palette texture, each cached under its own key. One sprite
// frame shown in three palettes therefore costs one index texture and three small lookups, not
// three full copies.
int gl_render_rlepal(const char* name, int frame, int palette, const objStruct* dst, int alpha, void* src) {
    window_render_gl* r = renderer();
    if (!r || !dst) return -1;
    ++g_count.render_sprite;
    const std::string key = key_of("%s_%d", name, frame);
    texture_gl* index = get_graph().get_named_texture(key);
    if (!index && g_index) {
        imageStruct img{};
        g_index(src, &img);
        index = callback_texture(img, 6, g_sprite_free);
        if (index) {
            ++g_count.create_sprite;
            get_graph().put_named_texture(index, key);
        }
    }
    // The key holds only the number, so palette 5 is "pal_5" for every sprite, and the src of the
    // first call that misses supplies its colours.
    const std::string pkey = "pal_" + std::to_string(palette);
    texture_gl* pal = get_graph().get_named_texture(pkey);
    if (!pal && g_palette) {
        imageStruct img{};
        g_palette(src, &img);
        pal = callback_texture(img, 7, g_sprite_free);
        if (pal) {
            ++g_count.create_pal;
            get_graph().put_named_texture(pal, pkey);
        }
    }
    // Both halves are needed to draw. One that was made stays cached, so the next call asks only
    // for the missing one.
    if (!index || !pal) return 0;
    r->palette_quad(dst->x, dst->y, dst->w, dst->h, index, pal, alpha);
    return 0;
}

int gl_set_font(render_glyph_fn glyph, free_buffer_fn free_fn) {
    set_glyph_callbacks(glyph, free_fn);
    return 0;
}

int gl_render_font(int font, int code, const objStruct* glyph, int color, int, int outline_color, int outline) {
    if (!renderer() || !glyph) return -1;
    ++g_count.render_font;
    // The outline is queued first so that the glyph lies over it. The extra bit gives it a cell of
    // its own: code 65 becomes 0x10000041. The mask drops the top byte of the colour.
    if (outline) draw_glyph(font, code | k_outline_bit, glyph, true, uint32_t(outline_color) & 0xFFFFFF);
    draw_glyph(font, code, glyph, false, uint32_t(color) & 0xFFFFFF);
    return 0;
}

int gl_regist_font(int font, int bold, int width, int height) {
    regist_font(font, bold, width, height);
    return 0;
}

int gl_render_box(const objStruct* dst, int color, int alpha) {
    window_render_gl* r = renderer();
    if (!r || !dst) return -1;
    r->box(dst->x, dst->y, dst->w, dst->h, uint32_t(color) & 0xFFFFFF, alpha);
    return 0;
}

int gl_set_mask(get_mask_fn mask, free_buffer_fn free_fn) {
    g_mask = mask;
    g_mask_free = free_fn;
    return 0;
}

int gl_render_mask(int a, int b, const objStruct* dst, int alpha, void* src) {
    window_render_gl* r = renderer();
    if (!r || !dst) return -1;
    ++g_count.render_mask;
    char buf[256];
    // Masks share the named cache with the bitmaps; a = 3 and b = 1 give "_mask3_1".
    std::snprintf(buf, sizeof buf, "_mask%d_%d", a, b);
    texture_gl* t = get_graph().get_named_texture(buf);
    if (!t && g_mask) {
        imageStruct img{};
        g_mask(src, &img);
        t = callback_texture(img, 0, g_mask_free);
        if (t) {
            ++g_count.create_mask;
            get_graph().put_named_texture(t, buf);
        }
    }
    if (t) r->image_quad(dst->x, dst->y, dst->w, dst->h, t, alpha);
    return 0;
}

int gl_flipdc() {
    context_current();  // the swap is of the renderer's own window
    if (get_os()) get_os()->flipdc();
    return 0;
}

int gl_check20(void* hwnd) {
    // This may be called before gl_create, so it has to supply the os itself.
    if (!get_os()) set_os(os_windows::instance());
    return get_os()->check20(hwnd) ? 1 : 0;
}

int gl_particle_create(int total, int size, int width, int height, const char* preset) {
    return particle_create(total, size, width, height, preset);
}
int gl_particle_delete(int id) {
    context_current();  // its buffers go in the renderer's own context
    return particle_delete(id);
}
int gl_particle_isend(int id) { return particle_isend(id); }

int gl_render_particle(const char* texture, int, const objStruct* dst, int id) {
    window_render_gl* r = renderer();
    if (!r || !dst || !texture) return -1;
    // The texture name is both file name and cache key: load_texture_file stores its result under
    // that name, so the next call hits. A failed load returns -1 and is tried again on the next
    // call.
    texture_gl* t = get_graph().get_named_texture(texture);
    if (!t) t = get_graph().load_texture_file(texture);
    if (!t) return -1;
    ParticleSystem* s = find_particle(id);
    if (!s) return -1;
    r->particle_item(dst->x, dst->y, dst->w, dst->h, t, s);
    return 0;
}

int gl_mesh_creategrid(int width, int height, int cols, int rows, bool flip) {
    return mesh_creategrid(width, height, cols, rows, flip);
}
int gl_mesh_setaction(int id, const char* action, int seconds) { return mesh_setaction(id, action, seconds); }
int gl_mesh_delete(int id) {
    context_current();
    return mesh_delete(id);
}
int gl_mesh_isend(int id) { return mesh_isend(id); }

int gl_render_mesh(const char* name, int frame, const bmpStruct* bmp, int id) {
    window_render_gl* r = renderer();
    mesh* m = find_mesh(id);
    if (!m) return -1;
    if (!r || !bmp) return -1;
    // A key of its own: "%s_%da" is the alpha bitmaps', whose texture of the
    // same name and frame holds other pixels.
    const std::string key = key_of("%s_%dm", name, frame);
    texture_gl* t = get_graph().get_named_texture(key);
    if (!t) {
        // Colour key 0: mesh textures are made without keying.
        t = bitmap_texture(*bmp, 0);
        if (!t) return 0;
        get_graph().put_named_texture(t, key);
    }
    r->mesh_item(bmp->x, bmp->y, bmp->width, bmp->height, t, m, m->vertex_name());
    return 0;
}

// Reads the frame buffer into a new[] array that the caller must release with delete[]. On -1 rgb
// is left untouched, though width and height may have been set. As glReadPixels delivers them, the
// rows run from bottom to top.
int gl_get_screen_pixels(int& width, int& height, unsigned char*& rgb) {
    window_render_gl* r = renderer();
    if (!r) return -1;
    // The size of the viewport as glViewport got it: the stored size, or the
    // logical size when either stored value is 0.
    width = r->get_director().viewport_w();
    height = r->get_director().viewport_h();
    if (width == 0 || height == 0) {
        width = r->logical_width();
        height = r->logical_height();
    }
    // With a pack alignment of 4, a width divisible by 4 leaves no row padding, so width * height
    // * 3 bytes are enough. A width of 802 would pad each row from 2406 to 2408 bytes and overrun
    // the buffer.
    if (width <= 0 || height <= 0 || width % 4 != 0) return -1;
    rgb = new unsigned char[size_t(width) * size_t(height) * 3];
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return 0;
}
