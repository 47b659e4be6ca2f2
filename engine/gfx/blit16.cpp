#include "engine/gfx/blit16.h"

#include <algorithm>
#include <cstring>

namespace gfx {

// No clones under the sanitizers: their resolvers run before the runtime is up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define GFX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GFX_CLONES
#endif

namespace {

inline uint16_t* row16(uint16_t* base, int pitch, int y) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(base) + ptrdiff_t(y) * pitch);
}

// Bitmap blitters mark the whole covered rectangle opaque (32).
void cover_alpha(const BitmapData* d, const Clip& c, uint8_t value) {
    uint8_t* a = dest_alpha(d);
    if (!a) return;
    const int apitch = d->pitch / 2;
    for (int j = 0; j < c.h; ++j) std::memset(a + ptrdiff_t(c.dst_y + j) * apitch + c.dst_x, value, size_t(c.w));
}

}  // namespace

bool clip_rect(const BitmapData* dst, const ObjectData* src, Clip* out) {
    // 64-bit so that far-away positions cannot overflow.
    int64_t c = int64_t(dst->x) - src->x, r = int64_t(dst->y) - src->y;
    int64_t w = src->w, h = src->h, sx = 0, sy = 0;
    if (c < 0) {
        sx = -c;
        w += c;
        c = 0;
    }
    if (w <= 0) return false;
    if (r < 0) {
        sy = -r;
        h += r;
        r = 0;
    }
    if (h <= 0) return false;
    if (c + w > dst->w) w = dst->w - c;
    if (w <= 0) return false;
    if (r + h > dst->h) h = dst->h - r;
    if (h <= 0) return false;
    *out = Clip{int(c), int(r), int(sx), int(sy), int(w), int(h)};
    return true;
}

GFX_CLONES void fill_row16(uint16_t* d, int n, uint16_t c) {
    for (int i = 0; i < n; ++i) d[i] = c;
}

GFX_CLONES void key_row16(uint16_t* d, const uint16_t* s, int n) {
    for (int i = 0; i < n; ++i) {
        const uint16_t v = s[i];
        d[i] = v == kColorKey ? d[i] : v;
    }
}

GFX_CLONES void blend_row16(uint16_t* d, const uint16_t* s, int n, uint32_t k) {
    for (int i = 0; i < n; ++i) {
        const uint32_t x = pack565(s[i]), y = pack565(d[i]);
        const uint32_t p = (x + (((y - x) * k) >> 5)) & kPackMask;
        d[i] = uint16_t(p | (p >> 16));
    }
}

// Per-pixel coverage over a destination without alpha: a = 0 keeps d, 1..31
// gives Blend565(d, s, a + 1), 32 and above give s. Written as one blend with
// k = min(a + (a != 0), 32) so that the loop has no branch.
GFX_CLONES void alpha_row16(uint16_t* d, const uint16_t* s, const uint8_t* sa, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t a = sa[i];
        uint32_t k = a + (a != 0);
        k = k > 32 ? 32 : k;
        const uint32_t x = pack565(d[i]), y = pack565(s[i]);
        const uint32_t p = (x + (((y - x) * k) >> 5)) & kPackMask;
        d[i] = uint16_t(p | (p >> 16));
    }
}

// The same with the coverage first scaled by (opacity + 1) / 256.
GFX_CLONES void alpha_row16_scaled(uint16_t* d, const uint16_t* s, const uint8_t* sa, int n, uint32_t scale) {
    for (int i = 0; i < n; ++i) {
        uint32_t a = sa[i];
        a = ((a > 32 ? 32 : a) * scale) >> 8;
        uint32_t k = a + (a != 0);
        k = k > 32 ? 32 : k;
        const uint32_t x = pack565(d[i]), y = pack565(s[i]);
        const uint32_t p = (x + (((y - x) * k) >> 5)) & kPackMask;
        d[i] = uint16_t(p | (p >> 16));
    }
}

