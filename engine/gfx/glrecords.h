#pragma once
// The records and callback types that cross the border between the game and
// the renderer library: plain structures in their natural 64-bit layout,
// pinned below so both sides agree. Header only; nothing to link.
#include <cstddef>
#include <cstdint>

// A game bitmap, read during a draw call only.
struct bmpStruct {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t pitch;            // bytes between rows of pixels (>= 2 * width)
    const uint16_t* pixels;   // RGB565
    const uint8_t* alpha;     // 0..32 per pixel, rows pitch / 2 bytes apart
};

// A destination rectangle on the canvas.
struct objStruct {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

// A raw image a game callback fills for the renderer; data stays the game's
// and goes back through the paired free callback.
struct imageStruct {
    int32_t width;
    int32_t height;
    int32_t pitch;
    uint8_t* data;            // rows tightly packed
    int32_t bytes_per_pixel;  // 1 or 4
};

using get_index_image_fn = int (*)(void* src, imageStruct* out);
using get_palette_fn = int (*)(void* src, imageStruct* out);
using render_glyph_fn = int (*)(const objStruct* glyph, bool outline, imageStruct* out);
using get_mask_fn = int (*)(void* src, imageStruct* out);
using free_buffer_fn = int (*)(void* data);

static_assert(offsetof(bmpStruct, pitch) == 16 && offsetof(bmpStruct, pixels) == 24 &&
              offsetof(bmpStruct, alpha) == 32 && sizeof(bmpStruct) == 40);
static_assert(sizeof(objStruct) == 16);
static_assert(offsetof(imageStruct, data) == 16 && offsetof(imageStruct, bytes_per_pixel) == 24 &&
              sizeof(imageStruct) == 32);
