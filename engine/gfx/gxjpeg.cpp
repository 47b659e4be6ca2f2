// JPEG pictures: decoding into bitmaps under the process-wide JPEG lock, the
// splash picture and screenshot writing.
#include <cstdio>
#include <mutex>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"
#include "platform/jpeg.h"

namespace gfx {

namespace {

// Held around every decode: the map block loader thread decodes blocks while
// the main thread decodes other pictures.
std::mutex& jpeg_lock() {
    static std::mutex m;
    return m;
}

// The decoding steps report with the picture library's own check texts.
constexpr const char* kSource = "gfx/gxjpeg.cpp";

bool open_picture(platform::JpegDecoder& dec, const void* bytes, size_t size) {
    if (dec.open(bytes, size)) return true;
    assert_report("IJL_OK == jerr", kSource, 158);
    return false;
}

bool decoded(bool ok) {
    if (!ok) assert_report("IJL_OK == jerr", kSource, 205);
    return ok;
}

bool have_pixels(bool ok) {
    if (!ok) assert_report("NULL != pixel_buf", kSource, 171);
    return ok;
}

}  // namespace

int WBitmap::LoadJpeg(WBitmap* bitmap, const void* bytes, size_t size) {
    std::lock_guard<std::mutex> hold(jpeg_lock());
    platform::JpegDecoder dec;
    bool ok = open_picture(dec, bytes, size);
    if (ok) {
        const int w = dec.width(), h = dec.height();
        const BitmapData* d = bitmap->bmp();
        // Map blocks are decoded again and again into bitmaps of one size:
        // keep the buffer then.
        if (!(d && d->pixels && d->w == w && d->h == h)) ok = have_pixels(bitmap->Create(w, h, 0) == kOk);
        if (ok) ok = decoded(dec.read_rgb565(bitmap->bmp()->pixels, size_t(bitmap->bmp()->pitch)));
    }
    if (!ok) {
        assert_report("0", kSource, 250);
        return kErrFile;
    }
    return kOk;
}

bool LoadJpegDIB(const char* path, JpegDib* out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<uint8_t> file;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + n);
    std::fclose(f);

    std::lock_guard<std::mutex> hold(jpeg_lock());
    platform::JpegDecoder dec;
    if (!open_picture(dec, file.data(), file.size())) return false;
    const int w = dec.width(), h = dec.height();
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    if (!decoded(dec.read_rgb24(rgb.data(), size_t(w) * 3))) return false;
    out->width = w;
    out->height = h;
    out->stride = (w * 3 + 3) & ~3;
    out->bgr.assign(size_t(out->stride) * size_t(h), 0);
    for (int j = 0; j < h; ++j) {
        const uint8_t* s = rgb.data() + size_t(j) * size_t(w) * 3;
        uint8_t* d = out->bgr.data() + size_t(j) * size_t(out->stride);
        for (int i = 0; i < w; ++i) {
            d[3 * i] = s[3 * i + 2];
            d[3 * i + 1] = s[3 * i + 1];
            d[3 * i + 2] = s[3 * i];
        }
    }
    return true;
}

bool SaveJpeg(int width, int height, const uint8_t* rgb, const char* path) {
    if (width <= 0 || height <= 0 || !rgb || !path) {
        std::printf("ijlInit(&jcprops) != IJL_OK\n");
        return false;
    }
    // The sources deliver rows from the bottom up; the file is upright.
    const size_t row = size_t(width) * 3;
    std::vector<uint8_t> upright(row * size_t(height));
    for (int j = 0; j < height; ++j)
        std::copy(rgb + size_t(height - 1 - j) * row, rgb + size_t(height - j) * row, upright.data() + size_t(j) * row);
    if (!platform::jpeg_write_rgb24(path, width, height, upright.data(), 70)) {
        std::printf("ijlWrite(&jcprops) != IJL_OK\n");
        return false;
    }
    return true;
}

}  // namespace gfx
