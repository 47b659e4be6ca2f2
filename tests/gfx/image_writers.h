#pragma once
// Writers of small image files for the reader tests and fuzz seeds: BMP and
// TGA byte by byte, PNG through libpng.
#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace gfx_test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A bottom-up BMP. pixel(x, y) gives, for image row y (0 = top): a palette
// index (8 bits), an RGB565 value (16 bits) or 0xRRGGBB (24 bits).
template <class F>
Bytes make_bmp(int w, int h, int bits, F pixel, const std::vector<uint32_t>& palette = {}, uint32_t clr_used = 0) {
    const int bpp = bits / 8;
    const size_t row = (size_t(w) * size_t(bpp) + 3) & ~size_t(3);
    const size_t pal_bytes = bits == 8 ? 4 * palette.size() : 0;
    const size_t off = 54 + pal_bytes;
    Bytes b(off + row * size_t(h), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, uint32_t(off));
    put32(b, 14, 40);
    put32(b, 18, uint32_t(w));
    put32(b, 22, uint32_t(h));
    put16(b, 26, 1);
    put16(b, 28, uint32_t(bits));
    put32(b, 46, clr_used);
    for (size_t i = 0; i < palette.size() && bits == 8; ++i) {
        b[54 + 4 * i] = uint8_t(palette[i]);
        b[54 + 4 * i + 1] = uint8_t(palette[i] >> 8);
        b[54 + 4 * i + 2] = uint8_t(palette[i] >> 16);
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* r = b.data() + off + size_t(h - 1 - y) * row;
        for (int x = 0; x < w; ++x) {
            const uint32_t v = pixel(x, y);
            if (bits == 8) r[x] = uint8_t(v);
            if (bits == 16) { r[2 * x] = uint8_t(v); r[2 * x + 1] = uint8_t(v >> 8); }
            if (bits == 24) { r[3 * x] = uint8_t(v); r[3 * x + 1] = uint8_t(v >> 8); r[3 * x + 2] = uint8_t(v >> 16); }
        }
    }
    return b;
}

// A TGA header followed by the given pixel data.
inline Bytes make_tga(int type, int w, int h, int depth, int desc, const Bytes& data, int id_len = 0) {
    // Sized once: growing the header vector trips GCC 12's -Warray-bounds at -O3.
    const size_t head = 18 + size_t(id_len);
    Bytes b(head + data.size(), 0);
    b[0] = uint8_t(id_len);
    b[2] = uint8_t(type);
    put16(b, 12, uint32_t(w));
    put16(b, 14, uint32_t(h));
    b[16] = uint8_t(depth);
    b[17] = uint8_t(desc);
    std::copy(data.begin(), data.end(), b.begin() + ptrdiff_t(head));
    return b;
}

inline void png_append(png_structp png, png_bytep data, png_size_t n) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
inline void png_no_flush(png_structp) {}

// A PNG of the given libpng colour type; `samples` holds w x h x channels bytes.
inline Bytes make_png(int w, int h, int colour_type, int bit_depth, const Bytes& samples,
                      const std::vector<png_color>& palette = {}, const Bytes& trns = {}) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), bit_depth, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
    png_write_info(png, info);
    const size_t row = png_get_rowbytes(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(samples.data()) + size_t(y) * row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace gfx_test
