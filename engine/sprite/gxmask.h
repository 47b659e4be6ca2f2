#pragma once
// WMask: a cover mask over a rectangle of a background block. Coverage is
// 2 bits per pixel (3 occludes, 1 in front, 0 and 2 behind); after a figure
// is drawn, the mask copies the block's own pixels back over it wherever the
// coverage is 3.
#include <cstddef>
#include <cstdint>

#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxdefs.h"

namespace sprite {

// Data record of a WMask.
struct MaskData : gfx::ObjectData {
    int16_t clip_x, clip_y;         // first column and row of the drawn part
    int16_t draw_w, draw_h;         // size of the drawn part, 0 when nothing
    const uint8_t* coverage;        // rows of (w + 3) / 4 bytes, not owned
    const uint16_t* source;         // block pixel at (mask x, mask y)
    const uint16_t* block_pixels;   // the block bitmap the pixels come from
    int32_t block_pitch, block_w, block_h;
    int32_t mask_x, mask_y;
};
// The mask record's size is this module's own; the 2D core's draw blocks
// must hold it (gfx::fits_draw_block).
inline constexpr size_t kMaskRecordBytes = 72;
static_assert(sizeof(MaskData) == kMaskRecordBytes);
static_assert(gfx::fits_draw_block<MaskData>);

// Coverage value of pixel c of row r.
inline int coverage_at(const uint8_t* cov, int w, int r, int c) {
    return (cov[size_t(r) * size_t((w + 3) / 4) + size_t(c / 4)] >> (2 * (c & 3))) & 3;
}

int _draw_mask_rq(gfx::BitmapData* dst, const void* src);

class WMask : public gfx::WObject {
public:
    WMask();
    ~WMask() override;

    bool IsDetachable() const override { return false; }
    int GetDataSize() const override { return int(sizeof(MaskData)); }
    bool IsValid() const override { return data != nullptr; }
    int GetW() const override;
    int GetH() const override;
    gfx::Blitter GetBlitter(int style) const override { return style == 3 ? nullptr : _draw_mask_rq; }

    // The record keeps the drawn part in 16 bits: a mask wider or higher
    // than kMaxMaskSide is refused (reported, and left empty: it draws
    // nothing and covers nothing).
    static constexpr int kMaxMaskSide = 32767;
    bool Set(const gfx::WBitmap& block, int mask_x, int mask_y, int w, int h, const uint8_t* coverage);
    // Limits the drawn part to a rectangle in block coordinates.
    void Clip(int x, int y, int w, int h);
    // Whether block point (x, y) lies behind the mask.
    bool Covered(int y, int x) const;

    MaskData* mask() const { return static_cast<MaskData*>(data); }
};

}  // namespace sprite
