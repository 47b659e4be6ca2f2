// BMP and JPEG dispatch of WBitmap::LoadMemory, fresh and into an existing bitmap.
#include <cstddef>
#include <cstdint>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"

namespace {
void quiet(const char*, const char*, int, const char*, const char*) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gfx::set_assert_sink(quiet);
    {
        gfx::WBitmap fresh;
        fresh.LoadMemory("f.bmp", data, size);
    }
    {
        gfx::WBitmap existing(7, 5);
        existing.LoadMemory("f.bmp", data, size);
    }
    return 0;
}
