#pragma once
// The renderer library's exported interface: 37 functions with C++ linkage
// (their link names carry the parameter types), the records of
// engine/gfx/glrecords.h and the five callback types. Results: 0 for success,
// -1 for a missing object or a failure, unless a function says otherwise.
#include "engine/gfx/glrecords.h"

namespace zek_dll {
inline namespace game_build {
class zek_utility;
}
}  // namespace zek_dll

namespace lumrend {
class os;
}

using lumrend::os;

// A null platform object selects the built-in one. Its link name is the one
// the game imports, gl_register(os*, zek_dll::zek_utility*): the platform
// object and the game's 12-operation utility under the names the game gives
// them, whichever namespaces our own builds keep those classes in.
int gl_register(os* os, zek_dll::zek_utility* utility) __asm__("_Z11gl_registerP2osPN7zek_dll11zek_utilityE");
int gl_create(int width, int height, void* hwnd);
int gl_onscreen(int width, int height);
int gl_onfullscreen(bool full);
int gl_termdevice();
int gl_resetdevice();
int gl_setviewport(int width, int height);
int gl_destory();
int gl_renderstart();
int gl_updatetrace(char* buf, int size);
int gl_rendertrace(char* buf, int size);
int gl_graphtrace(char* buf, int size);
int gl_renderend();
int gl_release_dynamic(int id);
int gl_render_bmp565_dynamic(int id, const bmpStruct* bmp, int alpha, int colorkey);
int gl_render_bmp565(const char* name, int frame, const bmpStruct* bmp, int alpha, int colorkey);
int gl_render_bmp565alpha32(const char* name, int frame, const bmpStruct* bmp, int alpha);
int gl_set_rlepal(get_index_image_fn index, get_palette_fn palette, free_buffer_fn free_fn);
int gl_render_rlepal(const char* name, int frame, int palette, const objStruct* dst, int alpha, void* src);
int gl_set_font(render_glyph_fn glyph, free_buffer_fn free_fn);
int gl_render_font(int font, int code, const objStruct* glyph, int color, int color2, int outline_color, int outline);
int gl_regist_font(int font, int bold, int width, int height);
int gl_render_box(const objStruct* dst, int color, int alpha);
int gl_set_mask(get_mask_fn mask, free_buffer_fn free_fn);
int gl_render_mask(int a, int b, const objStruct* dst, int alpha, void* src);
int gl_flipdc();
// 1 when OpenGL 2.0 is there (or a context already is), else 0.
int gl_check20(void* hwnd);
int gl_particle_create(int total, int size, int width, int height, const char* preset);
int gl_particle_delete(int id);
int gl_particle_isend(int id);
int gl_render_particle(const char* texture, int frame, const objStruct* dst, int id);
int gl_mesh_creategrid(int width, int height, int cols, int rows, bool flip);
int gl_mesh_setaction(int id, const char* action, int seconds);
int gl_mesh_delete(int id);
int gl_mesh_isend(int id);
int gl_render_mesh(const char* name, int frame, const bmpStruct* bmp, int id);
int gl_get_screen_pixels(int& width, int& height, unsigned char*& rgb);
