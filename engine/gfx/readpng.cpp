// PNG reading of WAlphaBitmap through libpng, from memory.
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/gfx/gxbitmap.h"

namespace gfx {

namespace {

// Largest side accepted; the decoder refuses bigger pictures before it
// allocates anything.
constexpr png_uint_32 kMaxSide = 16384;
// Floor of the chunk allocation limit, so that a small file's compressed
// text or profile may still unpack a little larger than the file.
constexpr size_t kMinChunkLimit = 64 * 1024;

struct MemoryReader {
    const uint8_t* base;
    size_t size;
    size_t pos;
};

void read_callback(png_structp png, png_bytep out, png_size_t n) {
    MemoryReader* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (n > r->size - r->pos) png_error(png, "pngReaderCallback failed");
    std::memcpy(out, r->base + r->pos, n);
    r->pos += n;
}

void quiet_warning(png_structp, png_const_charp) {}
// Errors come back as a failed decode, without a console line.
[[noreturn]] void error_exit(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Decoded picture: width x height pixels of R, G, B (and A with 4
// channels), rows top down, row_bytes apart.
struct Decoded {
    png_uint_32 w = 0, h = 0;
    int channels = 4;
    size_t row_bytes = 0;
    uint8_t* pixels = nullptr;  // malloc'd
};

// Only plain data lives in this frame: libpng's error exit jumps out of it.
bool decode_png(const uint8_t* data, size_t size, Decoded* out) {
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_exit, quiet_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemoryReader reader{data, size, 0};
    // Set after setjmp and freed on the error path: kept in memory.
    png_bytep* volatile rows = nullptr;
    uint8_t* volatile pixels = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(rows);
        std::free(pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, read_callback);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    // No chunk can be larger than the file holding it. libpng only warns
    // about a length beyond this limit and would still allocate for a chunk
    // it reads (text, profiles): every chunk but IHDR, PLTE, tRNS, IDAT and
    // IEND is skipped unread, which changes nothing for the transforms used
    // here (no gamma, no shifts).
    png_set_chunk_malloc_max(png, std::max<size_t>(size, kMinChunkLimit));
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    if (channels != 3 && channels != 4) png_error(png, "unexpected channel count");
    const size_t row_bytes = png_get_rowbytes(png, info);
    if (row_bytes < size_t(w) * size_t(channels)) png_error(png, "unexpected row size");
    pixels = static_cast<uint8_t*>(std::malloc(std::max<size_t>(row_bytes * h, 1)));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * std::max<png_uint_32>(h, 1)));
    if (!pixels || !rows) png_error(png, "out of memory");
    for (png_uint_32 j = 0; j < h; ++j) rows[j] = pixels + size_t(j) * row_bytes;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    out->w = w;
    out->h = h;
    out->channels = channels;
    out->row_bytes = row_bytes;
    out->pixels = pixels;
    return true;
}

// One row of n pixels of C channels to RGB565 and the 5-bit alpha; three
// channels are opaque.
template <int C>
void convert_row(const uint8_t* s, uint16_t* out, uint8_t* out_a, int n) {
    for (int i = 0; i < n; ++i) {
        out[i] = rgb565(s[C * i], s[C * i + 1], s[C * i + 2]);
        out_a[i] = C == 4 ? uint8_t((s[C * i + 3] + 7) >> 3) : uint8_t(32);
    }
}

// Converts the decoded picture into the bitmap's colour and alpha. A picture
// smaller than the bitmap leaves the rest transparent black.
void convert(WAlphaBitmap* bm, const Decoded& img) {
    AlphaData* a = bm->alpha();
    a->alpha_plane = 1;
    const int w = std::min<int64_t>(a->w, img.w), h = std::min<int64_t>(a->h, img.h);
    for (int j = 0; j < a->h; ++j) {
        uint16_t* out = bm->Row(j);
        uint8_t* out_a = a->channel + ptrdiff_t(j) * (a->pitch / 2);
        const int n = j < h ? w : 0;
        const uint8_t* s = img.pixels + size_t(j) * img.row_bytes;
        if (img.channels == 4) convert_row<4>(s, out, out_a, n);
        else convert_row<3>(s, out, out_a, n);
        std::fill(out + n, out + a->w, uint16_t(0));
        std::fill(out_a + n, out_a + a->w, uint8_t(0));
    }
}

}  // namespace

bool WAlphaBitmap::LoadPng(const FrameInfo& fi, const void* bytes) {
    if (Create(fi.w, fi.h) != kOk) return false;
    alpha()->x = fi.x;
    alpha()->y = fi.y;
    Decoded img;
    if (!decode_png(static_cast<const uint8_t*>(bytes), fi.size, &img)) return false;
    convert(this, img);
    std::free(img.pixels);
    return true;
}

int WAlphaBitmap::LoadPngMemory(const void* bytes, size_t size) {
    Decoded img;
    if (!decode_png(static_cast<const uint8_t*>(bytes), size, &img)) return -1;
    const int rc = Create(int(img.w), int(img.h));
    if (rc == kOk) convert(this, img);
    std::free(img.pixels);
    return rc == kOk ? 0 : -1;
}

}  // namespace gfx
