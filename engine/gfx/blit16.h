#pragma once
// RGB565 blitters: each draws one source record onto a destination bitmap
// record at (destination x - source x, destination y - source y), clipped.
#include <cstdint>

#include "engine/gfx/gxdefs.h"

namespace gfx {

// floor(n / e) for 0 <= n <= 63 * e and 32 <= e < 2^14 without an integer
// division: (n + 0.5) / e keeps at least 0.5 / e from the next integer and
// both roundings of the float form together are far below that, so the
// truncated product is exact.
inline int div_by_weight(int n, float inv) { return int((float(n) + 0.5f) * inv); }

// Source coverage a (0..32) over a destination that keeps its own alpha b.
inline void alpha_target_blend(int a, uint8_t* dst_alpha, uint16_t* dst, uint16_t src) {
    if (a >= 31) {
        *dst = src;
        *dst_alpha = 31;
        return;
    }
    if (a == 0) return;
    const int b = *dst_alpha;
    const int k = 32 - a;
    const int e = 1024 - (32 - b) * k;
    const int d = *dst;
    const int s = src;
    const int wd = b * k, ws = a * 32;
    // e is the sum of both weights (32a + bk), so it is never below 32 and
    // every channel stays a weighted mean within its range.
    const float inv = 1.0f / float(e);
    const int r = div_by_weight((d >> 11) * wd + (s >> 11) * ws, inv);
    const int g = div_by_weight(((d >> 5) & 63) * wd + ((s >> 5) & 63) * ws, inv);
    const int bl = div_by_weight((d & 31) * wd + (s & 31) * ws, inv);
    *dst = uint16_t((r << 11) | (g << 5) | bl);
    *dst_alpha = uint8_t(e >> 5);
}

// The sprite blitters' blend: each channel d + trunc((s - d) * k / 32), with
// the quotient truncated toward zero (unlike Blend565, which floors).
inline uint16_t mix565(uint16_t d, uint16_t s, int k) {
    const int dr = d >> 11, dg = (d >> 5) & 63, db = d & 31;
    const int sr = s >> 11, sg = (s >> 5) & 63, sb = s & 31;
    const int r = dr + (sr - dr) * k / 32, g = dg + (sg - dg) * k / 32, b = db + (sb - db) * k / 32;
    return uint16_t((r << 11) | (g << 5) | b);
}

inline void blend16_src(uint16_t* dst, uint16_t src, int level) { *dst = Blend565(*dst, src, uint32_t(level + 1)); }

// The clipped placement of a w x h source on a destination.
struct Clip {
    int dst_x, dst_y;  // first destination pixel
    int src_x, src_y;  // first source pixel
    int w, h;          // clipped size, both > 0 when visible
};
// False when nothing is visible.
bool clip_rect(const BitmapData* dst, const ObjectData* src, Clip* out);

// Bitmap styles.
int _blit16_rq(BitmapData* dst, const void* src);
int _trans_blit16(BitmapData* dst, const void* src);
int _key_blit16(BitmapData* dst, const void* src);
// Alpha bitmap styles.
int _alpha_blit16_rq(BitmapData* dst, const void* src);
int _alpha_blit16_opacity(BitmapData* dst, const void* src);
// Canvas clear: the "source" is the colour itself.
int Fill16(BitmapData* dst, uint16_t color);
int Fill16Blitter(BitmapData* dst, const void* color_as_pointer);

// Row kernels, shared with the sprite blitters and benchmarks.
void fill_row16(uint16_t* d, int n, uint16_t c);
void key_row16(uint16_t* d, const uint16_t* s, int n);
void blend_row16(uint16_t* d, const uint16_t* s, int n, uint32_t k);  // d = Blend565(s, d, k)
void alpha_row16(uint16_t* d, const uint16_t* s, const uint8_t* sa, int n);
void alpha_row16_scaled(uint16_t* d, const uint16_t* s, const uint8_t* sa, int n, uint32_t scale);
void alpha_target_row16(uint16_t* d, uint8_t* da, const uint16_t* s, const uint8_t* sa, int n, uint32_t scale);
// The instruction-set variants alpha_target_row16 picks from (same bytes);
// call the AVX2 one only where the processor has AVX2.
#if defined(__x86_64__)
void alpha_target_row16_sse2(uint16_t* d, uint8_t* da, const uint16_t* s, const uint8_t* sa, int n, uint32_t scale);
#if defined(__GNUC__)
void alpha_target_row16_avx2(uint16_t* d, uint8_t* da, const uint16_t* s, const uint8_t* sa, int n, uint32_t scale);
#endif
#endif

}  // namespace gfx
