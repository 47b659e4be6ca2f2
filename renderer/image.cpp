/*
 * Turns game bitmaps and encoded files into image_buffer objects and converts between their pixel
 * layouts. The conversions check their input, get zeroed storage without row padding from make,
 * and return a new image that the caller must delete, or null. Files take another path:
 * load_image_file reads the bytes, create_image_file_buffer looks up a decoder by the end of the
 * name, and that decoder fills a fresh buffer. The decoder table starts empty, so
 * register_image_decoders has to run before the first file is requested.
 */
#include "renderer/image.h"

#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "renderer/os.h"
#include "renderer/texture.h"

namespace lumrend {

namespace {

std::atomic<int> g_images{0};

// Pictures beyond this many bytes are refused (a hostile header cannot make
// the decoder ask for gigabytes).
constexpr size_t k_max_image_bytes = size_t(256) << 20;
// Limit for one side, shared by allocate and the PNG reader. Even 16384 x 16384 x 4 is only 2^30,
// so that product fits size_t before it is compared with the byte limit.
constexpr int k_max_side = 16384;

std::map<std::string, image_decoder>& decoders() {
    static std::map<std::string, image_decoder> table;
    return table;
}

// The pitch is in bytes and a pixel takes two, so 100 pixels need at least 200; more than that is
// padding, which src_row steps over.
bool bitmap_ok(const bmpStruct& bmp) {
    return bmp.pixels && bmp.width > 0 && bmp.height > 0 && bmp.pitch >= 2 * bmp.width;
}

const uint16_t* src_row(const bmpStruct& bmp, int y) {
    return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(bmp.pixels) +
                                             static_cast<ptrdiff_t>(y) * bmp.pitch);
}

image_buffer* make(int w, int h, int bpp) {
    auto* img = new image_buffer;
    if (!img->allocate(w, h, bpp)) {
        delete img;
        return nullptr;
    }
    return img;
}

}  // namespace

image_buffer::image_buffer() { ++g_images; }

// Borrowed pixels are left alone, but the palette and transparency tables are freed in either
// case, so both must be malloc or calloc blocks owned by the image.
image_buffer::~image_buffer() {
    if (!borrowed) std::free(pixels);
    std::free(transparency);
    std::free(palette);
    --g_images;
}

// The new block is obtained before the old one goes, so a failed call leaves the former pixels and
// size in place. Exactly 256 MiB, such as 8192 x 8192 x 4, still passes.
bool image_buffer::allocate(int w, int h, int bytes_per_pixel) {
    if (w <= 0 || h <= 0 || bytes_per_pixel <= 0 || w > k_max_side || h > k_max_side) return false;
    const size_t n = static_cast<size_t>(w) * h * bytes_per_pixel;
    if (n > k_max_image_bytes) return false;
    auto* p = static_cast<uint8_t*>(std::calloc(n, 1));
    if (!p) return false;
    if (!borrowed) std::free(pixels);
    pixels = p;
    borrowed = false;
    width = w;
    height = h;
    // Counts bytes, not bits: row and byte_size multiply by it directly.
    m_bits_pixel = bytes_per_pixel;
    return true;
}

void image_buffer::borrow(uint8_t* p, int w, int h, int bytes_per_pixel) {
    if (!borrowed) std::free(pixels);
    pixels = p;
    borrowed = true;
    width = w;
    height = h;
    m_bits_pixel = bytes_per_pixel;
}

int image_buffers_alive() { return g_images.load(); }

image_buffer* rgb565_to_rgb(const bmpStruct& bmp) {
    if (!bitmap_ok(bmp)) return nullptr;
    image_buffer* img = make(bmp.width, bmp.height, 3);
    if (!img) return nullptr;
    for (int y = 0; y < bmp.height; ++y) {
        const uint16_t* s = src_row(bmp, y);
        uint8_t* d = img->row(y);
        for (int x = 0; x < bmp.width; ++x, d += 3) {
            // Red sits in bits 16 to 23 and is stored first, whatever the byte order of the
            // machine. 0xF800 has r = 31, widened to 31 << 3 | 7 = 255, and is stored as 255, 0,
            // 0.
            const uint32_t c = widen565(s[x]);
            d[0] = static_cast<uint8_t>(c >> 16);
            d[1] = static_cast<uint8_t>(c >> 8);
            d[2] = static_cast<uint8_t>(c);
        }
    }
    return img;
}

image_buffer* rgb565_to_rgba(const bmpStruct& bmp) {
    if (!bitmap_ok(bmp)) return nullptr;
    image_buffer* img = make(bmp.width, bmp.height, 4);
    if (!img) return nullptr;
    for (int y = 0; y < bmp.height; ++y) {
        const uint16_t* s = src_row(bmp, y);
        uint8_t* d = img->row(y);
        for (int x = 0; x < bmp.width; ++x, d += 4) {
            const uint32_t c = widen565(s[x]);
            d[0] = static_cast<uint8_t>(c >> 16);
            d[1] = static_cast<uint8_t>(c >> 8);
            d[2] = static_cast<uint8_t>(c);
            d[3] = 255;
        }
    }
    return img;
}

