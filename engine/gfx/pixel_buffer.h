#pragma once
// The pixel buffers and alpha records that bitmaps and canvases share.
#include <cstddef>

#include "engine/gfx/gxdefs.h"

namespace gfx {

// A buffer of more than 1 GiB is refused (no picture of the game comes near it).
inline constexpr size_t kMaxPixelBuffer = size_t(1) << 30;

// A 32-byte aligned buffer for the wide row kernels (free with std::free);
// null above kMaxPixelBuffer.
void* alloc_pixel_buffer(size_t bytes);

// The record `a` with both its buffers freed and its pointers cleared, ready
// for a new size; a new empty record when `a` is null. Null when none can be made.
AlphaData* empty_alpha_record(AlphaData* a);

// Frees both buffers of the record and the record itself.
void free_alpha_record(AlphaData* a);

}  // namespace gfx
