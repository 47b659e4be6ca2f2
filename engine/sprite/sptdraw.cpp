// The sprite blitters. One template walks the visible rows of a frame once;
// each style picks its palette, its pixel arithmetic and whether repeat lines
// and side pixels are drawn.
#include "engine/sprite/sptdraw.h"

#include <algorithm>
#include <cstdint>

#include "engine/gfx/blit16.h"
#include "engine/sprite/gxmask.h"
#include "engine/sprite/wsprite.h"

namespace sprite {

namespace {

using gfx::BitmapData;

enum Mode {
    kSpan,     // solid and literal copied, blended blend32(a); alpha-canvas variant
    kPlain,    // solid and literal copied, blended mix(a)
    kTrans12,  // mix(12), blended mix(min(a, 12))
    kTransK,   // mix(k) with k from the frame's opacity
};

// blend32(a): the source moved towards the destination by (31 - a)/32.
inline uint16_t blend32(uint16_t d, uint16_t s, int a) { return gfx::Blend565(s, d, uint32_t(31 - a)); }

inline uint16_t* dst_row(const BitmapData* d, int y) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(d->pixels) + ptrdiff_t(y) * d->pitch);
}

struct Span {
    int i0, i1, j0, j1;  // visible frame columns and rows
    int dx, dy;          // destination of frame pixel (0, 0)
};

// Clips frame rows [r0, r1) of f against the destination.
bool clip_frame(const BitmapData* dst, const SpriteFrameData* f, int r0, int r1, Span* s) {
    const int64_t dx = int64_t(dst->x) - f->x, dy = int64_t(dst->y) - f->y;
    if (dx >= dst->w || dx + f->w < 0 || dy >= dst->h || dy + f->h < 0) return false;
    s->i0 = int(std::max<int64_t>(0, -dx));
    s->i1 = int(std::min<int64_t>(f->w, dst->w - dx));
    s->j0 = int(std::max<int64_t>(r0, -dy));
    s->j1 = int(std::min<int64_t>(r1, dst->h - dy));
    s->dx = int(dx);
    s->dy = int(dy);
    return s->i0 < s->i1 && s->j0 < s->j1;
}

template <Mode M, bool kAlphaCanvas>
inline void draw_row(uint16_t* row, uint8_t* arow, const uint8_t* p, const uint16_t* pal, int i0, int i1, int k) {
    int x = 0;
    while (x < i1) {
        const uint8_t op = *p++;
        if (op == 0) return;
        const int n = op >> 2;
        const int kind = op & 3;
        if (kind == kOpSkip) {
            x += n;
            continue;
        }
        const int s = std::max(x, i0), e = std::min(x + n, i1);
        if (kind == kOpLiteral) {
            const uint16_t* bp = pal + 256 * p[0];
            const uint8_t* idx = p + 1 - x;  // idx[c] is the index of pixel c
            for (int c = s; c < e; ++c) {
                const uint16_t col = bp[idx[c]];
                if constexpr (M == kTrans12 || M == kTransK) {
                    row[c] = gfx::mix565(row[c], col, M == kTrans12 ? 12 : k);
                } else {
                    row[c] = col;
                    if constexpr (kAlphaCanvas) arow[c] = 255;
                }
            }
            p += 1 + n;
        } else if (kind == kOpSolid) {
            const uint16_t col = pal[256 * p[0] + p[1]];
            if (s < e) {
                if constexpr (M == kTrans12 || M == kTransK) {
                    const int kk = M == kTrans12 ? 12 : k;
                    for (int c = s; c < e; ++c) row[c] = gfx::mix565(row[c], col, kk);
                } else {
                    gfx::fill_row16(row + s, e - s, col);
                    if constexpr (kAlphaCanvas) std::fill(arow + s, arow + e, uint8_t(255));
                }
            }
            p += 2;
        } else {
            const int a = p[0] & 31;
            const uint16_t col = pal[256 * (p[0] >> 5) + p[1]];
            for (int c = s; c < e; ++c) {
                if constexpr (kAlphaCanvas) {
                    gfx::alpha_target_blend(a, arow + c, row + c, col);
                } else if constexpr (M == kSpan) {
                    row[c] = blend32(row[c], col, a);
                } else if constexpr (M == kPlain) {
                    row[c] = gfx::mix565(row[c], col, a);
                } else {
                    row[c] = gfx::mix565(row[c], col, std::min(a, M == kTrans12 ? 12 : k));
                }
            }
            p += 2;
        }
        x += n;
    }
}

