#include "engine/gfx/blit16.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// A chunk of pixels all of key is skipped (no destination read or write), a
// chunk without key is copied, only a mixed chunk merges. Game pictures have
// key and colour in long runs, so most chunks are one or the other.
namespace {

inline void key_tail(uint16_t* d, const uint16_t* s, int i, int n) {
    for (; i < n; ++i) {
        const uint16_t v = s[i];
        d[i] = v == kColorKey ? d[i] : v;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void key_row16_avx2(uint16_t* d, const uint16_t* s, int n) {
    const __m256i key = _mm256_set1_epi16(short(kColorKey));
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16));
        const __m256i m0 = _mm256_cmpeq_epi16(s0, key), m1 = _mm256_cmpeq_epi16(s1, key);
        const __m256i both_key = _mm256_and_si256(m0, m1), any_key = _mm256_or_si256(m0, m1);
        if (_mm256_movemask_epi8(both_key) == -1) continue;
        __m256i* dp = reinterpret_cast<__m256i*>(d + i);
        if (_mm256_testz_si256(any_key, any_key)) {
            _mm256_storeu_si256(dp, s0);
            _mm256_storeu_si256(dp + 1, s1);
            continue;
        }
        _mm256_storeu_si256(dp, _mm256_blendv_epi8(s0, _mm256_loadu_si256(dp), m0));
        _mm256_storeu_si256(dp + 1, _mm256_blendv_epi8(s1, _mm256_loadu_si256(dp + 1), m1));
    }
    for (; i + 16 <= n; i += 16) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i m = _mm256_cmpeq_epi16(sv, key);
        const unsigned bits = unsigned(_mm256_movemask_epi8(m));
        if (bits == 0xFFFFFFFFu) continue;
        __m256i* dp = reinterpret_cast<__m256i*>(d + i);
        if (bits == 0) {
            _mm256_storeu_si256(dp, sv);
            continue;
        }
        _mm256_storeu_si256(dp, _mm256_blendv_epi8(sv, _mm256_loadu_si256(dp), m));
    }
    key_tail(d, s, i, n);
}
#endif

#if defined(__SSE2__)
void key_row16_sse2(uint16_t* d, const uint16_t* s, int n) {
    const __m128i key = _mm_set1_epi16(short(kColorKey));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i m = _mm_cmpeq_epi16(sv, key);
        const int bits = _mm_movemask_epi8(m);
        if (bits == 0xFFFF) continue;
        __m128i* dp = reinterpret_cast<__m128i*>(d + i);
        if (bits == 0) {
            _mm_storeu_si128(dp, sv);
            continue;
        }
        _mm_storeu_si128(dp, _mm_or_si128(_mm_and_si128(m, _mm_loadu_si128(dp)), _mm_andnot_si128(m, sv)));
    }
    key_tail(d, s, i, n);
}
#endif

}  // namespace

void key_row16(uint16_t* d, const uint16_t* s, int n) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return key_row16_avx2(d, s, n);
#endif
#if defined(__SSE2__)
    key_row16_sse2(d, s, n);
#else
    key_tail(d, s, 0, n);
#endif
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

// Per-pixel coverage over a destination with its own alpha plane, each
// pixel as alpha_target_blend gives it after the coverage is cut to 32 and
// scaled by scale / 256 (256: as it is); a coverage of 32 writes the source
// and marks the pixel 255. Every pixel takes the same steps and the result is
// picked at the end, so coverage that changes from pixel to pixel costs no
// mispredicted branch.
GFX_CLONES void alpha_target_row16(uint16_t* d, uint8_t* da, const uint16_t* s, const uint8_t* sa, int n,
                                   uint32_t scale) {
    for (int i = 0; i < n; ++i) {
        uint32_t a = sa[i];
        a = ((a > 32 ? 32 : a) * scale) >> 8;
        const int ac = a < 1 ? 1 : a > 30 ? 30 : int(a);
        const int b = da[i];
        const int k = 32 - ac;
        const int e = 1024 - (32 - b) * k;
        const int dv = d[i], sv = s[i];
        const int wd = b * k, ws = ac * 32;
        const float inv = 1.0f / float(e);
        const int r = div_by_weight((dv >> 11) * wd + (sv >> 11) * ws, inv);
        const int g = div_by_weight(((dv >> 5) & 63) * wd + ((sv >> 5) & 63) * ws, inv);
        const int bl = div_by_weight((dv & 31) * wd + (sv & 31) * ws, inv);
        const uint32_t mixed = uint32_t((r << 11) | (g << 5) | bl);
        // Masks in place of branches: keep (coverage 0), full (31 and above).
        const uint32_t keep = 0u - uint32_t(a == 0), full = 0u - uint32_t(a >= 31);
        const uint32_t full_alpha = 31u + (224u & (0u - uint32_t(a >= 32)));
        d[i] = uint16_t((uint32_t(dv) & keep) | (~keep & ((uint32_t(sv) & full) | (mixed & ~full))));
        da[i] = uint8_t((uint32_t(b) & keep) | (~keep & ((full_alpha & full) | (uint32_t(e >> 5) & ~full))));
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
        alpha_target_row16(d, da, s, sa, c.w, kOpacity ? scale : 256);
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
