// The TGA reader of WAlphaBitmap.
#include <cstddef>
#include <cstdint>

#include "engine/gfx/gxbitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gfx::WAlphaBitmap b;
    b.LoadMemory("f.tga", data, size);
    return 0;
}