template <Mode M, bool kAlt, bool kRepeat, bool kSide>
int blit_rows(BitmapData* dst, const SpriteFrameData* f, int r0, int r1) {
    if (!f->lines || !dst->pixels) return 0;
    const uint16_t* pal = kAlt ? f->alt_palette : f->palette;
    if (!pal) return 0;
    Span sp;
    if (!clip_frame(dst, f, r0, r1, &sp)) return 0;
    const int k = (f->opacity & 255) >> 3;
    uint8_t* plane = M == kSpan ? gfx::dest_alpha(dst) : nullptr;
    const int apitch = dst->pitch / 2;
    for (int j = sp.j0; j < sp.j1; ++j) {
        const uint8_t* line = f->lines[j];
        if (is_repeat_line(line)) {
            if constexpr (!kRepeat) continue;
            line = f->lines[j - 1];
        }
        uint16_t* row = dst_row(dst, sp.dy + j) + sp.dx;
        if (plane) {
            uint8_t* arow = plane + ptrdiff_t(sp.dy + j) * apitch + sp.dx;
            draw_row<M, true>(row, arow, line, pal, sp.i0, sp.i1, k);
        } else {
            draw_row<M, false>(row, nullptr, line, pal, sp.i0, sp.i1, k);
        }
    }
    if constexpr (kSide) {
        if (plane) return 0;
        for (int i = 0; i < f->side_count; ++i) {
            const SideRecord& r = f->side[i];
            const int64_t X = int64_t(sp.dx) + r.x, Y = int64_t(sp.dy) + r.y;
            if (X < 0 || Y < 0 || X >= dst->w || Y >= dst->h) continue;
            const uint16_t c1 = pal[256 * (r.bank1_weight & 7) + r.index1];
            const uint16_t c2 = pal[256 * (r.bank2 & 7) + r.index2];
            dst_row(dst, int(Y))[X] = side_pixel_color(c1, c2, r.bank1_weight >> 3);
        }
    }
    return 0;
}

inline const SpriteFrameData* rec(const void* src) { return static_cast<const SpriteFrameData*>(src); }

template <Mode M, bool kAlt, bool kRepeat, bool kSide, int kTag = 0>
int blit_all(BitmapData* dst, const void* src) {
    return blit_rows<M, kAlt, kRepeat, kSide>(dst, rec(src), 0, rec(src)->h);
}

}  // namespace

int _sprite_blit_c(BitmapData* d, const void* s) { return blit_all<kPlain, false, true, false, 1>(d, s); }
int _sprite_blit_alternate_c(BitmapData* d, const void* s) { return blit_all<kPlain, false, true, false, 2>(d, s); }
int _sprite_palette_c(BitmapData* d, const void* s) { return blit_all<kPlain, true, true, false>(d, s); }
int _sprite_blit_rq_c(BitmapData* d, const void* s) { return blit_all<kSpan, false, true, false>(d, s); }
int _sprite_palette_rq_c(BitmapData* d, const void* s) { return blit_all<kSpan, true, true, false>(d, s); }
int _sprite_palette_ex_wz_c(BitmapData* d, const void* s) { return blit_all<kSpan, true, true, true>(d, s); }
int _sprite_trans_c(BitmapData* d, const void* s) { return blit_all<kTrans12, false, false, false>(d, s); }
int _sprite_user_trans_c(BitmapData* d, const void* s) { return blit_all<kTransK, false, false, false>(d, s); }
int _sprite_palette_trans96_c(BitmapData* d, const void* s) { return blit_all<kTrans12, true, false, false>(d, s); }
int _sprite_palette_trans_c(BitmapData* d, const void* s) { return blit_all<kTransK, true, true, false>(d, s); }

int _sprite_blit_upper_c(BitmapData* d, const void* s) {
    return blit_rows<kPlain, false, true, false>(d, rec(s), 0, rec(s)->h / 2);
}
int _sprite_blit_lower_c(BitmapData* d, const void* s) {
    return blit_rows<kPlain, false, true, false>(d, rec(s), rec(s)->h / 2, rec(s)->h);
}

gfx::Blitter sprite_blitter(int style) {
    switch (style) {
        case 0:
        case 1:
        case 4:
            return _sprite_blit_rq_c;
        case 3:
            return _sprite_trans_c;
        case 5:
            return _sprite_palette_rq_c;
        case 6:
            return _sprite_user_trans_c;
        case 8:
            return _sprite_palette_trans96_c;
        case 9:
            return _sprite_palette_trans_c;
        case 10:
            return _sprite_blit_upper_c;
        case 11:
            return _sprite_blit_lower_c;
        case 12:
            return _sprite_palette_ex_wz_c;
        default:
            return nullptr;
    }
}

void regist_sprite_blitters(BlitterNameSink add) {
    add(_sprite_blit_c, "_sprite_blit_c");
    add(_sprite_blit_rq_c, "_sprite_blit_rq_c");
    add(_sprite_blit_alternate_c, "_sprite_blit_alternate_c");
    add(_sprite_trans_c, "_sprite_trans_c");
    add(_sprite_palette_c, "_sprite_palette_c");
    add(_sprite_palette_rq_c, "_sprite_palette_rq_c");
    add(_sprite_palette_ex_wz_c, "_sprite_palette_ex_wz_c");
    add(_sprite_user_trans_c, "_sprite_user_trans_c");
    add(_sprite_palette_trans96_c, "_sprite_palette_trans96_c");
    add(_sprite_palette_trans_c, "_sprite_palette_trans_c");
    add(_draw_mask_rq, "_draw_mask_rq");
}

}  // namespace sprite
