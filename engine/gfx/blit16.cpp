/*
 * Draws clipped rectangles of 16-bit 5-6-5 pixels: plain copies, colour-keyed copies, constant and
 * per-pixel blends, and fills. A blitter clips the source against the destination, then hands each
 * covered row to a row function, which for the keyed and alpha-plane rows picks AVX2, SSE2 or
 * plain code. The vector versions finish the pixels left over with the same scalar tail, so both
 * must give identical bytes. Where the destination has an alpha plane, the blitters update it
 * along with the colours. They return 0 whether or not anything was drawn.
 */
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

// The pitch counts bytes, hence the step through a byte pointer; the product is taken in ptrdiff_t
// so that it does not overflow an int.
inline uint16_t* row16(uint16_t* base, int pitch, int y) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(base) + ptrdiff_t(y) * pitch);
}

// Bitmap blitters mark the whole covered rectangle opaque (32).
void cover_alpha(const BitmapData* d, const Clip& c, uint8_t value) {
    uint8_t* a = dest_alpha(d);
    if (!a) return;
    // The alpha plane holds one byte for each two-byte pixel, so its rows are half as long: a
    // pitch of 1280 bytes gives 640.
    const int apitch = d->pitch / 2;
    for (int j = 0; j < c.h; ++j) std::memset(a + ptrdiff_t(c.dst_y + j) * apitch + c.dst_x, value, size_t(c.w));
}

}  // namespace

// Places the source at the destination's position minus the source's own offset and cuts it to the
// surface. With dst->x 5, src->x 8, a source 20 wide and a surface 10 wide, the column is -3:
// three source columns are skipped, 17 remain, and the right edge cuts them to 10. When nothing is
// left it answers false and does not write out.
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
    // A source wholly beyond the right edge shows up only here: column 12 on a surface 10 wide
    // gives a width of -2.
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

// Handles the pixels from i on, where a vector loop stopped, or the whole row with i = 0. A key
// pixel writes the destination's own value back.
inline void key_tail(uint16_t* d, const uint16_t* s, int i, int n) {
    for (; i < n; ++i) {
        const uint16_t v = s[i];
        d[i] = v == kColorKey ? d[i] : v;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Must be called only after the processor check in key_row16. A row of 50 pixels takes one step of
// 32, one of 16 and two pixels in the tail. Loads and stores are unaligned because clipping can
// start a row at any pixel.
__attribute__((target("avx2"))) void key_row16_avx2(uint16_t* d, const uint16_t* s, int n) {
    const __m256i key = _mm256_set1_epi16(short(kColorKey));
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 16));
        // Each 16-bit lane becomes all ones where the source is the key and zero elsewhere.
        const __m256i m0 = _mm256_cmpeq_epi16(s0, key), m1 = _mm256_cmpeq_epi16(s1, key);
        const __m256i both_key = _mm256_and_si256(m0, m1), any_key = _mm256_or_si256(m0, m1);
        // -1 means that all 32 byte signs are set, so all 32 pixels are key and the destination is
        // not touched.
        if (_mm256_movemask_epi8(both_key) == -1) continue;
        __m256i* dp = reinterpret_cast<__m256i*>(d + i);
        // testz answers 1 when no bit is set, that is when neither half holds a key pixel.
        if (_mm256_testz_si256(any_key, any_key)) {
            _mm256_storeu_si256(dp, s0);
            _mm256_storeu_si256(dp + 1, s1);
            continue;
        }
        // blendv takes its second operand where the mask is set, so key pixels keep the
        // destination.
        _mm256_storeu_si256(dp, _mm256_blendv_epi8(s0, _mm256_loadu_si256(dp), m0));
        _mm256_storeu_si256(dp + 1, _mm256_blendv_epi8(s1, _mm256_loadu_si256(dp + 1), m1));
    }
    for (; i + 16 <= n; i += 16) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i m = _mm256_cmpeq_epi16(sv, key);
        const unsigned bits = unsigned(_mm256_movemask_epi8(m));
        // The mask has two bits per pixel, so 16 key pixels give 32 set bits.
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
        // SSE2 has no blend instruction; the mask selects the destination at key pixels, and its
        // complement selects the source elsewhere.
        _mm_storeu_si128(dp, _mm_or_si128(_mm_and_si128(m, _mm_loadu_si128(dp)), _mm_andnot_si128(m, sv)));
    }
    key_tail(d, s, i, n);
}
#endif

}  // namespace

