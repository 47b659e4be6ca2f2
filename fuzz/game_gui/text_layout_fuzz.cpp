// Rich text from hostile bytes: the code parser and the layout of whatever
// the bytes hold (codes, invalid UTF-8, zero bytes, texts cut anywhere) at a
// width from the first byte, with pictures on or off; then reflow, size,
// links, the typewriter draw and the colour-code conversions. Glyphs come
// from no font file, so every glyph measures 0 and spacers set the widths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/gfx/gxcanvas.h"
#include "game/gui/text_code.h"
#include "game/gui/text_layout.h"

using namespace gamengine::gui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int width = data[0] * 4;
    const int flags = data[1];
    data += 2;
    size -= 2;
    // Exactly the bytes, no terminator: nothing past them may be read.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);
    {
        text_layout layout(width);
        layout.pictures_enabled = flags & 1;
        layout.codes_enabled = (flags & 2) ? 0 : 1;
        layout.wrap_by_line_signs = (flags & 4) ? 0 : 1;
        if (flags & 8) set_line_signs(".,!");
        layout.add_text(text.get(), size);
        layout.reflow(width / 2 + 1, 0);
        const text_size s = layout.get_text_size();
        if (s.height < 0) __builtin_trap();
        layout.link_at(0, flags, s.height / 2);
        layout.fit_lines(1, 40);
        layout.max_atoms_shown = flags & 16 ? int(size % 7) : -1;
        gfx::WCanvas canvas(64, 64);
        canvas.BeginRender();
        layout.draw_from_line(0, &canvas, 64, 0, 0);
        canvas.DropFrame();
        layout.tick();
        layout.tick();
        text_layout codes(width);
        if (size) parse_code(codes, text.get(), size);
    }
    const std::string z(reinterpret_cast<const char*>(data), size);
    std::uint32_t out = 0;
    parse_text_color_code(&out, z.c_str());
    text_color_from_code(z.c_str());
    clear_line_signs();
    return 0;
}
