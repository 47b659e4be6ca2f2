/*
 * Turns recorded sprite and mask commands into renderer calls, and supplies pixels when the
 * renderer asks for them. A replay passes the address of its draw command as the source pointer;
 * the callbacks get that pointer back and read the frame or mask record from the command's copy.
 * Image and palette data are built in fresh arrays that free_buffer releases, while glyph planes
 * are lent from the glyph record. init_renderer_callbacks ties all this together and needs the
 * renderer calls to be installed first.
 */
#include "engine/sprite/glsource.h"

#include <cstring>

#include "engine/gfx/gxfont.h"
#include "engine/gfx/gxglcanvas.h"
#include "engine/sprite/gxmask.h"
#include "engine/sprite/wsprite.h"
#include "engine/sprite/zgp.h"
#include "engine/zek/game_utility.h"

namespace sprite {
namespace {

// An unchecked cast: src must be the DrawCommand address that a replay passed to the renderer.
const gfx::DrawCommand& command_of(void* src) { return *static_cast<const gfx::DrawCommand*>(src); }

void replay_sprite(gfx::RendererCalls& gl, gfx::DrawCommand& c) {
    auto* d = static_cast<SpriteFrameData*>(c.copy);
    // The signs are flipped in the command's own copy, so replaying the same command again would
    // turn them back.
    d->x = -d->x;
    d->y = -d->y;
    const int pal = gfx::sprite_uses_alt_palette(c.style) ? d->alt_palette_id : d->palette_id;
    // The record is handed over as an objStruct by a plain reinterpretation, so the two layouts
    // must agree in the fields the renderer reads. The palette number chosen here follows the same
    // style test as get_palette.
    gl.gl_render_rlepal(c.name_tag, c.serial, pal, reinterpret_cast<const objStruct*>(d),
                        gfx::gl_sprite_alpha(c.style, d->opacity), &c);
}

void replay_mask(gfx::RendererCalls& gl, gfx::DrawCommand& c) {
    auto* d = static_cast<MaskData*>(c.copy);
    // Adds the clip offset before negating: x=10 with clip_x=4 becomes -14. The copy is changed in
    // place, so this too must run once per command.
    d->x = -(d->x + d->clip_x);
    d->y = -(d->y + d->clip_y);
    // For masks name_tag carries a number in the pointer's place, not text, and must not be read
    // as a string.
    gl.gl_render_mask(int(reinterpret_cast<uintptr_t>(c.name_tag)), c.serial,
                      reinterpret_cast<const objStruct*>(d), 255, &c);
}

void decode_row(const uint8_t* line, int w, uint8_t* out) {
    walk_line(line, w, [&](int x, int n, int kind, int bank, int alpha5, const uint8_t* idx) {
        // Cuts a run at the row's width so it can't write into the next row or past the buffer.
        const int end = x + n < w ? x + n : w;
        for (int i = x; i < end; ++i) {
            uint8_t* t = out + size_t(i) * 4;
            if (kind == kOpSolid) {
                t[0] = uint8_t(bank), t[1] = idx[0], t[2] = t[3] = 255;
            } else if (kind == kOpBlend) {
                // One index serves the whole run; the 5-bit alpha is scaled by 8, so 16 becomes
                // 128.
                t[0] = uint8_t(bank), t[1] = idx[0], t[2] = t[3] = uint8_t(alpha5 * 8);
            } else if (kind == kOpLiteral) {
                // A literal run has one index per pixel, hence the offset from the run's start.
                // Kinds not handled here leave the texel at zero, fully transparent.
                t[0] = uint8_t(bank), t[1] = idx[i - x], t[2] = t[3] = 255;
            }
        }
    });
}

// The release function for glyphs: their planes belong to the glyph record, so freeing them here
// would break it.
int nothing(void*) { return 0; }

}  // namespace

int get_index_image(void* command, imageStruct* image) {
    const auto* d = static_cast<const SpriteFrameData*>(command_of(command).copy);
    const int w = d->w > 0 ? d->w : 0, h = d->h > 0 ? d->h : 0;
    // Zero-filled, so pixels not drawn stay transparent. The extra 4 bytes keep the array from
    // having length zero when the frame is empty.
    auto* data = new uint8_t[size_t(w) * size_t(h) * 4 + 4]();
    *image = imageStruct{w, h, 4 * w, data, 4};
    if (!d->lines) return 0;
    const uint8_t* src = nullptr;
    for (int i = 0; i < h; ++i) {
        const uint8_t* line = d->lines[i];
        // A repeat line carries no pixels of its own and reuses the last real line above it.
        // Repeat lines before any real one leave their rows blank.
        if (!is_repeat_line(line)) src = line;
        if (src) decode_row(src, w, data + size_t(i) * size_t(w) * 4);
    }
    return 0;
}

int get_palette(void* command, imageStruct* image) {
    const gfx::DrawCommand& c = command_of(command);
    const auto* d = static_cast<const SpriteFrameData*>(c.copy);
    // 256 entries in 6 rows of 4 bytes make 6144. Rows without a bank stay zero.
    auto* data = new uint8_t[6144]();
    *image = imageStruct{256, 6, 1024, data, 4};
    const uint16_t* banks = gfx::sprite_uses_alt_palette(c.style) ? d->alt_palette : d->palette;
    if (!banks) return 0;
    // The texture has six rows: a seventh bank has no place in it.
    const int n = d->banks < 6 ? d->banks : 6;
    for (int b = 0; b < n; ++b)
        for (int k = 0; k < 256; ++k) {
            const uint32_t c8 = gfx::Rgb565To888(banks[b * 256 + k]);
            // Bank 2, entry 5 lands at (512 + 5) * 4 = 2068.
            uint8_t* t = data + (size_t(b) * 256 + size_t(k)) * 4;
            t[0] = uint8_t(c8 >> 16), t[1] = uint8_t(c8 >> 8), t[2] = uint8_t(c8), t[3] = 255;
        }
    return 0;
}

int get_mask(void* command, imageStruct* image) {
    const auto* m = static_cast<const MaskData*>(command_of(command).copy);
    const int w = m->w > 0 ? m->w : 0, h = m->h > 0 ? m->h : 0;
    auto* data = new uint8_t[size_t(w) * size_t(h) * 4 + 4]();
    *image = imageStruct{w, h, 4 * w, data, 4};
    if (!m->coverage || !m->block_pixels) return 0;
    for (int r = 0; r < h; ++r) {
        // The sum is taken in 64 bits so that a far-off mask position can't overflow; rows outside
        // the block stay transparent.
        const int64_t by = int64_t(m->mask_y) + r;
        if (by < 0 || by >= m->block_h) continue;
        // block_pitch counts bytes, so the step is made on a byte pointer before going back to
        // 16-bit pixels.
        const auto* row = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(m->block_pixels) +
                                                            by * m->block_pitch);
        for (int k = 0; k < w; ++k) {
            const int64_t bx = int64_t(m->mask_x) + k;
            if (bx < 0 || bx >= m->block_w || coverage_at(m->coverage, m->w, r, k) != 3) continue;
            const uint16_t p = row[bx];
            uint8_t* t = data + (size_t(r) * size_t(w) + size_t(k)) * 4;
            // The low bits are left at zero, so white 0xFFFF becomes 248, 252, 248.
            t[0] = uint8_t((p >> 11) << 3), t[1] = uint8_t(((p >> 5) & 63) << 2), t[2] = uint8_t((p & 31) << 3);
            t[3] = 255;
        }
    }
    return 0;
}

