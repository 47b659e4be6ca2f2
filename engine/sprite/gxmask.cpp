// Cover masks: Set, Clip, Covered and the mask blitter.
#include "engine/sprite/gxmask.h"

#include <algorithm>

#include "engine/gfx/gxassert.h"

namespace sprite {

// The record is allocated here and value-initialised, so a mask that was never set has zero draw
// size and null coverage, and the blitter leaves at once.
WMask::WMask() {
    type_code = gfx::kTypeMask;
    data = new MaskData{};
}

WMask::~WMask() { delete mask(); }

// Reports the drawn part, not the full mask: after Clip the size shrinks, and it is 0 when nothing
// is left.
int WMask::GetW() const { return mask() ? mask()->draw_w : 0; }
int WMask::GetH() const { return mask() ? mask()->draw_h : 0; }

// Clears the record before checking the size, so a refused mask ends up empty instead of keeping
// its previous contents. Coverage and block pixels are stored as pointers, so both must outlive
// the mask's use.
bool WMask::Set(const gfx::WBitmap& block, int mx, int my, int w, int h, const uint8_t* coverage) {
    MaskData* m = mask();
    *m = MaskData{};
    if (w < 0 || h < 0 || w > kMaxMaskSide || h > kMaxMaskSide) {
        gfx::assert_report("w <= 32767 && h <= 32767", "sprite/gxmask.cpp", 40);
        return false;
    }
    // The offset is negative because the blitter subtracts it: a mask at block column 100 lands
    // 100 pixels right of where the block's origin is drawn.
    m->x = -mx;
    m->y = -my;
    m->w = w;
    m->h = h;
    m->draw_w = int16_t(w);
    m->draw_h = int16_t(h);
    m->coverage = coverage;
    m->mask_x = mx;
    m->mask_y = my;
    const gfx::BitmapData* b = block.bmp();
    if (b && b->pixels) {
        m->block_pixels = b->pixels;
        m->block_pitch = b->pitch;
        m->block_w = b->w;
        m->block_h = b->h;
        if (mx >= 0 && my >= 0 && mx < b->w && my < b->h)
            m->source = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(b->pixels) +
                                                          ptrdiff_t(my) * b->pitch) + mx;
    }
    return true;
}

// Works from the full mask rectangle each time, so a new clip replaces the last one and can widen
// it again. A 40x30 mask at (100, 50) clipped to (120, 40, 100, 25) keeps columns 120 to 139 and
// rows 50 to 64: clip (20, 0), draw size 20x15, offset (-120, -50).
void WMask::Clip(int x, int y, int w, int h) {
    MaskData* m = mask();
    m->x = -m->mask_x;
    m->y = -m->mask_y;
    // 64-bit sums keep x + w from overflowing when the caller passes a very large rectangle.
    const int64_t left = std::max<int64_t>(m->mask_x, x), right = std::min<int64_t>(int64_t(m->mask_x) + m->w, int64_t(x) + w);
    const int64_t top = std::max<int64_t>(m->mask_y, y), bottom = std::min<int64_t>(int64_t(m->mask_y) + m->h, int64_t(y) + h);
    if (right > left && bottom > top) {
        m->clip_x = int16_t(left - m->mask_x);
        m->clip_y = int16_t(top - m->mask_y);
        m->draw_w = int16_t(right - left);
        m->draw_h = int16_t(bottom - top);
        m->x = int32_t(-left);
        m->y = int32_t(-top);
    } else {
        m->clip_x = m->clip_y = m->draw_w = m->draw_h = 0;
    }
}

// Tests the whole mask, whatever Clip left. Rows above it count as covered and rows below do not;
// a point left of it takes the row's first pixel. Only value 1 means in front, so 0, 2 and 3 all
// answer true.
bool WMask::Covered(int y, int x) const {
    const MaskData* m = mask();
    if (!m->coverage) {
        gfx::assert_report("data->buffer", "sprite/gxmask.cpp", 172);
        return false;
    }
    const int64_t r = int64_t(y) - m->mask_y, c = int64_t(x) - m->mask_x;
    if (r < 0) return true;
    if (r >= m->h || m->w <= 0) return false;
    int v;
    if (c < 0)
        v = coverage_at(m->coverage, m->w, int(r), 0);
    else if (c >= m->w)
        v = m->coverage[size_t(r) * size_t((m->w + 3) / 4) + size_t((m->w + 3) / 4 - 1)] & 3;
    else
        v = coverage_at(m->coverage, m->w, int(r), int(c));
    return v != 1;
}

int _draw_mask_rq(gfx::BitmapData* dst, const void* src) {
    const MaskData* m = static_cast<const MaskData*>(src);
    if (m->draw_w <= 0 || m->draw_h <= 0 || !m->coverage || !m->block_pixels || !dst->pixels) return 0;
    // Destination of drawn pixel (0, 0), and the block pixel it copies.
    const int64_t dx = int64_t(dst->x) - m->x, dy = int64_t(dst->y) - m->y;
    const int64_t bx = int64_t(m->mask_x) + m->clip_x, by = int64_t(m->mask_y) + m->clip_y;
    // Visible i, j: inside the destination, the drawn part, the block and the
    // mask (a clip column or row past 16 bits wraps negative).
    const int64_t i0 = std::max<int64_t>({0, -dx, -bx, -int64_t(m->clip_x)});
    const int64_t j0 = std::max<int64_t>({0, -dy, -by, -int64_t(m->clip_y)});
    // With a destination 640 wide and dx 630, a 20 pixel wide part stops at i1 = 10, the first
    // pixel that would fall outside.
    const int64_t i1 = std::min<int64_t>({m->draw_w, dst->w - dx, m->block_w - bx, m->w - m->clip_x});
    const int64_t j1 = std::min<int64_t>({m->draw_h, dst->h - dy, m->block_h - by, m->h - m->clip_y});
    if (i0 >= i1 || j0 >= j1) return 0;
    // Coverage rows are padded to whole bytes: a width of 10 takes 3 bytes.
    const size_t stride = size_t((m->w + 3) / 4);
    for (int64_t j = j0; j < j1; ++j) {
        uint16_t* out = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst->pixels) + (dy + j) * dst->pitch) + dx;
        const uint16_t* in = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(m->block_pixels) +
                                                               (by + j) * m->block_pitch) + bx;
        const uint8_t* cov = m->coverage + size_t(m->clip_y + j) * stride;
        // Mask column of drawn pixel i is clip x + i; walk whole bytes where
        // they are aligned.
        int64_t i = i0;
        int64_t walked = 0;
        while (i < i1) {
            const int64_t c = m->clip_x + i;
            const uint8_t byte = cov[c >> 2];
            // A byte of 255 is four pixels of value 3, and 0 is four to skip. The test on i + 4
            // keeps the group inside the right limit. Starting at mask column 2, two pixels go
            // singly before column 4 is aligned.
            if ((c & 3) == 0 && i + 4 <= i1 && (byte == 255 || byte == 0)) {
                if (byte == 255) {
                    out[i] = in[i];
                    out[i + 1] = in[i + 1];
                    out[i + 2] = in[i + 2];
                    out[i + 3] = in[i + 3];
                }
                i += 4;
                walked += 4;
                continue;
            }
            // The lowest two bits belong to the leftmost pixel: byte 0x0C copies column 1 of its
            // four and leaves the others.
            if (((byte >> (2 * (c & 3))) & 3) == 3) out[i] = in[i];
            ++i;
            ++walked;
        }
        if (walked != i1 - i0) gfx::assert_report("s - ss == endj - startj", "sprite/sptdraw.cpp", 533);
    }
    return 0;
}

}  // namespace sprite