// The key is compared after widening, so it must be a colour widen565 can produce: 0xFF00FF
// matches the pixel 0xF81F, while 0xFE00FF matches nothing. Bits above the low 24 are ignored.
image_buffer* rgb565_to_keyed_rgba(const bmpStruct& bmp, uint32_t key) {
    if (!bitmap_ok(bmp)) return nullptr;
    image_buffer* img = make(bmp.width, bmp.height, 4);
    if (!img) return nullptr;
    key &= 0xFFFFFF;
    for (int y = 0; y < bmp.height; ++y) {
        const uint16_t* s = src_row(bmp, y);
        uint8_t* d = img->row(y);
        for (int x = 0; x < bmp.width; ++x, d += 4) {
            const uint32_t c = widen565(s[x]);
            // The skipped pixel keeps the zeros from allocate, and the loop header still moves d
            // on.
            if (c == key && key != 0) continue;  // 0 is no key: black cannot be one
            d[0] = static_cast<uint8_t>(c >> 16);
            d[1] = static_cast<uint8_t>(c >> 8);
            d[2] = static_cast<uint8_t>(c);
            d[3] = 255;
        }
    }
    return img;
}

image_buffer* alpha_plane(const bmpStruct& bmp) {
    // The plane has one byte where the picture has two, so its rows are half the pitch apart: a
    // pitch of 208 gives a stride of 104. bitmap_ok is not used because pixels may be null here.
    if (!bmp.alpha || bmp.width <= 0 || bmp.height <= 0 || bmp.pitch / 2 < bmp.width) return nullptr;
    image_buffer* img = make(bmp.width, bmp.height, 1);
    if (!img) return nullptr;
    const int stride = bmp.pitch / 2;
    for (int y = 0; y < bmp.height; ++y) {
        const uint8_t* s = bmp.alpha + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* d = img->row(y);
        for (int x = 0; x < bmp.width; ++x) d[x] = alpha32_to_255(s[x]);
    }
    return img;
}

image_buffer* rgb_plus_alpha(const image_buffer& rgb, const image_buffer& alpha) {
    if (rgb.m_bits_pixel != 3 || alpha.m_bits_pixel != 1 || rgb.width != alpha.width || rgb.height != alpha.height)
        return nullptr;
    image_buffer* img = make(rgb.width, rgb.height, 4);
    if (!img) return nullptr;
    const size_t n = static_cast<size_t>(rgb.width) * rgb.height;
    const uint8_t* c = rgb.pixels;
    const uint8_t* a = alpha.pixels;
    uint8_t* d = img->pixels;
    for (size_t i = 0; i < n; ++i, c += 3, d += 4) {
        d[0] = c[0];
        d[1] = c[1];
        d[2] = c[2];
        d[3] = a[i];
    }
    return img;
}

image_buffer* palette_to_rgba(const image_buffer& src) {
    if (src.m_bits_pixel != 1 || !src.palette) return nullptr;
    image_buffer* img = make(src.width, src.height, 4);
    if (!img) return nullptr;
    const size_t n = static_cast<size_t>(src.width) * src.height;
    uint8_t* d = img->pixels;
    for (size_t i = 0; i < n; ++i, d += 4) {
        const uint8_t k = src.pixels[i];
        d[0] = src.palette[k * 3];
        d[1] = src.palette[k * 3 + 1];
        d[2] = src.palette[k * 3 + 2];
        d[3] = (src.transparency && k < src.transparency_count) ? src.transparency[k] : 255;
    }
    return img;
}

// Columns from width on stay zero: with width 5, padded_width 8 and bpp 4, each row gets 20 bytes
// and keeps 12 zeros.
image_buffer* row_copy(const uint8_t* src, int width, int height, int pitch, int bpp, int padded_width) {
    if (!src || width <= 0 || height <= 0 || bpp <= 0 || padded_width < width || pitch < width * bpp) return nullptr;
    image_buffer* img = make(padded_width, height, bpp);
    if (!img) return nullptr;
    for (int y = 0; y < height; ++y)
        std::memcpy(img->row(y), src + static_cast<ptrdiff_t>(y) * pitch, static_cast<size_t>(width) * bpp);
    return img;
}

void register_image_decoder(const char* ext, image_decoder decoder) { decoders()[ext] = decoder; }

void register_image_decoders() {
    register_image_decoder("png", decode_png);
    register_atlas_group("default", "d", false);
}

