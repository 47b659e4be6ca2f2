// Arbitrary bytes as a sprite set (and its side file), every frame drawn in
// every style onto a plain and an alpha-plane destination, plus the single
// frame loader, hit tests, pictures and footprints. Input: a 16-bit side file
// length, then the zgp bytes, then the side file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/sprite/furniture.h"
#include "engine/sprite/sptdraw.h"
#include "engine/sprite/wsprite.h"

namespace {
void quiet(const char*, const char*, int, const char*, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gfx::set_assert_sink(quiet);
    if (size < 2) return 0;
    size_t side_n = size_t(data[0] | (data[1] << 8));
    const uint8_t* body = data + 2;
    size_t n = size - 2;
    if (side_n > n) side_n = n;
    const uint8_t* side = body + (n - side_n);
    n -= side_n;

    static uint16_t alt[7 * 256];
    for (int i = 0; i < 7 * 256; ++i) alt[i] = uint16_t(i * 40503u);
    sprite::WSpriteChar set;
    set.LoadMemory("f.zgp", body, n, side_n ? side : nullptr, side_n);
    gfx::WBitmap plain(64, 48);
    gfx::WAlphaBitmap plane;
    plane.Create(64, 48);
    plane.alpha()->alpha_plane = 1;
    for (int i = 0; i < set.frame_count() && i < 64; ++i) {
        sprite::WSprite* s = set.GetFrameSprite(i);
        s->HitTest(1, 1, false);
        delete s->ToAlphaBitmap();
        sprite::SpriteFrameData* f = s->frame();
        if (!f || !f->lines) continue;
        f->alt_palette = alt;
        f->opacity = 200;
        sprite::GetFurniturePolyEdges(*f);
        for (int style = 0; style <= 12; ++style) {
            const gfx::Blitter b = s->GetBlitter(style);
            if (!b) continue;
            for (const int pos : {-20, 0, 30}) {
                plain.bmp()->x = int(uint32_t(pos) + uint32_t(f->x));
                plain.bmp()->y = int(uint32_t(pos / 2) + uint32_t(f->y));
                b(plain.bmp(), f);
                plane.alpha()->x = int(uint32_t(pos) + uint32_t(f->x));
                plane.alpha()->y = f->y;
                b(plane.bmp(), f);
            }
        }
    }
    uint16_t levels[7 * 256];
    int id = 0;
    set.MakeLevelPalette(3, levels, &id);
    sprite::anim_pair pair;
    for (int k = 0; k < 3; ++k) set.Animate(pair, k);
    sprite::WSprite one;
    one.LoadMemory("f.zgp", body, n);
    if (one.frame() && one.frame()->lines) {
        plain.bmp()->x = 5;
        sprite::sprite_blitter(0)(plain.bmp(), one.frame());
    }
    return 0;
}