void key_row16(uint16_t* d, const uint16_t* s, int n) {
#if defined(__x86_64__) && defined(__GNUC__)
    // The processor is asked once, on the first call, and the answer is kept for later rows.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return key_row16_avx2(d, s, n);
#endif
#if defined(__SSE2__)
    key_row16_sse2(d, s, n);
#else
    key_tail(d, s, 0, n);
#endif
}

// k is the destination's share in 32nds: 0 gives the source and 32 leaves the destination as it
// is.
GFX_CLONES void blend_row16(uint16_t* d, const uint16_t* s, int n, uint32_t k) {
    for (int i = 0; i < n; ++i) {
        const uint32_t x = pack565(s[i]), y = pack565(d[i]);
        // One multiplication blends all three channels, because the packed form leaves room
        // between them; the mask drops the bits that spill over. A channel of 10 in x and 20 in y
        // with k = 16 gives 10 + (160 >> 5) = 15.
        const uint32_t p = (x + (((y - x) * k) >> 5)) & kPackMask;
        // Folding the upper half onto the lower brings the separated channels back into one 16-bit
        // pixel.
        d[i] = uint16_t(p | (p >> 16));
    }
}

// Per-pixel coverage over a destination without alpha: a = 0 keeps d, 1..31
// gives Blend565(d, s, a + 1), 32 and above give s. Written as one blend with
// k = min(a + (a != 0), 32) so that the loop has no branch.
GFX_CLONES void alpha_row16(uint16_t* d, const uint16_t* s, const uint8_t* sa, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t a = sa[i];
        // Coverage 31 becomes 32, the full source, while 0 stays 0; 15 becomes 16, an even mix.
        uint32_t k = a + (a != 0);
        k = k > 32 ? 32 : k;
        // The roles are swapped against blend_row16: x is the destination here, so k is the
        // source's share.
        const uint32_t x = pack565(d[i]), y = pack565(s[i]);
        const uint32_t p = (x + (((y - x) * k) >> 5)) & kPackMask;
        d[i] = uint16_t(p | (p >> 16));
    }
}

