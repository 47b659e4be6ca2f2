// JPEG decoding into bitmaps (RGB565) and to RGB24.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"
#include "platform/jpeg.h"

namespace {
void quiet(const char*, const char*, int, const char*, const char*) {}
// Pictures above this are decoded in the game but too slow for a fuzz run.
constexpr uint64_t kMaxPixels = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gfx::set_assert_sink(quiet);
    {
        platform::JpegDecoder probe;
        if (!probe.open(data, size, kMaxPixels)) return 0;
        std::vector<uint8_t> rgb(size_t(probe.width()) * size_t(probe.height()) * 3);
        probe.read_rgb24(rgb.data(), size_t(probe.width()) * 3);
    }
    gfx::WBitmap b;
    gfx::WBitmap::LoadJpeg(&b, data, size);
    return 0;
}
