// The sprite blitters. One template walks the visible rows of a frame once;
// each style picks its palette, its pixel arithmetic and whether repeat lines
// and side pixels are drawn.
#include "engine/sprite/sptdraw.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// blend32(a): the source moved towards the destination by (31 - a)/32, that
// is Blend565(s, d, 31 - a) (blend32_run below).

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

#if defined(__SSE2__)
// Lanes below n set: the pixels of a last, partial chunk of eight.
inline __m128i first_lanes(int n) {
    return _mm_cmpgt_epi16(_mm_set1_epi16(short(n)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
}
inline __m128i select16(__m128i m, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}
#endif

// Opaque run kernels. Four pixels go out in one 64-bit store; a run of four
// or more ends with a store that overlaps the previous one, which rewrites
// the same colours and saves a tail loop.
inline void store4(uint16_t* d, uint64_t v) { std::memcpy(d, &v, sizeof v); }
inline uint64_t pack4(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    return uint64_t(a) | uint64_t(b) << 16 | uint64_t(c) << 32 | uint64_t(d) << 48;
}

// Short runs take a fixed set of overlapping stores, so the run length picks
// a branch but no loop; with room (pixels that may be rewritten from d on, up
// to the clip's right edge) for eight, a run of up to eight is one masked
// store of eight.
inline void fill_run(uint16_t* __restrict d, int n, uint16_t col, int room) {
#if defined(__SSE2__)
    const __m128i w = _mm_set1_epi16(short(col));
    if (n <= 8 && room >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), select16(first_lanes(n), w, v));
        return;
    }
#else
    (void)room;
#endif
    if (n < 4) {
        d[0] = col;
        d[n >> 1] = col;
        d[n - 1] = col;
        return;
    }
    const uint64_t v = uint64_t(col) * 0x0001000100010001ull;
    if (n < 8) {
        store4(d, v);
        store4(d + n - 4, v);
        return;
    }
#if defined(__SSE2__)
    for (int c = 0; c + 8 < n; c += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), w);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 8), w);
#else
    for (int c = 0; c + 4 <= n; c += 4) store4(d + c, v);
    store4(d + n - 4, v);
#endif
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

// blend32(a) of one colour over n destination pixels: per pixel the packed
// form of Blend565(col, d, 31 - a). Four or eight pixels go through SSE2 at
// once; the 32-bit lane product (difference * k, modulo 2^32, wrap-around
// included) is built from the 16-bit low and high products, which SSE2 has.
#if defined(__SSE2__)
struct Blend4 {
    __m128i x, k, mask;
    Blend4(uint16_t col, uint32_t kk)
        : x(_mm_set1_epi32(int(gfx::pack565(col)))),
          k(_mm_set1_epi16(short(kk))),
          mask(_mm_set1_epi32(int(gfx::kPackMask))) {}
    // Four pixels as 32-bit lanes in, folded 16-bit results in the low halves out.
    __m128i lanes(__m128i d32) const {
        const __m128i y = _mm_and_si128(_mm_or_si128(d32, _mm_slli_epi32(d32, 16)), mask);
        const __m128i diff = _mm_sub_epi32(y, x);
        const __m128i prod = _mm_add_epi32(_mm_mullo_epi16(diff, k), _mm_slli_epi32(_mm_mulhi_epu16(diff, k), 16));
        const __m128i r = _mm_and_si128(_mm_add_epi32(x, _mm_srli_epi32(prod, 5)), mask);
        const __m128i f = _mm_or_si128(r, _mm_srli_epi32(r, 16));
        return _mm_srai_epi32(_mm_slli_epi32(f, 16), 16);  // sign-extended: packs keeps every value
    }
};
#endif

// room: pixels that may be read and rewritten from d on (up to the clip's
// right edge). When the run's last chunk of eight fits in it, that chunk is
// blended whole and only its first lanes are kept, so a rim run takes no
// branch on its length.
inline void blend32_run(uint16_t* __restrict d, int n, uint16_t col, int a, int room) {
    const uint32_t k = uint32_t(31 - a);
    int c = 0;
#if defined(__SSE2__)
    const Blend4 b(col, k);
    const __m128i zero = _mm_setzero_si128();
    const auto blend8 = [&](__m128i v) {
        return _mm_packs_epi32(b.lanes(_mm_unpacklo_epi16(v, zero)), b.lanes(_mm_unpackhi_epi16(v, zero)));
    };
    for (; c + 8 <= n; c += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), blend8(v));
    }
    if (c == n) return;
    if (c + 8 <= room) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), select16(first_lanes(n - c), blend8(v), v));
        return;
    }
    if (c + 4 <= n) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + c));
        const __m128i lo = b.lanes(_mm_unpacklo_epi16(v, zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + c), _mm_packs_epi32(lo, lo));
        c += 4;
    }
#else
    (void)room;
#endif
    const uint32_t x = gfx::pack565(col);
    for (; c < n; ++c) {
        const uint32_t y = gfx::pack565(d[c]);
        d[c] = gfx::fold565((x + (((y - x) * k) >> 5)) & gfx::kPackMask);
    }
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
                    fill_run(row + s, e - s, col, i1 - s);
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
                if (s < e) blend32_run(row + s, e - s, col, a, i1 - s);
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