// The same with the coverage first scaled by (opacity + 1) / 256.
GFX_CLONES void alpha_row16_scaled(uint16_t* d, const uint16_t* s, const uint8_t* sa, int n, uint32_t scale) {
    for (int i = 0; i < n; ++i) {
        uint32_t a = sa[i];
        // The cut to 32 has to come before the scaling. At a scale of 128 a coverage of 255 gives
        // 32 * 128 >> 8 = 16; uncut it would give 127 and count as full.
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
namespace {

inline void alpha_target_tail(uint16_t* d, uint8_t* da, const uint16_t* s, const uint8_t* sa, int i, int n,
                              uint32_t scale) {
    for (; i < n; ++i) {
        uint32_t a = sa[i];
        a = ((a > 32 ? 32 : a) * scale) >> 8;
        // The blend works with coverage 1 to 30 only. 0 and 31 upward are computed as well, but
        // the masks below discard their mixed result.
        const int ac = a < 1 ? 1 : a > 30 ? 30 : int(a);
        const int b = da[i];
        const int k = 32 - ac;
        // e is the sum of the two weights: b * k + ac * 32 equals 1024 - (32 - b) * k. With
        // coverage 16 over alpha 32 both weights are 512 and the colours mix evenly; over alpha 0
        // the destination weighs nothing, e is 512 and the new alpha is 512 >> 5 = 16.
        const int e = 1024 - (32 - b) * k;
        const int dv = d[i], sv = s[i];
        const int wd = b * k, ws = ac * 32;
        // e cannot be zero: its least value is 32, at b = 0 and coverage 1. Its greatest, 7937 at
        // b = 255, still gives an alpha of 248, which fits the byte.
        const float inv = 1.0f / float(e);
        const int r = div_by_weight((dv >> 11) * wd + (sv >> 11) * ws, inv);
        const int g = div_by_weight(((dv >> 5) & 63) * wd + ((sv >> 5) & 63) * ws, inv);
        const int bl = div_by_weight((dv & 31) * wd + (sv & 31) * ws, inv);
        const uint32_t mixed = uint32_t((r << 11) | (g << 5) | bl);
        // Masks in place of branches: keep (coverage 0), full (31 and above).
        const uint32_t keep = 0u - uint32_t(a == 0), full = 0u - uint32_t(a >= 31);
        // Coverage 31 stores alpha 31, and 32 stores 31 + 224 = 255.
        const uint32_t full_alpha = 31u + (224u & (0u - uint32_t(a >= 32)));
        // Keep wins over full, and full over mixed; each mask is all ones or all zeros, so exactly
        // one value comes through.
        d[i] = uint16_t((uint32_t(dv) & keep) | (~keep & ((uint32_t(sv) & full) | (mixed & ~full))));
        da[i] = uint8_t((uint32_t(b) & keep) | (~keep & ((full_alpha & full) | (uint32_t(e >> 5) & ~full))));
    }
}

// The vector rows take the tail's steps lane by lane: the coverage, weights
// and channels in 16-bit lanes (every weight stays below 2^13), each weighted
// sum d * wd + s * ws as one 16-bit multiply-add into 32-bit lanes, and the
// quotient by the same float reciprocal and truncation as the tail, so each
// lane gives the tail's bytes. A chunk of coverage 0 is left untouched and a
// chunk all of 31 and above is copied.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) inline __m256i div_lanes_avx2(__m256i dch, __m256i sch, __m256i w_lo, __m256i w_hi,
                                                              __m256 inv_lo, __m256 inv_hi) {
    const __m256 half = _mm256_set1_ps(0.5f);
    // Interleaving the channels in the same order as the weights lets madd form d * wd + s * ws
    // for each pixel in one 32-bit lane.
    const __m256i n_lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(dch, sch), w_lo);
    const __m256i n_hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(dch, sch), w_hi);
    // The half is added to the sum, not to the quotient. It keeps an exact quotient from falling
    // just below its whole number through the rounded reciprocal, and it is too small to lift any
    // other quotient to the next one.
    const __m256i q_lo = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(n_lo), half), inv_lo));
    const __m256i q_hi = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(n_hi), half), inv_hi));
    // Unpacking and packing both work within the 128-bit halves, so the pixels return to their
    // original order.
    return _mm256_packs_epi32(q_lo, q_hi);
}

}  // namespace

