#pragma once
// Shared pixel conventions, data records and result codes of the 2D core.
//
// Colour pixels are RGB565 (red 15-11, green 10-5, blue 4-0). Alpha planes
// hold one byte per pixel on a 0..32 scale, rows pitch/2 bytes apart.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace gfx {

// Four-character result codes: bytes from the most significant down.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}
// A position worked out wide, brought back into a record's 32-bit field:
// one beyond the range lies off every bitmap either way.
constexpr int32_t clamp_position(int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

constexpr int kOk = 0;
constexpr int kErrCreate = int(fourcc('b', 'C', 'R', 'T'));   // no memory for a buffer or record
constexpr int kErrNoBlitter = int(fourcc('b', 'U', 'B', 'T')); // no blitter for the style
constexpr int kErrNull = int(fourcc('b', 'N', 'U', 'L'));      // object not valid
constexpr int kErrNotFound = int(fourcc('b', 'N', 'O', 'T'));  // file could not be opened
constexpr int kErrFile = int(fourcc('b', 'F', 'I', 'L'));      // not an image / decode failed
constexpr int kErrType = int(fourcc('b', 'T', 'Y', 'P'));      // unsupported depth or kind
constexpr int kErrGlyph = int(fourcc('c', 'C', 'R', 'T'));
constexpr int kErrSpriteFile = int(fourcc('r', 'F', 'L', 'E'));
constexpr int kErrBlit = int(fourcc('g', 'B', 'L', 'T'));      // presenting failed

constexpr uint16_t kColorKey = 0xF81F;

// Type codes handed to the renderer bridge.
enum TypeCode : int {
    kTypeBitmap = 1,
    kTypeAlphaBitmap = 2,
    kTypeBox = 3,
    kTypeSprite = 4,
    kTypeChar = 5,
    kTypeMask = 6,
    kTypeLine = 7,
    kTypeParticle = 8,
    kTypeMesh = 9,
};

struct Rect {
    int x, y, w, h;
};

// Byte pitch of a colour row: twice the width rounded up to 8.
constexpr int32_t row_pitch(int32_t w) { return (2 * w + 7) & ~7; }

// Packed form: green to bits 21-26, red and blue in place.
constexpr uint32_t kPackMask = 0x07E0F81Fu;
constexpr uint32_t pack565(uint32_t c) { return (c | (c << 16)) & kPackMask; }
constexpr uint16_t fold565(uint32_t p) { return uint16_t((p | (p >> 16)) & 0xFFFF); }

// The 32-level blend: each channel of base moves k/32 of the way toward
// `toward` (k = 0 gives base, k = 32 gives toward). Unsigned wrap-around of
// the difference is part of the result.
constexpr uint16_t Blend565(uint16_t base, uint16_t toward, uint32_t k) {
    const uint32_t x = pack565(base), y = pack565(toward);
    return fold565((x + (((y - x) * k) >> 5)) & kPackMask);
}

constexpr uint16_t rgb565(uint32_t r8, uint32_t g8, uint32_t b8) {
    return uint16_t(((r8 >> 3) << 11) | ((g8 >> 2) << 5) | (b8 >> 3));
}

// Widening to 0xRRGGBB copies the low bits into the new low bits.
constexpr uint32_t Rgb565To888(uint16_t c) {
    const uint32_t r5 = c >> 11, g6 = (c >> 5) & 63, b5 = c & 31;
    const uint32_t r = (r5 << 3) | (r5 & 7), g = (g6 << 2) | (g6 & 3), b = (b5 << 3) | (b5 & 7);
    return (r << 16) | (g << 8) | b;
}

// Every data record begins with the offset and size.
struct ObjectData {
    int32_t x, y, w, h;
};

// Data record of bitmaps and canvases.
struct BitmapData : ObjectData {
    int32_t pitch;          // bytes per colour row, row_pitch(w)
    uint16_t* pixels;       // first pixel of row 0
    void* owned_pixels;     // buffer to free, null for a view
    int32_t opacity;        // 0..255, read by the opacity styles
    uint8_t alpha_plane;    // 1: blitters also keep this record's alpha plane
    uint8_t alpha_record;   // 1: this is an AlphaData, `channel` says where the plane is
};

// Data record of alpha bitmaps and alpha canvases.
struct AlphaData : BitmapData {
    uint8_t* channel;       // alpha plane, 0..32, rows pitch/2 bytes apart
    void* owned_channel;    // alpha buffer to free, null when shared
};

// Where a destination's alpha plane is, or null. A record without a known
// plane never gets alpha writes, whatever its flag says.
inline uint8_t* dest_alpha(const BitmapData* d) {
    if (!d->alpha_plane || !d->alpha_record) return nullptr;
    return static_cast<const AlphaData*>(d)->channel;
}

// Data record of a box.
struct BoxData : ObjectData {
    int32_t opacity;
    int32_t color;  // low 16 bits RGB565
};

// Data record of a line. The two fields after the offset are unused.
struct LineData : ObjectData {
    int32_t dx, dy;     // >= 0
    uint8_t direction;  // 1: top-left to bottom-right, 0: bottom-left to top-right
    uint16_t color;
    int32_t opacity;
};

// A blitter draws the source record onto the destination record and returns 0.
using Blitter = int (*)(BitmapData* dst, const void* src);

// Draw-list blocks are sized from the largest record a canvas copies: the
// core's own records, and the room kept for the records of the modules drawn
// through canvases above the core. Such a module owns its records' sizes and
// checks each record here, with fits_draw_block<T> (the one check: a record
// that outgrows the room stops the build at its own header).
constexpr size_t max_size(size_t a, size_t b) { return a > b ? a : b; }
constexpr size_t kDrawBlockAlign = 16;
constexpr size_t kModuleRecordRoom = 80;
constexpr size_t kDrawBlockSize =
    (max_size(max_size(max_size(sizeof(BitmapData), sizeof(AlphaData)), max_size(sizeof(BoxData), sizeof(LineData))),
              kModuleRecordRoom) +
     kDrawBlockAlign - 1) & ~(kDrawBlockAlign - 1);
template <class T>
constexpr bool fits_draw_block = sizeof(T) <= kDrawBlockSize && alignof(T) <= kDrawBlockAlign &&
                                 std::is_trivially_copyable_v<T>;
static_assert(fits_draw_block<AlphaData> && fits_draw_block<BitmapData>);
static_assert(fits_draw_block<BoxData> && fits_draw_block<LineData>);

}  // namespace gfx
