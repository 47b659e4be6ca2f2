// The renderer's PNG path: the decoder table, decode_png and the palette
// expansion a texture upload makes of paletted files.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "renderer/image.h"
#include "renderer/os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        lumrend::set_message_sink([](const char*, void*) {}, nullptr);
        lumrend::register_image_decoder("png", lumrend::decode_png);
        return true;
    }();
    (void)once;
    std::unique_ptr<lumrend::image_buffer> img(lumrend::create_image_file_buffer("f.png", data, size));
    if (!img) return 0;
    if (img->width <= 0 || img->height <= 0 || !img->pixels) __builtin_trap();
    const size_t n = img->byte_size();
    volatile uint8_t sink = 0;
    sink = sink ^ img->pixels[n - 1];  // the whole picture must be there
    if (img->m_bits_pixel == 1 && img->palette) {
        std::unique_ptr<lumrend::image_buffer> rgba(lumrend::palette_to_rgba(*img));
        if (!rgba) __builtin_trap();
    }
    return 0;
}
