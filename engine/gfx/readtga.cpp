// TGA reading of WAlphaBitmap: 32-bit (raw and run-length) with matte
// removal, 24-bit with a key colour.
#include <algorithm>
#include <cstring>

#include "engine/gfx/gxbitmap.h"

namespace gfx {

namespace {

// Walks the pixel data in file order, raw or run-length, and never reads past
// the end. A run that goes past the last pixel of the picture is cut there.
class TgaPixels {
public:
    TgaPixels(const uint8_t* p, size_t size, size_t pos, int bpp, bool rle)
        : p_(p), size_(size), pos_(pos), bpp_(bpp), rle_(rle) {}

    // The first pixel in the data (after the first packet header).
    const uint8_t* first() const {
        const size_t at = pos_ + (rle_ ? 1 : 0);
        return at + size_t(bpp_) <= size_ ? p_ + at : nullptr;
    }

    // Next pixel, or null when the data ends.
    const uint8_t* next() {
        if (!rle_) {
            if (pos_ + size_t(bpp_) > size_) return nullptr;
            const uint8_t* px = p_ + pos_;
            pos_ += size_t(bpp_);
            return px;
        }
        if (left_ == 0) {
            if (pos_ >= size_) return nullptr;
            const uint8_t h = p_[pos_++];
            repeat_ = (h & 0x80) != 0;
            left_ = (h & 0x7F) + 1;
            if (repeat_) {
                if (pos_ + size_t(bpp_) > size_) return nullptr;
                cur_ = p_ + pos_;
                pos_ += size_t(bpp_);
            }
        }
        --left_;
        if (repeat_) return cur_;
        if (pos_ + size_t(bpp_) > size_) return nullptr;
        const uint8_t* px = p_ + pos_;
        pos_ += size_t(bpp_);
        return px;
    }

private:
    const uint8_t* p_;
    size_t size_, pos_;
    int bpp_;
    bool rle_;
    bool repeat_ = false;
    int left_ = 0;
    const uint8_t* cur_ = nullptr;
};

}  // namespace

int WAlphaBitmap::LoadTga(const void* bytes, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (!p || size < 18) return kErrFile;
    const int id_len = p[0], type = p[2], depth = p[16], desc = p[17];
    const int w = rd16(p + 12), h = rd16(p + 14);
    bool rle = false;
    int bpp = 0;
    if ((type == 2 || type == 10) && depth == 32 && (desc & 0xC0) == 0) {
        bpp = 4;
        rle = type == 10;
    } else if (depth == 24) {
        bpp = 3;
        rle = type != 2;
    } else {
        return kErrType;
    }
    const size_t pos = 18 + size_t(id_len);
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    // The least data the picture can come from: raw, every pixel; run-length,
    // one header and one pixel per 128 pixels.
    const uint64_t least = rle ? (pixels + 127) / 128 * uint64_t(1 + bpp) : pixels * uint64_t(bpp);
    if (pos > size || least > size - pos) return kErrFile;

    FreeData();
    const int rc = Create(w, h);
    if (rc != kOk) return rc;
    AlphaData* a = alpha();
    if (pixels == 0) return kOk;

    TgaPixels src(p, size, pos, bpp, rle);
    const uint8_t* first = src.first();
    const bool top_down = (desc & 0x20) != 0;
    uint8_t matte[3] = {0, 0, 0};  // B, G, R
    uint8_t key[3] = {0, 0, 0};
    if (first) {
        if (bpp == 4 && first[3] == 0) std::memcpy(matte, first, 3);
        if (bpp == 3) std::memcpy(key, first, 3);
    }
    for (int row = 0; row < h; ++row) {
        const int y = top_down ? row : h - 1 - row;
        uint16_t* out = Row(y);
        uint8_t* out_a = a->channel + ptrdiff_t(y) * (a->pitch / 2);
        for (int x = 0; x < w; ++x) {
            const uint8_t* px = src.next();
            if (!px) return kErrFile;  // shorter than the header promises
            if (bpp == 3) {
                if (px[0] == key[0] && px[1] == key[1] && px[2] == key[2]) {
                    out[x] = 0;
                    out_a[x] = 0;
                } else {
                    out[x] = rgb565(px[2], px[1], px[0]);
                    out_a[x] = 32;
                }
                continue;
            }
            const int alpha = px[3];
            if (alpha == 0) {
                out[x] = 0;
                out_a[x] = 0;
            } else if (alpha == 255) {
                out[x] = rgb565(px[2], px[1], px[0]);
                out_a[x] = 32;
            } else {
                int c[3];
                for (int k = 0; k < 3; ++k) c[k] = std::clamp(px[k] - ((256 - alpha) * matte[k]) / 256, 0, alpha);
                out[x] = rgb565(uint32_t(c[2]), uint32_t(c[1]), uint32_t(c[0]));
                out_a[x] = uint8_t((alpha + 7) >> 3);
            }
        }
    }
    return kOk;
}

}  // namespace gfx