namespace {

// The bitmap styles: the source clipped onto the destination, row_op(d, s, w)
// over each covered row, and the covered rectangle marked opaque.
template <class RowOp>
int bitmap_blit(BitmapData* dst, const BitmapData* src, RowOp row_op) {
    Clip c;
    if (!clip_rect(dst, src, &c) || !src->pixels) return 0;
    for (int j = 0; j < c.h; ++j)
        row_op(row16(dst->pixels, dst->pitch, c.dst_y + j) + c.dst_x,
               row16(src->pixels, src->pitch, c.src_y + j) + c.src_x, c.w);
    cover_alpha(dst, c, 32);
    return 0;
}

}  // namespace

int _blit16_rq(BitmapData* dst, const void* srcv) {
    return bitmap_blit(dst, static_cast<const BitmapData*>(srcv),
                       [](uint16_t* d, const uint16_t* s, int n) { std::memcpy(d, s, size_t(n) * 2); });
}

int _trans_blit16(BitmapData* dst, const void* srcv) {
    const BitmapData* src = static_cast<const BitmapData*>(srcv);
    const uint32_t level = ((uint32_t(src->opacity) & 0xFF) + 1) >> 3;
    const uint32_t k = 32 - level;
    return bitmap_blit(dst, src, [k](uint16_t* d, const uint16_t* s, int n) { blend_row16(d, s, n, k); });
}

int _key_blit16(BitmapData* dst, const void* srcv) {
    return bitmap_blit(dst, static_cast<const BitmapData*>(srcv), key_row16);
}

namespace {

template <bool kOpacity>
int alpha_blit(BitmapData* dst, const AlphaData* src) {
    Clip c;
    if (!clip_rect(dst, src, &c) || !src->pixels || !src->channel) return 0;
    const uint32_t scale = (uint32_t(src->opacity) & 0xFF) + 1;
    if (kOpacity && scale < 8) return 0;  // every pixel scales to 0
    uint8_t* dalpha = dest_alpha(dst);
    const int spitch_a = src->pitch / 2, dpitch_a = dst->pitch / 2;
    for (int j = 0; j < c.h; ++j) {
        uint16_t* d = row16(dst->pixels, dst->pitch, c.dst_y + j) + c.dst_x;
        const uint16_t* s = row16(src->pixels, src->pitch, c.src_y + j) + c.src_x;
        const uint8_t* sa = src->channel + ptrdiff_t(c.src_y + j) * spitch_a + c.src_x;
        if (!dalpha) {
            if (kOpacity)
                alpha_row16_scaled(d, s, sa, c.w, scale);
            else
                alpha_row16(d, s, sa, c.w);
            continue;
        }
        uint8_t* da = dalpha + ptrdiff_t(c.dst_y + j) * dpitch_a + c.dst_x;
        for (int i = 0; i < c.w; ++i) {
            uint32_t a = sa[i];
            if (a == 0) continue;
            if (a > 32) a = 32;
            if (kOpacity) {
                a = (a * scale) >> 8;
                if (a == 0) continue;
            }
            if (a >= 32) {
                d[i] = s[i];
                da[i] = 255;
            } else {
                alpha_target_blend(int(a), da + i, d + i, s[i]);
            }
        }
    }
    return 0;
}

}  // namespace

int _alpha_blit16_rq(BitmapData* dst, const void* src) {
    return alpha_blit<false>(dst, static_cast<const AlphaData*>(src));
}

int _alpha_blit16_opacity(BitmapData* dst, const void* src) {
    return alpha_blit<true>(dst, static_cast<const AlphaData*>(src));
}

int Fill16(BitmapData* dst, uint16_t color) {
    if (!dst || !dst->pixels || dst->w <= 0 || dst->h <= 0) return 0;
    const bool bytewise = (color & 0xFF) == (color >> 8);
    for (int j = 0; j < dst->h; ++j) {
        uint16_t* d = row16(dst->pixels, dst->pitch, j);
        if (bytewise)
            std::memset(d, color & 0xFF, size_t(dst->w) * 2);
        else
            fill_row16(d, dst->w, color);
    }
    return 0;
}

int Fill16Blitter(BitmapData* dst, const void* color_as_pointer) {
    return Fill16(dst, uint16_t(reinterpret_cast<uintptr_t>(color_as_pointer)));
}

}  // namespace gfx
