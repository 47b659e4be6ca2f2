/*
 * Sends the game's drawing calls to the renderer library. The game draws through the
 * gfx::RendererCalls interface, and one stateless object here answers it by handing each call on,
 * with arguments and result unchanged, to the library's global function. connect_renderer joins
 * the two sides: it installs that object as the table in use, then has the sprite code register
 * its pixel callbacks through it. The order matters, and both must be done before the first
 * drawing call.
 */
#include "engine/glbind/glbind.h"

#include "engine/sprite/glsource.h"
#include "renderer/lumrend.h"

namespace glbind {
namespace {

// Each override has the same name as the library function it calls. The leading :: is therefore
// essential: without it the name would resolve to the member itself and the call would recurse
// without end.
class LumrendCalls final : public gfx::RendererCalls {
public:
    int gl_regist_font(int font, int extra, int width, int height) override {
        return ::gl_regist_font(font, extra, width, height);
    }
    int gl_mesh_creategrid(int width, int height, int cols, int rows, bool flip) override {
        return ::gl_mesh_creategrid(width, height, cols, rows, flip);
    }
    int gl_mesh_setaction(int id, const char* action, int duration) override {
        return ::gl_mesh_setaction(id, action, duration);
    }
    int gl_mesh_isend(int id) override { return ::gl_mesh_isend(id); }
    int gl_mesh_delete(int id) override { return ::gl_mesh_delete(id); }

    int gl_register(void* os, zek_dll::zek_utility* utility) override {
        // The interface passes os as void*, so callers need not know the library's type. The cast
        // does no check: the pointer must be null or really point to an ::os.
        return ::gl_register(static_cast<::os*>(os), utility);
    }
    int gl_set_rlepal(get_index_image_fn index, get_palette_fn palette, free_buffer_fn f) override {
        return ::gl_set_rlepal(index, palette, f);
    }
    int gl_set_font(render_glyph_fn glyph, free_buffer_fn f) override { return ::gl_set_font(glyph, f); }
    int gl_set_mask(get_mask_fn mask, free_buffer_fn f) override { return ::gl_set_mask(mask, f); }

    int gl_check20(void* hwnd) override { return ::gl_check20(hwnd); }
    int gl_create(int w, int h, void* hwnd) override { return ::gl_create(w, h, hwnd); }
    int gl_destory() override { return ::gl_destory(); }
    int gl_setviewport(int w, int h) override { return ::gl_setviewport(w, h); }
    // The three outputs are references handed straight through, so the library writes into the
    // caller's own variables.
    int gl_get_screen_pixels(int& w, int& h, unsigned char*& rgb) override { return ::gl_get_screen_pixels(w, h, rgb); }
    int gl_particle_create(int total, int size, int w, int h, const char* preset) override {
        return ::gl_particle_create(total, size, w, h, preset);
    }
    int gl_particle_isend(int id) override { return ::gl_particle_isend(id); }
    int gl_particle_delete(int id) override { return ::gl_particle_delete(id); }

    int gl_onscreen(int w, int h) override { return ::gl_onscreen(w, h); }
    int gl_onfullscreen(bool full) override { return ::gl_onfullscreen(full); }
    int gl_renderstart() override { return ::gl_renderstart(); }
    int gl_renderend() override { return ::gl_renderend(); }
    int gl_flipdc() override { return ::gl_flipdc(); }
    int gl_release_dynamic(int id) override { return ::gl_release_dynamic(id); }
    int gl_updatetrace(char* buf, int size) override { return ::gl_updatetrace(buf, size); }
    int gl_graphtrace(char* buf, int size) override { return ::gl_graphtrace(buf, size); }

    int gl_render_bmp565(const char* name, int frame, const bmpStruct* b, int alpha, int key) override {
        return ::gl_render_bmp565(name, frame, b, alpha, key);
    }
    int gl_render_bmp565alpha32(const char* name, int frame, const bmpStruct* b, int alpha) override {
        return ::gl_render_bmp565alpha32(name, frame, b, alpha);
    }
    int gl_render_box(const objStruct* d, int color, int alpha) override { return ::gl_render_box(d, color, alpha); }
    // src is passed on untouched. The sprite replay puts its draw command there, and the image
    // callbacks cast it back to that type.
    int gl_render_rlepal(const char* name, int frame, int pal, const objStruct* d, int alpha, void* src) override {
        return ::gl_render_rlepal(name, frame, pal, d, alpha, src);
    }
    int gl_render_font(int font, int code, const objStruct* g, int c, int c2, int oc, int outline) override {
        return ::gl_render_font(font, code, g, c, c2, oc, outline);
    }
    int gl_render_mask(int a, int b, const objStruct* d, int alpha, void* src) override {
        return ::gl_render_mask(a, b, d, alpha, src);
    }
    int gl_render_particle(const char* tex, int frame, const objStruct* d, int id) override {
        return ::gl_render_particle(tex, frame, d, id);
    }
    int gl_render_mesh(const char* name, int frame, const bmpStruct* b, int id) override {
        return ::gl_render_mesh(name, frame, b, id);
    }
};

// Static storage keeps the object alive after connect_renderer returns, which the installed
// pointer to it relies on.
LumrendCalls g_calls;

}  // namespace

gfx::RendererCalls& lumrend_calls() { return g_calls; }

void connect_renderer(zek_dll::zek_utility* utility) {
    // Must come first: init_renderer_callbacks registers through the installed table, so with the
    // order reversed the registration would not go through this object.
    gfx::set_renderer_calls(&g_calls);
    sprite::init_renderer_callbacks(utility);
}

}  // namespace glbind
