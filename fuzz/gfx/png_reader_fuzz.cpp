// The PNG reader of WAlphaBitmap, standalone and with frame sizes.
#include <cstddef>
#include <cstdint>

#include "engine/gfx/gxbitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        gfx::WAlphaBitmap b;
        b.LoadMemory("f.png", data, size);
    }
    {
        gfx::WAlphaBitmap b;
        b.LoadPng(gfx::WAlphaBitmap::FrameInfo{3, 2, 1, 1, size}, data);
    }
    return 0;
}
