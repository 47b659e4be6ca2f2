/*
 * Scales and greys 16-bit pixel records on the CPU. The nearest-neighbour functions first build an
 * index map for the columns and one for the rows, in which -1 marks a destination position without
 * a source, so their pixel loops only look up. The bilinear stretch prepares its column neighbours
 * and fractions in the same way. Functions that return a bitmap allocate it with new and return it
 * even when the source has no pixels, so the caller owns it in both cases.
 */
#include "engine/gfx/gxstretch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/gfx/blit16.h"

namespace gfx {

namespace {

inline const uint16_t* src_row(const BitmapData* s, int y) {
    // The pitch counts bytes, not pixels, so the step is taken on a byte pointer.
    return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(s->pixels) + ptrdiff_t(y) * s->pitch);
}
inline uint16_t* dst_row(const BitmapData* d, int y) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(d->pixels) + ptrdiff_t(y) * d->pitch);
}

// Source columns for each destination column: sx + j * region / w, or -1
// outside 0..bound-1. Serves the rows as well.
std::vector<int> column_map(int w, int sx, int region, int bound) {
    std::vector<int> map(size_t(std::max(w, 0)));
    for (int j = 0; j < w; ++j) {
        // Multiplied in 64 bits before dividing. With w = 4, sx = 0, region = 2 the columns are 0,
        // 0, 1, 1; with sx = 1 and bound = 2 they are 1, 1, -1, -1.
        const int64_t s = sx + int64_t(j) * region / w;
        map[size_t(j)] = (s >= 0 && s < bound) ? int(s) : -1;
    }
    return map;
}

// The destination columns [first, end) that the map gives a source column:
// the map rises, so they are one stretch and the rest are 0.
struct Mapped {
    int first = 0, end = 0;
};
Mapped mapped_span(const std::vector<int>& cols) {
    Mapped m;
    const int w = int(cols.size());
    while (m.first < w && cols[size_t(m.first)] < 0) ++m.first;
    // A map with no valid column leaves first and end both at w, so map_row writes nothing but
    // zeros.
    m.end = m.first;
    while (m.end < w && cols[size_t(m.end)] >= 0) ++m.end;
    return m;
}

// A destination row of w pixels from a source row through the column map;
// 0 where the map has no column.
inline void map_row(uint16_t* o, const uint16_t* row, const std::vector<int>& cols, const Mapped& m, int w) {
    const int* c = cols.data();
    for (int j = 0; j < m.first; ++j) o[j] = 0;
    for (int j = m.first; j < m.end; ++j) o[j] = row[c[j]];
    for (int j = m.end; j < w; ++j) o[j] = cols[size_t(j)] < 0 ? 0 : row[c[j]];
}

// StretchInto does not use this value: it clears such rows to 0.
constexpr uint16_t kOutsideRow = 0x07C3;

}  // namespace

// The record's x and y shift the region while its size stays that of the whole source, so an
// offset pushes the far edge outside: source width 4, x = 1 and w = 4 give columns 1, 2, 3, -1.
WBitmap* StretchBitmap(const WBitmap& src, int w, int h) {
    WBitmap* out = new WBitmap(w, h);
    const BitmapData* s = src.bmp();
    const BitmapData* d = out->bmp();
    if (!s || !d || !s->pixels || w <= 0 || h <= 0) return out;
    const std::vector<int> cols = column_map(w, s->x, s->w, s->w);
    const std::vector<int> rows = column_map(h, s->y, s->h, s->h);
    const Mapped m = mapped_span(cols);
    for (int i = 0; i < h; ++i) {
        uint16_t* o = dst_row(d, i);
        const int r = rows[size_t(i)];
        if (r < 0) {
            fill_row16(o, w, kOutsideRow);
            continue;
        }
        // An enlarged picture repeats source rows: copy the row just made.
        if (i > 0 && rows[size_t(i - 1)] == r)
            std::memcpy(o, dst_row(d, i - 1), size_t(w) * 2);
        else
            map_row(o, src_row(s, r), cols, m, w);
    }
    return out;
}

