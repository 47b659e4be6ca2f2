// The sprite blitters. One template walks the visible rows of a frame once;
// each style picks its palette, its pixel arithmetic and whether repeat lines
// and side pixels are drawn.
#include "engine/sprite/sptdraw.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// Opaque run kernels. Four pixels go out in one 64-bit store; a run of four
// or more ends with a store that overlaps the previous one, which rewrites
// the same colours and saves a tail loop.
inline void store4(uint16_t* d, uint64_t v) { std::memcpy(d, &v, sizeof v); }
inline uint64_t pack4(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    return uint64_t(a) | uint64_t(b) << 16 | uint64_t(c) << 32 | uint64_t(d) << 48;
}

inline void fill_run(uint16_t* __restrict d, int n, uint16_t col) {
    if (n < 4) {
        for (int c = 0; c < n; ++c) d[c] = col;
        return;
    }
    const uint64_t v = uint64_t(col) * 0x0001000100010001ull;
    for (int c = 0; c + 4 <= n; c += 4) store4(d + c, v);
    store4(d + n - 4, v);
}

inline void copy_run(uint16_t* __restrict d, const uint8_t* __restrict idx, int n, const uint16_t* __restrict bp) {
    if (n < 4) {
        for (int c = 0; c < n; ++c) d[c] = bp[idx[c]];
        return;
    }
    int c = 0;
    for (; c + 8 <= n; c += 8) {
        const uint64_t v0 = pack4(bp[idx[c]], bp[idx[c + 1]], bp[idx[c + 2]], bp[idx[c + 3]]);
        const uint64_t v1 = pack4(bp[idx[c + 4]], bp[idx[c + 5]], bp[idx[c + 6]], bp[idx[c + 7]]);
        store4(d + c, v0);
        store4(d + c + 4, v1);
    }
    if (c + 4 <= n) {
        store4(d + c, pack4(bp[idx[c]], bp[idx[c + 1]], bp[idx[c + 2]], bp[idx[c + 3]]));
        c += 4;
    }
    if (c < n) {
        c = n - 4;
        store4(d + c, pack4(bp[idx[c]], bp[idx[c + 1]], bp[idx[c + 2]], bp[idx[c + 3]]));
    }
}

// blend32(a) of one colour over n destination pixels. Blended runs are short
// (outlines), and the baseline's emulated 32-bit vector multiply loses to
// plain scalar code there.
#if defined(__GNUC__) && !defined(__clang__)
#define SPRITE_SCALAR __attribute__((optimize("no-tree-vectorize")))
#else
#define SPRITE_SCALAR
#endif
SPRITE_SCALAR inline void blend32_run(uint16_t* __restrict d, int n, uint16_t col, int a) {
#pragma GCC unroll 2
    for (int c = 0; c < n; ++c) d[c] = blend32(d[c], col, a);
}

// mix(k) of one colour over n destination pixels.
inline void mix_run(uint16_t* __restrict d, int n, uint16_t col, int k) {
    for (int c = 0; c < n; ++c) d[c] = gfx::mix565(d[c], col, k);
}

// One coded row onto row[i0, i1). kWhole: no column is clipped on the left
// (i0 == 0), so runs start where they are coded.
template <Mode M, bool kAlphaCanvas, bool kWhole>
inline void draw_row(uint16_t* __restrict row, uint8_t* arow, const uint8_t* __restrict p,
                     const uint16_t* __restrict pal, int i0, int i1, int k) {
    constexpr bool kOpaque = M == kSpan || M == kPlain;
    constexpr int kFixed = M == kTrans12 ? 12 : 0;
    if constexpr (M == kTrans12) k = kFixed;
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
        const int s = kWhole ? x : std::max(x, i0);
        const int e = std::min(x + n, i1);  // a last run may reach past the frame
        if (kind == kOpLiteral) {
            const uint16_t* bp = pal + 256 * p[0];
            const uint8_t* idx = p + 1 - x;  // idx[c] is the index of pixel c
            if constexpr (kOpaque && !kAlphaCanvas) {
                if (s < e) copy_run(row + s, idx + s, e - s, bp);
            } else {
                for (int c = s; c < e; ++c) {
                    const uint16_t col = bp[idx[c]];
                    if constexpr (!kOpaque) {
                        row[c] = gfx::mix565(row[c], col, k);
                    } else {
                        row[c] = col;
                        arow[c] = 255;
                    }
                }
            }
            p += 1 + n;
        } else if (kind == kOpSolid) {
            const uint16_t col = pal[256 * p[0] + p[1]];
            if (s < e) {
                if constexpr (!kOpaque) {
                    mix_run(row + s, e - s, col, k);
                } else {
                    fill_run(row + s, e - s, col);
                    if constexpr (kAlphaCanvas) std::memset(arow + s, 255, size_t(e - s));
                }
            }
            p += 2;
        } else {
            const int a = p[0] & 31;
            const uint16_t col = pal[256 * (p[0] >> 5) + p[1]];
            if constexpr (kAlphaCanvas) {
                for (int c = s; c < e; ++c) gfx::alpha_target_blend(a, arow + c, row + c, col);
            } else if constexpr (M == kSpan) {
                if (s < e) blend32_run(row + s, e - s, col, a);
            } else if constexpr (M == kPlain) {
                if (s < e) mix_run(row + s, e - s, col, a);
            } else {
                if (s < e) mix_run(row + s, e - s, col, std::min(a, k));
            }
            p += 2;
        }
        x += n;
    }
}

// Blended and translucent pixels read the destination, and every run needs
// its cache lines: asking for the lines a few rows ahead keeps a figure's
// outline from waiting on memory at each row.
constexpr int kPrefetchRows = 3;
inline void prefetch_span(const uint16_t* row, int i0, int i1) {
    const char* p = reinterpret_cast<const char*>(row + i0);
    const char* e = reinterpret_cast<const char*>(row + i1);
    for (; p < e; p += 64) __builtin_prefetch(p, 1);
    __builtin_prefetch(e - 1, 1);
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
    const bool whole = sp.i0 == 0;
    for (int j = sp.j0; j < sp.j1; ++j) {
        const uint8_t* line = f->lines[j];
        if (is_repeat_line(line)) {
            if constexpr (!kRepeat) continue;
            line = f->lines[j - 1];
        }
        uint16_t* row = dst_row(dst, sp.dy + j) + sp.dx;
        if (j + kPrefetchRows < sp.j1) prefetch_span(dst_row(dst, sp.dy + j + kPrefetchRows) + sp.dx, sp.i0, sp.i1);
        if (plane) {
            uint8_t* arow = plane + ptrdiff_t(sp.dy + j) * apitch + sp.dx;
            draw_row<M, true, false>(row, arow, line, pal, sp.i0, sp.i1, k);
        } else if (whole) {
            draw_row<M, false, true>(row, nullptr, line, pal, 0, sp.i1, k);
        } else {
            draw_row<M, false, false>(row, nullptr, line, pal, sp.i0, sp.i1, k);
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