// Needs a processor with AVX2, which alpha_target_row16 checks before calling it. It handles 16
// pixels a step and leaves the rest to the tail. scale must be at most 256, as the blitters pass
// it.
__attribute__((target("avx2"))) void alpha_target_row16_avx2(uint16_t* d, uint8_t* da, const uint16_t* s,
                                                             const uint8_t* sa, int n, uint32_t scale) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c1 = _mm256_set1_epi16(1), c30 = _mm256_set1_epi16(30), c31 = _mm256_set1_epi16(31),
                  c32 = _mm256_set1_epi16(32), c63 = _mm256_set1_epi16(63), c224 = _mm256_set1_epi16(224),
                  vscale = _mm256_set1_epi16(short(scale));
    const __m256 one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sa + i)));
        // The largest product is 32 * 256 = 8192, so the low 16 bits that mullo keeps are the
        // whole result.
        a = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_min_epi16(a, c32), vscale), 8);
        const __m256i keep = _mm256_cmpeq_epi16(a, zero), full = _mm256_cmpgt_epi16(a, c30);
        if (_mm256_movemask_epi8(keep) == -1) continue;
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __m256i* dp = reinterpret_cast<__m256i*>(d + i);
        __m128i* dap = reinterpret_cast<__m128i*>(da + i);
        const __m256i full_alpha = _mm256_add_epi16(c31, _mm256_and_si256(c224, _mm256_cmpgt_epi16(a, c31)));
        // The colours can be copied as they are, but the alpha still differs by pixel: 31 for
        // coverage 31 and 255 for 32.
        if (_mm256_movemask_epi8(full) == -1) {
            _mm256_storeu_si256(dp, sv);
            // A 256-bit pack would mix the order of the two halves, so they are taken apart and
            // packed as 128-bit values.
            _mm_storeu_si128(dap, _mm_packus_epi16(_mm256_castsi256_si128(full_alpha),
                                                   _mm256_extracti128_si256(full_alpha, 1)));
            continue;
        }
        const __m256i dv = _mm256_loadu_si256(dp);
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(dap));
        const __m256i ac = _mm256_min_epi16(_mm256_max_epi16(a, c1), c30);
        const __m256i k = _mm256_sub_epi16(c32, ac);
        // b - 32 may be negative; the low 16 bits still come out right. b = 0 and k = 31 give 1024
        // - 992 = 32.
        const __m256i e = _mm256_add_epi16(_mm256_set1_epi16(1024), _mm256_mullo_epi16(_mm256_sub_epi16(b, c32), k));
        const __m256i wd = _mm256_mullo_epi16(b, k), ws = _mm256_slli_epi16(ac, 5);
        const __m256i w_lo = _mm256_unpacklo_epi16(wd, ws), w_hi = _mm256_unpackhi_epi16(wd, ws);
        // Widening with zeros is correct because e is positive, and the same unpack order as for
        // the weights keeps each reciprocal with its pixel.
        const __m256 inv_lo = _mm256_div_ps(one, _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(e, zero)));
        const __m256 inv_hi = _mm256_div_ps(one, _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(e, zero)));
        const __m256i r = div_lanes_avx2(_mm256_srli_epi16(dv, 11), _mm256_srli_epi16(sv, 11), w_lo, w_hi, inv_lo, inv_hi);
        const __m256i g = div_lanes_avx2(_mm256_and_si256(_mm256_srli_epi16(dv, 5), c63),
                                         _mm256_and_si256(_mm256_srli_epi16(sv, 5), c63), w_lo, w_hi, inv_lo, inv_hi);
        const __m256i bl = div_lanes_avx2(_mm256_and_si256(dv, c31), _mm256_and_si256(sv, c31), w_lo, w_hi, inv_lo,
                                          inv_hi);
        const __m256i mixed = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(r, 11), _mm256_slli_epi16(g, 5)), bl);
        // The outer blend is applied last, so coverage 0 keeps the destination whatever the inner
        // one chose.
        const __m256i out = _mm256_blendv_epi8(_mm256_blendv_epi8(mixed, sv, full), dv, keep);
        const __m256i alpha =
            _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_srli_epi16(e, 5), full_alpha, full), b, keep);
        _mm256_storeu_si256(dp, out);
        _mm_storeu_si128(dap, _mm_packus_epi16(_mm256_castsi256_si128(alpha), _mm256_extracti128_si256(alpha, 1)));
    }
    alpha_target_tail(d, da, s, sa, i, n, scale);
}

namespace {
#endif

#if defined(__SSE2__)
// The same arithmetic as div_lanes_avx2 on eight pixels; the two versions have to change together,
// or the picture would depend on the processor.
inline __m128i div_lanes_sse2(__m128i dch, __m128i sch, __m128i w_lo, __m128i w_hi, __m128 inv_lo, __m128 inv_hi) {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i n_lo = _mm_madd_epi16(_mm_unpacklo_epi16(dch, sch), w_lo);
    const __m128i n_hi = _mm_madd_epi16(_mm_unpackhi_epi16(dch, sch), w_hi);
    const __m128i q_lo = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(n_lo), half), inv_lo));
    const __m128i q_hi = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(n_hi), half), inv_hi));
    return _mm_packs_epi32(q_lo, q_hi);
}

// Selects bit by bit, so each lane of the mask must be all ones or all zeros.
inline __m128i select_sse2(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

}  // namespace

