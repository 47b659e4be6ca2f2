#pragma once
// Image buffers in main memory, the pixel conversions the draw calls use,
// the table of file decoders by extension and the PNG decoder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/gfx/glrecords.h"

namespace lumrend {

class image_buffer {
public:
    image_buffer();
    ~image_buffer();
    image_buffer(const image_buffer&) = delete;
    image_buffer& operator=(const image_buffer&) = delete;

    // New zeroed pixels of w x h x bytes_per_pixel; false when the size is
    // not positive or too large.
    bool allocate(int w, int h, int bytes_per_pixel);
    // Takes pixels of the game without owning them (they go back through
    // the game's free callback).
    void borrow(uint8_t* pixels, int w, int h, int bytes_per_pixel);
    size_t byte_size() const { return static_cast<size_t>(width) * height * m_bits_pixel; }
    uint8_t* row(int y) { return pixels + static_cast<size_t>(y) * width * m_bits_pixel; }
    const uint8_t* row(int y) const { return pixels + static_cast<size_t>(y) * width * m_bits_pixel; }

    int width = 0;
    int height = 0;
    uint8_t* pixels = nullptr;
    int transparency_count = 0;
    uint8_t* transparency = nullptr;  // 256 bytes when set
    int palette_count = 0;
    uint8_t* palette = nullptr;       // 768 bytes when set
    int bits_per_channel = 8;
    int m_bits_pixel = 0;
    int atlas_group = 0;
    std::string name;
    uint32_t last_use = 0;
    int format_type = -1;
    bool borrowed = false;
};

// Image buffers alive (the "img" figure of the cache statistics).
int image_buffers_alive();

// RGB565 widened to 0xRRGGBB by repeating the low bits of each channel.
inline uint32_t widen565(uint16_t c) {
    const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return ((r << 3 | (r & 7)) << 16) | ((g << 2 | (g & 3)) << 8) | (b << 3 | (b & 7));
}
// An alpha plane value on the 0..32 scale as 0..255. Values above 32 (the
// plane comes from game data) saturate instead of wrapping.
inline uint8_t alpha32_to_255(uint8_t v) { return v >= 32 ? 255 : static_cast<uint8_t>(v * 8); }

// Conversions of a game bitmap; each gives a new image of its size or null
// (no pixels, a non-positive size or a pitch shorter than the row).
image_buffer* rgb565_to_rgb(const bmpStruct& bmp);
image_buffer* rgb565_to_rgba(const bmpStruct& bmp);
// Pixels whose widened colour equals `key` stay all zero, the rest opaque;
// key 0 keys nothing.
image_buffer* rgb565_to_keyed_rgba(const bmpStruct& bmp, uint32_t key);
// The 0..32 alpha plane as one byte per pixel (rows pitch / 2 bytes apart).
image_buffer* alpha_plane(const bmpStruct& bmp);
// R, G, B of `rgb` (3 bytes per pixel) with the alpha of `alpha` (1 byte).
image_buffer* rgb_plus_alpha(const image_buffer& rgb, const image_buffer& alpha);
// Indices through the palette; alpha from the transparency table below its
// count, else 255. Null for an image without a palette.
image_buffer* palette_to_rgba(const image_buffer& indexed);
// Copies `width` x bpp bytes of each source row (rows `pitch` bytes apart)
// into a tight image `padded_width` wide.
image_buffer* row_copy(const uint8_t* src, int width, int height, int pitch, int bpp, int padded_width);

using image_decoder = bool (*)(image_buffer* image, const uint8_t* data, size_t size, const char* name);

void register_image_decoder(const char* ext, image_decoder decoder);
// "png" -> decode_png and the built-in atlas group.
void register_image_decoders();
image_buffer* create_image_file_buffer(const char* name, const uint8_t* data, size_t size);
// "res/" + name through the pack utility; null for a missing file (silently).
image_buffer* load_image_file(const char* name);

bool decode_png(image_buffer* image, const uint8_t* data, size_t size, const char* name);

}  // namespace lumrend
