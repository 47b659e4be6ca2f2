/*
 * Draws filled boxes and straight lines onto 16-bit bitmaps. WBox and WLine each fill a record
 * inside themselves, and GetBlitter picks the drawing function that takes such a record as an
 * untyped pointer. Boxes are clipped once by clip_rect, while lines clip themselves along their
 * path. Solid and translucent boxes also update a destination's alpha plane when it has one; the
 * lines and the grey box write colour only.
 */
#include "engine/gfx/geometry.h"

#include <algorithm>
#include <cstring>

#include "engine/gfx/blit16.h"
#include "engine/gfx/gxassert.h"

namespace gfx {

namespace {

// Pitch counts bytes, so the row offset is applied to a byte pointer before the cast back to
// pixels.
inline uint16_t* row16(const BitmapData* d, int y) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(d->pixels) + ptrdiff_t(y) * d->pitch);
}

}  // namespace

// ---- boxes ----

WBox::WBox(int w, int h, uint16_t color) {
    rec_.x = rec_.y = 0;
    rec_.w = w;
    rec_.h = h;
    rec_.opacity = 255;
    rec_.color = color;
    data = &rec_;
    type_code = kTypeBox;
}

WBox::~WBox() { data = nullptr; }

Blitter WBox::GetBlitter(int style) const {
    if (style > 5) {
        assert_report("style<6", "gfx/geometry.cpp", 631);
        return nullptr;
    }
    if (style < 0 || GetW() <= 0) return nullptr;
    // Styles 1, 2 and 4 have no box function, so callers must be ready for null here too.
    static const Blitter table[6] = {_box16, nullptr, nullptr, __trans_box16_rq, nullptr, _grey_box16};
    return table[style];
}

int _box16(BitmapData* dst, const void* srcv) {
    const BoxData* b = static_cast<const BoxData*>(srcv);
    Clip c;
    if (!dst->pixels || !clip_rect(dst, b, &c)) return 0;
    const uint16_t color = uint16_t(b->color);
    // memset can only repeat one byte: 0xFFFF qualifies, while 0xF800 has unequal halves and needs
    // the 16-bit fill.
    const bool bytewise = (color & 0xFF) == (color >> 8);
    for (int j = 0; j < c.h; ++j) {
        uint16_t* d = row16(dst, c.dst_y + j) + c.dst_x;
        if (bytewise)
            std::memset(d, color & 0xFF, size_t(c.w) * 2);
        else
            fill_row16(d, c.w, color);
    }
    if (uint8_t* a = dest_alpha(dst))
        for (int j = 0; j < c.h; ++j) std::memset(a + ptrdiff_t(c.dst_y + j) * (dst->pitch / 2) + c.dst_x, 255, size_t(c.w));
    return 0;
}

int __trans_box16_rq(BitmapData* dst, const void* srcv) {
    const BoxData* b = static_cast<const BoxData*>(srcv);
    Clip c;
    if (!dst->pixels || !clip_rect(dst, b, &c)) return 0;
    const uint16_t color = uint16_t(b->color);
    const int opacity = b->opacity & 0xFF;
    if (uint8_t* alpha = dest_alpha(dst)) {
        // Opacity 248 and above becomes 31, which alpha_target_blend treats as full coverage.
        const int a = opacity >> 3;
        for (int j = 0; j < c.h; ++j) {
            uint16_t* d = row16(dst, c.dst_y + j) + c.dst_x;
            uint8_t* da = alpha + ptrdiff_t(c.dst_y + j) * (dst->pitch / 2) + c.dst_x;
            for (int i = 0; i < c.w; ++i) alpha_target_blend(a, da + i, d + i, color);
        }
        return 0;
    }
    // Blend565(colour, d, k) for every pixel: the box colour moves toward d.
    const uint32_t k = 32 - uint32_t((opacity + 1) >> 3);
    // k is the share the destination keeps: opacity 255 gives 0, 127 gives 16 and 0 gives 32. The
    // box colour is packed once because it is the same for the whole box.
    const uint32_t x = pack565(color);
    for (int j = 0; j < c.h; ++j) {
        uint16_t* d = row16(dst, c.dst_y + j) + c.dst_x;
        for (int i = 0; i < c.w; ++i) {
            const uint32_t y = pack565(d[i]);
            d[i] = fold565((x + (((y - x) * k) >> 5)) & kPackMask);
        }
    }
    return 0;
}

