#pragma once
// Sprite blitters: each walks a frame's coded lines once, clipped to the
// destination, and writes RGB565 pixels (and, on a canvas with an alpha
// plane, its alpha bytes for the span-form styles 0, 1, 4, 5 and 12).
#include "engine/gfx/gxdefs.h"

namespace sprite {

// The blitter of sprite style 0..12, or null (2, 7 and anything else).
gfx::Blitter sprite_blitter(int style);

int _sprite_blit_c(gfx::BitmapData* dst, const void* src);            // plain, frame palette
int _sprite_blit_rq_c(gfx::BitmapData* dst, const void* src);         // styles 0, 1, 4
int _sprite_blit_alternate_c(gfx::BitmapData* dst, const void* src);  // plain, body of styles 10, 11
int _sprite_blit_upper_c(gfx::BitmapData* dst, const void* src);      // style 10
int _sprite_blit_lower_c(gfx::BitmapData* dst, const void* src);      // style 11
int _sprite_trans_c(gfx::BitmapData* dst, const void* src);           // style 3
int _sprite_palette_c(gfx::BitmapData* dst, const void* src);         // plain, alternate palette
int _sprite_palette_rq_c(gfx::BitmapData* dst, const void* src);      // style 5
int _sprite_palette_ex_wz_c(gfx::BitmapData* dst, const void* src);   // style 12
int _sprite_user_trans_c(gfx::BitmapData* dst, const void* src);      // style 6
int _sprite_palette_trans96_c(gfx::BitmapData* dst, const void* src); // style 8
int _sprite_palette_trans_c(gfx::BitmapData* dst, const void* src);   // style 9

// Adds the sprite blitters and the mask blitter to a blitter-name table.
using BlitterNameSink = void (*)(gfx::Blitter blitter, const char* name);
void regist_sprite_blitters(BlitterNameSink add);

// The side-pixel colour: c2 moved towards c1 by (w + 1)/32.
inline uint16_t side_pixel_color(uint16_t c1, uint16_t c2, int w) { return gfx::Blend565(c2, c1, uint32_t(w + 1)); }

}  // namespace sprite