image_buffer* create_image_file_buffer(const char* name, const uint8_t* data, size_t size) {
    const size_t len = name ? std::strlen(name) : 0;
    // The last three characters select the decoder, case sensitively and without looking for a
    // dot; a shorter name is looked up whole.
    const std::string ext = len >= 3 ? std::string(name + len - 3) : std::string(name ? name : "");
    const auto it = decoders().find(ext);
    if (it == decoders().end()) {
        log_message("c++", "create_image_file_buffer %s no func...", name ? name : "");
        return nullptr;
    }
    auto* img = new image_buffer;
    if (!it->second(img, data, size, name)) {
        log_message("c++", "create_image_file_buffer %s failed...", name);
        delete img;
        return nullptr;
    }
    img->name = name;
    img->atlas_group = atlas_group_of(name);
    return img;
}

image_buffer* load_image_file(const char* name) {
    if (!name) return nullptr;
    int size = 0;
    char* bytes = read_res_file((std::string("res/") + name).c_str(), &size);
    if (!bytes) return nullptr;
    image_buffer* img = create_image_file_buffer(name, reinterpret_cast<const uint8_t*>(bytes),
                                                 static_cast<size_t>(size));
    // The file bytes go before the image is returned, so a decoder must copy whatever it keeps.
    delete[] bytes;
    return img;
}

namespace {

// Read position over the encoded bytes. pos stays at or below size, which keeps size - pos in the
// read callback from wrapping.
struct png_source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void png_read_cb(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<png_source*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "pngReaderCallback failed");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// libpng does not allow an error handler to return, so this jumps back to the setjmp in
// decode_png; the message text is dropped.
void png_error_cb(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warning_cb(png_structp, png_const_charp) {}

}  // namespace

// The image's pixels and size are replaced only after the whole file has been read, so a failure
// leaves them as they were; the palette and transparency tables may already be filled by then.
// Palette files give one index byte per pixel, to be resolved by palette_to_rgba; other files give
// 3 or 4 bytes.
bool decode_png(image_buffer* image, const uint8_t* data, size_t size, const char*) {
    if (!image || !data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_cb, png_warning_cb);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    png_source src{data, size, 0};
    // Everything the jump may have to free lives in these two.
    uint8_t* volatile pixels = nullptr;
    // The pointers themselves are volatile, because plain locals changed after setjmp have
    // indeterminate values once longjmp returns there.
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(pixels);
        std::free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, png_read_cb);
    png_set_user_limits(png, k_max_side, k_max_side);
    png_read_info(png, info);

    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int color = png_get_color_type(png, info);

    if (color == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
        if (png_get_PLTE(png, info, &pal, &n) && pal) {
            // Zeroed, so entries beyond the file's own palette read as black and the count can be
            // set to 256 regardless.
            if (!image->palette) image->palette = static_cast<uint8_t*>(std::calloc(768, 1));
            if (!image->palette) png_error(png, "out of memory");
            for (int i = 0; i < n && i < 256; ++i) {
                image->palette[i * 3] = pal[i].red;
                image->palette[i * 3 + 1] = pal[i].green;
                image->palette[i * 3 + 2] = pal[i].blue;
            }
            image->palette_count = 256;
        }
        png_bytep trans = nullptr;
        int nt = 0;
        if (png_get_tRNS(png, info, &trans, &nt, nullptr) && trans && nt > 0) {
            if (!image->transparency) image->transparency = static_cast<uint8_t*>(std::calloc(256, 1));
            if (!image->transparency) png_error(png, "out of memory");
            nt = nt > 256 ? 256 : nt;
            std::memcpy(image->transparency, trans, static_cast<size_t>(nt));
            image->transparency_count = nt;
        }
        if (depth < 8) png_set_packing(png);  // one byte per index, first pixel from the high bits
    }
    // After these settings each sample is one byte and grey fills three channels: 1-bit grey ends
    // as 3 bytes per pixel, 16-bit grey with alpha as 4.
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_strip_16(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // Applies the transforms set above to the reported layout; channels and row bytes asked for
    // earlier would describe the file's format instead.
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    if (row_bytes != static_cast<size_t>(w) * channels || static_cast<size_t>(h) * row_bytes > k_max_image_bytes)
        png_error(png, "unexpected row layout");
    pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(h) * row_bytes));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
    if (!pixels || !rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels + static_cast<size_t>(y) * row_bytes;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    // No libpng call follows, so no error jump can free the pixels once the image owns them.
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);

    if (!image->borrowed) std::free(image->pixels);
    image->pixels = pixels;
    image->borrowed = false;
    image->width = static_cast<int>(w);
    image->height = static_cast<int>(h);
    image->bits_per_channel = 8;
    image->m_bits_pixel = channels;
    return true;
}

}  // namespace lumrend