WAlphaBitmap* StretchAlphaBitmap(const WAlphaBitmap& src, int w, int h) {
    WAlphaBitmap* out = new WAlphaBitmap();
    if (out->Create(w, h) != kOk) return out;
    const AlphaData* s = src.alpha();
    AlphaData* d = out->alpha();
    // The alpha plane has one byte per pixel against two for colour, hence half the pitch.
    // Clearing it before the early return makes the result transparent when the source has no
    // pixels, and rows outside the source keep alpha 0.
    std::memset(d->channel, 0, size_t(d->pitch / 2) * size_t(h));
    if (!s || !s->pixels || w <= 0 || h <= 0) return out;
    const std::vector<int> cols = column_map(w, s->x, s->w, s->w);
    const std::vector<int> rows = column_map(h, s->y, s->h, s->h);
    for (int i = 0; i < h; ++i) {
        uint16_t* o = dst_row(d, i);
        uint8_t* oa = d->channel + ptrdiff_t(i) * (d->pitch / 2);
        const int r = rows[size_t(i)];
        if (r < 0) {
            fill_row16(o, w, kOutsideRow);
            continue;
        }
        const uint16_t* row = src_row(s, r);
        const uint8_t* ra = s->channel ? s->channel + ptrdiff_t(r) * (s->pitch / 2) : nullptr;
        for (int j = 0; j < w; ++j) {
            const int c = cols[size_t(j)];
            o[j] = c < 0 ? 0 : row[c];
            oa[j] = (c < 0 || !ra) ? 0 : ra[c];
        }
    }
    return out;
}

// The bound is the source size, not the region, so a region may reach past the source: width 2
// with region_w = 4 and W = 4 gives columns 0, 1, -1, -1, the last two drawn as 0.
void StretchInto(WBitmap& dst, const WBitmap& src, int region_w, int region_h) {
    const BitmapData* s = src.bmp();
    const BitmapData* d = dst.bmp();
    if (!s || !d || !s->pixels || !d->pixels) return;
    const int W = d->w, H = d->h;
    if (W <= 0 || H <= 0) return;
    const std::vector<int> cols = column_map(W, s->x, region_w, s->w);
    const std::vector<int> rows = column_map(H, s->y, region_h, s->h);
    const Mapped m = mapped_span(cols);
    for (int i = 0; i < H; ++i) {
        uint16_t* o = dst_row(d, i);
        const int r = rows[size_t(i)];
        if (r < 0) {
            std::memset(o, 0, size_t(W) * 2);
            continue;
        }
        // r is not negative here, so an equal entry means the row above was built from this source
        // row and not cleared.
        if (i > 0 && rows[size_t(i - 1)] == r)
            std::memcpy(o, dst_row(d, i - 1), size_t(W) * 2);
        else
            map_row(o, src_row(s, r), cols, m, W);
    }
}

