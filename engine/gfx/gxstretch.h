#pragma once
// Whole-bitmap scaling and grey conversion, working on the data records.
#include "engine/gfx/gxbitmap.h"

namespace gfx {

// Nearest neighbour: the source region (x, y, source w, source h) into a new
// w x h bitmap; rows outside the source are 0x07C3, columns outside 0.
WBitmap* StretchBitmap(const WBitmap& src, int w, int h);
// The same for colour and alpha.
WAlphaBitmap* StretchAlphaBitmap(const WAlphaBitmap& src, int w, int h);
// The source region (x, y, region_w, region_h) into the whole destination.
void StretchInto(WBitmap& dst, const WBitmap& src, int region_w, int region_h);
// 16.16 bilinear stretch of the colour plane into a new w x h bitmap.
WBitmap* StretchBilinear(const WAlphaBitmap& src, int w, int h);
// Half-brightness grey in place over the first w x h pixels; keeps 0xF81F.
void GreyBitmap(BitmapData* rec, int w, int h);
// Full-brightness grey copy; keeps 0xF81F.
WBitmap* MakeGreyBitmap(const WBitmap& src);

}  // namespace gfx
