/*
 * Allocates aligned pixel buffers and resets or frees the alpha records that own them.
 */
#include "engine/gfx/pixel_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace gfx {

void* alloc_pixel_buffer(size_t bytes) {
    if (bytes > kMaxPixelBuffer) return nullptr;
    // aligned_alloc needs a multiple of the alignment: 0 and 1 byte become 32, 33 become 64.
    const size_t rounded = (std::max<size_t>(bytes, 1) + 31) & ~size_t(31);
    return std::aligned_alloc(32, rounded);
}

AlphaData* empty_alpha_record(AlphaData* a) {
    if (!a) {
        // A new record starts opaque; a kept one keeps its opacity.
        a = new (std::nothrow) AlphaData{};
        if (a) a->opacity = 255;
        return a;
    }
    std::free(a->owned_channel);
    std::free(a->owned_pixels);
    a->owned_channel = a->owned_pixels = nullptr;
    // These pointed into the freed buffers and must not outlive them.
    a->channel = nullptr;
    a->pixels = nullptr;
    return a;
}

void free_alpha_record(AlphaData* a) {
    std::free(a->owned_channel);
    std::free(a->owned_pixels);
    delete a;
}

}  // namespace gfx