void alpha_target_row16_sse2(uint16_t* d, uint8_t* da, const uint16_t* s, const uint8_t* sa, int n,
                             uint32_t scale) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c1 = _mm_set1_epi16(1), c30 = _mm_set1_epi16(30), c31 = _mm_set1_epi16(31),
                  c32 = _mm_set1_epi16(32), c63 = _mm_set1_epi16(63), c224 = _mm_set1_epi16(224),
                  vscale = _mm_set1_epi16(short(scale));
    const __m128 one = _mm_set1_ps(1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // Reads just eight coverage bytes and widens them by interleaving with zeros.
        __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sa + i)), zero);
        a = _mm_srli_epi16(_mm_mullo_epi16(_mm_min_epi16(a, c32), vscale), 8);
        const __m128i keep = _mm_cmpeq_epi16(a, zero), full = _mm_cmpgt_epi16(a, c30);
        if (_mm_movemask_epi8(keep) == 0xFFFF) continue;
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i* dp = reinterpret_cast<__m128i*>(d + i);
        __m128i* dap = reinterpret_cast<__m128i*>(da + i);
        const __m128i full_alpha = _mm_add_epi16(c31, _mm_and_si128(c224, _mm_cmpgt_epi16(a, c31)));
        if (_mm_movemask_epi8(full) == 0xFFFF) {
            _mm_storeu_si128(dp, sv);
            // Only the low eight bytes are stored, so the alpha of the pixels after this chunk is
            // not overwritten; the second pack operand merely fills the unused half.
            _mm_storel_epi64(dap, _mm_packus_epi16(full_alpha, full_alpha));
            continue;
        }
        const __m128i dv = _mm_loadu_si128(dp);
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(dap), zero);
        const __m128i ac = _mm_min_epi16(_mm_max_epi16(a, c1), c30);
        const __m128i k = _mm_sub_epi16(c32, ac);
        const __m128i e = _mm_add_epi16(_mm_set1_epi16(1024), _mm_mullo_epi16(_mm_sub_epi16(b, c32), k));
        const __m128i wd = _mm_mullo_epi16(b, k), ws = _mm_slli_epi16(ac, 5);
        const __m128i w_lo = _mm_unpacklo_epi16(wd, ws), w_hi = _mm_unpackhi_epi16(wd, ws);
        const __m128 inv_lo = _mm_div_ps(one, _mm_cvtepi32_ps(_mm_unpacklo_epi16(e, zero)));
        const __m128 inv_hi = _mm_div_ps(one, _mm_cvtepi32_ps(_mm_unpackhi_epi16(e, zero)));
        const __m128i r = div_lanes_sse2(_mm_srli_epi16(dv, 11), _mm_srli_epi16(sv, 11), w_lo, w_hi, inv_lo, inv_hi);
        const __m128i g = div_lanes_sse2(_mm_and_si128(_mm_srli_epi16(dv, 5), c63),
                                         _mm_and_si128(_mm_srli_epi16(sv, 5), c63), w_lo, w_hi, inv_lo, inv_hi);
        const __m128i bl = div_lanes_sse2(_mm_and_si128(dv, c31), _mm_and_si128(sv, c31), w_lo, w_hi, inv_lo, inv_hi);
        const __m128i mixed = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 11), _mm_slli_epi16(g, 5)), bl);
        const __m128i out = select_sse2(keep, dv, select_sse2(full, sv, mixed));
        const __m128i alpha = select_sse2(keep, b, select_sse2(full, full_alpha, _mm_srli_epi16(e, 5)));
        _mm_storeu_si128(dp, out);
        _mm_storel_epi64(dap, _mm_packus_epi16(alpha, alpha));
    }
    alpha_target_tail(d, da, s, sa, i, n, scale);
}
#endif

// The three ways give the same bytes and differ only in speed. The plain loop takes the whole row
// only in builds without SSE2.
void alpha_target_row16(uint16_t* d, uint8_t* da, const uint16_t* s, const uint8_t* sa, int n, uint32_t scale) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return alpha_target_row16_avx2(d, da, s, sa, n, scale);
#endif
#if defined(__SSE2__)
    alpha_target_row16_sse2(d, da, s, sa, n, scale);
#else
    alpha_target_tail(d, da, s, sa, 0, n, scale);
#endif
}

namespace {

// The bitmap styles: the source clipped onto the destination, row_op(d, s, w)
// over each covered row, and the covered rectangle marked opaque.
template <class RowOp>
int bitmap_blit(BitmapData* dst, const BitmapData* src, RowOp row_op) {
    Clip c;
    // clip_rect runs first and fills c only when it answers true. A source without pixels draws
    // nothing and leaves the alpha plane alone.
    if (!clip_rect(dst, src, &c) || !src->pixels) return 0;
    for (int j = 0; j < c.h; ++j)
        row_op(row16(dst->pixels, dst->pitch, c.dst_y + j) + c.dst_x,
               row16(src->pixels, src->pitch, c.src_y + j) + c.src_x, c.w);
    // The whole rectangle is marked, including key pixels whose colour was left as it was.
    cover_alpha(dst, c, 32);
    return 0;
}

}  // namespace