// Only the rectangle of the record is used; its colour and opacity are not read.
int _grey_box16(BitmapData* dst, const void* srcv) {
    const BoxData* b = static_cast<const BoxData*>(srcv);
    Clip c;
    if (!dst->pixels || !clip_rect(dst, b, &c)) return 0;
    for (int j = 0; j < c.h; ++j) {
        uint16_t* d = row16(dst, c.dst_y + j) + c.dst_x;
        for (int i = 0; i < c.w; ++i) {
            const uint32_t p = d[i];
            // Green has six bits, so 37 weighs like 74 on a five-bit scale and the weights add up
            // to 128. White gives (2331 + 1178 + 496) >> 7 = 31, so l fits five bits and 2 * l
            // fits six.
            const uint32_t l = (37 * ((p >> 5) & 63) + 38 * (p >> 11) + 16 * (p & 31)) >> 7;
            d[i] = uint16_t((l << 11) | ((2 * l) << 5) | l);
        }
    }
    return 0;
}

// ---- lines ----

WLine::WLine(int length, uint16_t color) {
    // A negative length runs left of the position: -10 drawn at x 50 covers 40 to 49, while 10
    // covers 50 to 59.
    if (length < 0) {
        rec_.x = -length;
        rec_.dx = -length;
        rec_.direction = 0;
    } else {
        rec_.x = 0;
        rec_.dx = length;
        rec_.direction = 1;
    }
    rec_.y = 0;
    rec_.w = rec_.h = 0;
    rec_.dy = 0;
    rec_.color = color;
    rec_.opacity = 255;
    data = &rec_;
    type_code = kTypeLine;
}

WLine::~WLine() { data = nullptr; }

Blitter WLine::GetBlitter(int style) const {
    const LineData* l = line();
    // A record with both extents 0 counts as horizontal, and then draws nothing.
    const int shape = l->dy == 0 ? 0 : (l->dx == 0 ? 1 : 2);
    static const Blitter solid[3] = {_hline16, _vline16, _line16};
    static const Blitter trans[3] = {_trans_hline16, _trans_vline16, _trans_line16};
    static const Blitter xored[3] = {_xor_hline16, _xor_vline16, _xor_line16};
    if (style == 3) return trans[shape];
    if (style == 4) return xored[shape];
    return solid[shape];
}