WBitmap* StretchBilinear(const WAlphaBitmap& src, int W, int H) {
    WBitmap* out = new WBitmap(W, H);
    const BitmapData* s = src.bmp();
    const BitmapData* d = out->bmp();
    if (!s || !d || !s->pixels) return out;
    const int w = s->w, h = s->h;
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return out;
    const int64_t dx = (int64_t(w) << 16) / W + 1, dy = (int64_t(h) << 16) / H + 1;
    // Per column and per row: both clamped neighbours and the 8-bit fraction,
    // so the pixel loop needs no clamping.
    std::vector<int> xa(size_t(W) * 3);
    for (int i = 0; i < W; ++i) {
        // Maps the centre of a destination pixel to source coordinates, less half a source pixel.
        // With w = 2 and W = 4, dx is 32769 and X starts at -16384, a quarter pixel left of column
        // 0: both neighbours clamp to 0. The next X is 16385, which gives columns 0 and 1 with
        // fraction 64.
        const int64_t X = (dx >> 1) - 0x8000 + int64_t(i) * dx;
        const int64_t x0 = X >> 16;
        xa[3 * size_t(i)] = int(std::clamp<int64_t>(x0, 0, w - 1));
        xa[3 * size_t(i) + 1] = int(std::clamp<int64_t>(x0 + 1, 0, w - 1));
        xa[3 * size_t(i) + 2] = int((X >> 8) & 0xFF);
    }
    for (int j = 0; j < H; ++j) {
        const int64_t Y = (dy >> 1) - 0x8000 + int64_t(j) * dy;
        const int64_t y0 = Y >> 16;
        const uint32_t fy = uint32_t((Y >> 8) & 0xFF);
        const uint16_t* r0 = src_row(s, int(std::clamp<int64_t>(y0, 0, h - 1)));
        const uint16_t* r1 = src_row(s, int(std::clamp<int64_t>(y0 + 1, 0, h - 1)));
        uint16_t* o = dst_row(d, j);
        for (int i = 0; i < W; ++i) {
            const uint32_t fx = uint32_t(xa[3 * size_t(i) + 2]);
            // The four weights add up to 256 * 256 = 65536, so the shift by 16 brings each channel
            // back to its range and a plain area keeps its colour exactly.
            const uint32_t wtl = (256 - fx) * (256 - fy), wtr = fx * (256 - fy), wbl = (256 - fx) * fy, wbr = fx * fy;
            const uint32_t a = r0[xa[3 * size_t(i)]], b = r0[xa[3 * size_t(i) + 1]];
            const uint32_t c = r1[xa[3 * size_t(i)]], e = r1[xa[3 * size_t(i) + 1]];
            const uint32_t red = ((a >> 11) * wtl + (b >> 11) * wtr + (c >> 11) * wbl + (e >> 11) * wbr) >> 16;
            const uint32_t grn = (((a >> 5) & 63) * wtl + ((b >> 5) & 63) * wtr + ((c >> 5) & 63) * wbl +
                                  ((e >> 5) & 63) * wbr) >> 16;
            const uint32_t blu = ((a & 31) * wtl + (b & 31) * wtr + (c & 31) * wbl + (e & 31) * wbr) >> 16;
            o[i] = uint16_t((red << 11) | (grn << 5) | blu);
        }
    }
    return out;
}

void GreyBitmap(BitmapData* rec, int w, int h) {
    if (!rec || !rec->pixels) return;
    w = std::min(w, rec->w);
    h = std::min(h, rec->h);
    for (int j = 0; j < h; ++j) {
        uint16_t* p = dst_row(rec, j);
        for (int i = 0; i < w; ++i) {
            const uint32_t v = p[i];
            if (v == kColorKey) continue;
            // A quarter of the channel sum, on green's 6-bit scale. White gives (31 + 63 + 31) *
            // 16 >> 6 = 31, stored as red 15, green 31, blue 15.
            const uint32_t c = (((v >> 11) + ((v >> 5) & 63) + (v & 31)) * 16) >> 6;
            p[i] = uint16_t(((c >> 1) << 11) | (c << 5) | (c >> 1));
        }
    }
}

WBitmap* MakeGreyBitmap(const WBitmap& src) {
    const BitmapData* s = src.bmp();
    WBitmap* out = new WBitmap(s ? s->w : 0, s ? s->h : 0);
    const BitmapData* d = out->bmp();
    if (!s || !d || !s->pixels) return out;
    for (int j = 0; j < s->h; ++j) {
        const uint16_t* p = src_row(s, j);
        uint16_t* o = dst_row(d, j);
        for (int i = 0; i < s->w; ++i) {
            const uint32_t v = p[i];
            if (v == kColorKey) {
                o[i] = kColorKey;
                continue;
            }
            // The weights allow for green having 6 bits and red and blue 5. White gives 4005 >> 6
            // = 62, stored as 31, 62, 31. The result cannot become the key 0xF81F, which has full
            // red but no green.
            const uint32_t g = (38 * (v >> 11) + 37 * ((v >> 5) & 63) + 16 * (v & 31)) >> 6;
            o[i] = uint16_t(((g >> 1) << 11) | (g << 5) | (g >> 1));
        }
    }
    return out;
}

}  // namespace gfx