int _blit16_rq(BitmapData* dst, const void* srcv) {
    // memcpy requires that the source and destination rows do not overlap.
    return bitmap_blit(dst, static_cast<const BitmapData*>(srcv),
                       [](uint16_t* d, const uint16_t* s, int n) { std::memcpy(d, s, size_t(n) * 2); });
}

int _trans_blit16(BitmapData* dst, const void* srcv) {
    const BitmapData* src = static_cast<const BitmapData*>(srcv);
    // Maps opacity 0 to 255 onto 0 to 32: 127 gives 128 >> 3 = 16 and 255 gives 32. blend_row16
    // wants the destination's share, hence the subtraction on the next line. Opacity below 7 gives
    // level 0, which leaves the colours unchanged.
    const uint32_t level = ((uint32_t(src->opacity) & 0xFF) + 1) >> 3;
    const uint32_t k = 32 - level;
    return bitmap_blit(dst, src, [k](uint16_t* d, const uint16_t* s, int n) { blend_row16(d, s, n, k); });
}

int _key_blit16(BitmapData* dst, const void* srcv) {
    return bitmap_blit(dst, static_cast<const BitmapData*>(srcv), key_row16);
}

namespace {

// Shared body of the two alpha blitters. The flag is known at compile time and decides whether the
// picture's opacity scales the coverage; without it the opacity is ignored and coverage counts as
// it stands.
template <bool kOpacity>
int alpha_blit(BitmapData* dst, const AlphaData* src) {
    Clip c;
    if (!clip_rect(dst, src, &c) || !src->pixels || !src->channel) return 0;
    const uint32_t scale = (uint32_t(src->opacity) & 0xFF) + 1;
    // Coverage is cut to 32 before scaling, and 32 * 7 >> 8 is 0, while a scale of 8 gives 1;
    // below 8 no pixel could change.
    if (kOpacity && scale < 8) return 0;  // every pixel scales to 0
    uint8_t* dalpha = dest_alpha(dst);
    // The source's coverage plane is also one byte per pixel, so both planes step by half the
    // pitch of their colour rows.
    const int spitch_a = src->pitch / 2, dpitch_a = dst->pitch / 2;
    for (int j = 0; j < c.h; ++j) {
        uint16_t* d = row16(dst->pixels, dst->pitch, c.dst_y + j) + c.dst_x;
        const uint16_t* s = row16(src->pixels, src->pitch, c.src_y + j) + c.src_x;
        const uint8_t* sa = src->channel + ptrdiff_t(c.src_y + j) * spitch_a + c.src_x;
        // Without a destination plane the coverage alone sets the mix; with one, the alpha already
        // there also weighs in and is updated.
        if (!dalpha) {
            if (kOpacity)
                alpha_row16_scaled(d, s, sa, c.w, scale);
            else
                alpha_row16(d, s, sa, c.w);
            continue;
        }
        uint8_t* da = dalpha + ptrdiff_t(c.dst_y + j) * dpitch_a + c.dst_x;
        // 256 is the neutral scale, since a * 256 >> 8 gives a back.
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

// Fills row by row over the visible width, so bytes between the row's end and the pitch are not
// written. A null or empty surface is left alone.
int Fill16(BitmapData* dst, uint16_t color) {
    if (!dst || !dst->pixels || dst->w <= 0 || dst->h <= 0) return 0;
    // memset writes a single repeated byte, so it serves only colours whose two bytes are equal,
    // such as 0x0000 or 0xFFFF; 0x1234 needs the pixel loop.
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

// Has the blitters' signature, but the second argument carries the colour in its low 16 bits and
// is never followed as a pointer.
int Fill16Blitter(BitmapData* dst, const void* color_as_pointer) {
    return Fill16(dst, uint16_t(reinterpret_cast<uintptr_t>(color_as_pointer)));
}

}  // namespace gfx