int render_glyph(const objStruct* record, bool outline, imageStruct* image) {
    const auto* g = reinterpret_cast<const gfx::glyph_data*>(record);
    const uint8_t* plane = g->planes;
    // The edge plane follows the glyph plane directly, after w * h bytes of one byte per pixel.
    if (plane && outline) plane += size_t(g->w) * size_t(g->h);
    *image = imageStruct{g->w, g->h, g->w, const_cast<uint8_t*>(plane), 1};
    return 0;
}

int free_buffer(void* data) {
    // Must stay delete[] on uint8_t, matching the new[] in the image callbacks.
    delete[] static_cast<uint8_t*>(data);
    return 0;
}

void init_renderer_callbacks(zek_dll::zek_utility* utility) {
    gfx::set_gl_replay(gfx::kTypeSprite, replay_sprite);
    gfx::set_gl_replay(gfx::kTypeMask, replay_mask);
    gfx::RendererCalls& gl = gfx::renderer_calls();
    // Goes through the table set by set_renderer_calls, so that has to be installed before this
    // function runs.
    gl.gl_register(nullptr, utility ? utility : zek_dll::get_game_utility());
    gl.gl_set_rlepal(get_index_image, get_palette, free_buffer);
    // Glyphs are paired with the empty release function, unlike the other two, because
    // render_glyph allocates nothing.
    gl.gl_set_font(render_glyph, nothing);
    gl.gl_set_mask(get_mask, free_buffer);
}

}  // namespace sprite
