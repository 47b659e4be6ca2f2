#pragma once
// The calls the game makes into the OpenGL renderer library. The library's
// binding installs its table with set_renderer_calls; until then every call
// is answered as the library answers an unknown id (registration and drawing
// do nothing), so the software path runs alone. Tests install a recorder.
#include "engine/gfx/glrecords.h"

namespace zek_dll {
inline namespace game_build {
class zek_utility;
}
}  // namespace zek_dll

namespace gfx {

class RendererCalls {
public:
    virtual ~RendererCalls() = default;
    // Registers a renderer font number with its glyph cell size
    // (width + extra, height + extra); a number seen before is ignored.
    virtual int gl_regist_font(int font, int extra, int width, int height) = 0;
    // A grid mesh of cols x rows cells over a width x height picture; new id.
    virtual int gl_mesh_creategrid(int width, int height, int cols, int rows, bool flip) = 0;
    // Starts an animation ("pageup" turns the page in duration seconds); -1 for an unknown id.
    virtual int gl_mesh_setaction(int id, const char* action, int duration) = 0;
    // 1 once the mesh's action has run, 0 before, -1 for an unknown id.
    virtual int gl_mesh_isend(int id) = 0;
    virtual int gl_mesh_delete(int id) = 0;

    // Start-up: the file utility and the three pairs of image callbacks.
    virtual int gl_register(void* os, zek_dll::zek_utility* utility) { (void)os, (void)utility; return 0; }
    virtual int gl_set_rlepal(get_index_image_fn, get_palette_fn, free_buffer_fn) { return 0; }
    virtual int gl_set_font(render_glyph_fn, free_buffer_fn) { return 0; }
    virtual int gl_set_mask(get_mask_fn, free_buffer_fn) { return 0; }

    // The context on the game's window (the stand-in has none: no OpenGL 2.0).
    virtual int gl_check20(void*) { return 0; }
    virtual int gl_create(int, int, void*) { return 0; }
    virtual int gl_destory() { return 0; }
    virtual int gl_setviewport(int, int) { return 0; }
    // The frame as bottom-up RGB rows the caller deletes; -1 without one.
    virtual int gl_get_screen_pixels(int& w, int& h, unsigned char*& rgb) {
        w = h = 0;
        rgb = nullptr;
        return -1;
    }

    // World particle effects; the stand-in's systems never exist.
    virtual int gl_particle_create(int, int, int, int, const char*) { return 0; }
    virtual int gl_particle_isend(int) { return 0; }
    virtual int gl_particle_delete(int) { return -1; }

    // The canvas and its frame.
    virtual int gl_onscreen(int, int) { return 0; }
    virtual int gl_onfullscreen(bool) { return 0; }
    virtual int gl_renderstart() { return 0; }
    virtual int gl_renderend() { return 0; }
    virtual int gl_flipdc() { return 0; }
    virtual int gl_release_dynamic(int) { return 0; }
    virtual int gl_updatetrace(char* buf, int size) { return blank(buf, size); }
    virtual int gl_graphtrace(char* buf, int size) { return blank(buf, size); }

    // One call per draw command.
    virtual int gl_render_bmp565(const char*, int, const bmpStruct*, int, int) { return 0; }
    virtual int gl_render_bmp565alpha32(const char*, int, const bmpStruct*, int) { return 0; }
    virtual int gl_render_box(const objStruct*, int, int) { return 0; }
    virtual int gl_render_rlepal(const char*, int, int, const objStruct*, int, void*) { return 0; }
    virtual int gl_render_font(int, int, const objStruct*, int, int, int, int) { return 0; }
    virtual int gl_render_mask(int, int, const objStruct*, int, void*) { return 0; }
    virtual int gl_render_particle(const char*, int, const objStruct*, int) { return -1; }
    virtual int gl_render_mesh(const char*, int, const bmpStruct*, int) { return -1; }

private:
    static int blank(char* buf, int size) {
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
};

// Null puts the stand-in back.
void set_renderer_calls(RendererCalls* calls);
RendererCalls& renderer_calls();

}  // namespace gfx