namespace {

struct SolidOp {
    uint16_t c;
    void operator()(uint16_t* p) const { *p = c; }
};
struct TransOp {
    uint16_t c;
    uint32_t k;
    void operator()(uint16_t* p) const { *p = Blend565(*p, c, k); }
};
// Applying the same colour twice restores the pixel.
struct XorOp {
    uint16_t c;
    void operator()(uint16_t* p) const { *p = uint16_t(*p ^ c); }
};

// Start corners are worked out in 64 bits, as the clipping of the other
// records is: far-away positions cannot overflow.
template <class Op>
void hline(BitmapData* dst, const LineData* l, Op op) {
    const int64_t x0 = int64_t(dst->x) - l->x, y0 = int64_t(dst->y) - l->y;
    if (!dst->pixels || y0 < 0 || y0 >= dst->h) return;
    // The span is half open: a start of -3 with length 10 draws columns 0 to 6, and a span wholly
    // outside leaves from >= to, so the loop does not run.
    const int64_t from = std::max<int64_t>(x0, 0);
    const int64_t to = std::min<int64_t>(x0 + l->dx, dst->w);
    uint16_t* row = row16(dst, int(y0));
    for (int64_t i = from; i < to; ++i) op(row + i);
}

template <class Op>
void vline(BitmapData* dst, const LineData* l, Op op) {
    const int64_t x0 = int64_t(dst->x) - l->x, y0 = int64_t(dst->y) - l->y;
    if (!dst->pixels || x0 < 0 || x0 >= dst->w) return;
    const int64_t from = std::max<int64_t>(y0, 0);
    const int64_t to = std::min<int64_t>(y0 + l->dy, dst->h);
    for (int64_t j = from; j < to; ++j) op(row16(dst, int(j)) + x0);
}

// Bresenham from the start corner, stopping one step short of the far one.
template <class Op>
void sline(BitmapData* dst, const LineData* l, Op op) {
    if (!dst->pixels) return;
    const int64_t x0 = int64_t(dst->x) - l->x, y0 = int64_t(dst->y) - l->y;
    const int64_t a = l->dx, b = l->dy, W = dst->w, H = dst->h;
    auto plot = [&](int64_t i, int64_t j) { op(row16(dst, int(j)) + i); };
    if (l->direction) {
        if (a >= b) {
            if (x0 + a < 0 || y0 >= H) return;
            // err decides when the row steps. With a = 4 and b = 2 it starts at 0, and the walk
            // plots (0,0), (1,1), (2,1), (3,2) relative to the start.
            int64_t i = x0, j = y0, err = 2 * b - a;
            const int64_t end = std::min(W, x0 + a);
            while (i < end) {
                // Pixels left of or above the bitmap are skipped but still stepped through, so the
                // visible part keeps the step pattern of the whole line. The upper bounds are held
                // by end and by the break below.
                if (i >= 0 && j >= 0) plot(i, j);
                if (err < 0) {
                    err += 2 * b;
                } else {
                    if (++j >= H) break;
                    err += 2 * b - 2 * a;
                }
                ++i;
            }
        } else {
            if (y0 + b < 0 || x0 >= W) return;
            int64_t i = x0, j = y0, err = 2 * a - b;
            const int64_t end = std::min(H, y0 + b);
            while (j < end) {
                if (i >= 0 && j >= 0) plot(i, j);
                if (err < 0) {
                    err += 2 * a;
                } else {
                    if (++i >= W) break;
                    err += 2 * a - 2 * b;
                }
                ++j;
            }
        }
    } else {
        if (a >= b) {
            if (x0 + a < 0 || y0 + b < 0) return;
            // Direction 0 climbs from the bottom-left corner, so k begins at y0 + b, possibly
            // below the bitmap, and k < H is tested for each pixel.
            int64_t i = x0, k = y0 + b, err = 2 * b - a;
            const int64_t end = std::min(W, x0 + a);
            while (i < end) {
                if (i >= 0 && k < H) plot(i, k);
                if (err < 0) {
                    err += 2 * b;
                } else {
                    if (--k < 0) break;
                    err += 2 * b - 2 * a;
                }
                ++i;
            }
        } else {
            if (y0 >= H || x0 >= W) return;
            int64_t i = x0, k = y0 + b, err = 2 * a - b;
            const int64_t stop = std::max<int64_t>(y0, 0);
            while (k > stop) {
                if (i >= 0 && k < H) plot(i, k);
                if (err < 0) {
                    err += 2 * a;
                } else {
                    if (++i >= W) break;
                    err += 2 * a - 2 * b;
                }
                --k;
            }
        }
    }
}

inline const LineData* L(const void* p) { return static_cast<const LineData*>(p); }
// Opacity 128 gives weight 16 and 255 gives 31; below 8 the weight is 0 and the pixel keeps its
// colour.
inline TransOp trans_op(const LineData* l) { return TransOp{l->color, uint32_t((l->opacity & 0xFF) >> 3)}; }

}  // namespace

// Each wrapper casts the record, builds the pixel operation from it and returns 0 whether or not
// anything was drawn.
int _hline16(BitmapData* d, const void* s) { hline(d, L(s), SolidOp{L(s)->color}); return 0; }
int _vline16(BitmapData* d, const void* s) { vline(d, L(s), SolidOp{L(s)->color}); return 0; }
int _line16(BitmapData* d, const void* s) { sline(d, L(s), SolidOp{L(s)->color}); return 0; }
int _trans_hline16(BitmapData* d, const void* s) { hline(d, L(s), trans_op(L(s))); return 0; }
int _trans_vline16(BitmapData* d, const void* s) { vline(d, L(s), trans_op(L(s))); return 0; }
int _trans_line16(BitmapData* d, const void* s) { sline(d, L(s), trans_op(L(s))); return 0; }
int _xor_hline16(BitmapData* d, const void* s) { hline(d, L(s), XorOp{L(s)->color}); return 0; }
int _xor_vline16(BitmapData* d, const void* s) { vline(d, L(s), XorOp{L(s)->color}); return 0; }
int _xor_line16(BitmapData* d, const void* s) { sline(d, L(s), XorOp{L(s)->color}); return 0; }

}  // namespace gfx
