// Glyph planes, both glyph blitters and the UTF-8 decoder on hostile input:
// byte 0 the edge width (0..3), bytes 1-2 width and rows (0..31), byte 3
// mono flag, bytes 4-5 the placement, then the glyph bits, and what is left
// over is decoded as text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxfont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const int edge = data[0] & 3, width = data[1] & 31, rows = data[2] & 31;
    const bool mono = data[3] & 1;
    const int px = int(int8_t(data[4])) / 4, py = int(int8_t(data[5])) / 4;
    const size_t pitch = mono ? size_t(width + 7) / 8 : size_t(width);
    const size_t bits = pitch * size_t(rows);
    data += 6;
    size -= 6;
    if (size < bits) return 0;
    const std::vector<uint8_t> image(data, data + bits);
    gfx::GlyphImage img;
    img.width = width;
    img.rows = rows;
    img.pitch = ptrdiff_t(pitch);
    img.mono = mono;
    img.top_row = image.data();
    gfx::GlyphEntry e;
    if (gfx::build_glyph(img, edge, 0, &e) == 0) {
        gfx::glyph_data g{};
        g.w = e.w;
        g.h = e.h;
        g.planes = e.buffer.get();
        g.color = 0xFFFF;
        g.color2 = 0x001F;
        g.edge_color = 0x07E0;
        g.edge = uint8_t(edge);
        gfx::WBitmap plain(16, 16);
        plain.bmp()->x = px;
        plain.bmp()->y = py;
        gfx::_font16_edge_rq(plain.bmp(), &g);
        gfx::WAlphaCanvas alpha(16, 16);
        alpha.bmp()->x = px;
        alpha.bmp()->y = py;
        gfx::_font16_alpha_rq(alpha.bmp(), &g);
    }
    const std::string text(reinterpret_cast<const char*>(data + bits), size - bits);
    int code = 0;
    for (const char* p = text.c_str(); int k = gfx::utf8_decode(p, &code); p += k) {
    }
    return 0;
}
