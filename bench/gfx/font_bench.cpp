// Text drawing beside its references, in glyphs/s; the ratios are printed at
// the end.
//  - Cached glyphs onto a canvas (queue and render) against pixman compositing
//    the same coverage planes (solid colour OVER an a8 mask onto r5g6b5).
//  - The first render of 2,000 distinct characters (cache fill, planes)
//    against FreeType rendering the same characters alone.
// The font is WenQuanYi Zen Hei from the system's font folder
// (fonts-wqy-zenhei); without it the benchmarks report an error.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/gfx/fontres.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxfont.h"
#include "bench/support/ratio.h"

using namespace gfx;

namespace {

const char kFontPath[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
// The pixel size passed both to create_font and to FreeType, so that the two render glyphs of the
// same size.
constexpr int kSize = 16;
constexpr int kDistinct = 2000;

// Reads the file on the first call and keeps the bytes until the program ends. If it can't be
// opened the vector stays empty, and that is what the benchmarks test before they start.
const std::vector<uint8_t>& font_bytes() {
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b;
        // Opened at its end, so that tellg gives the size; the seek back to 0 must come before the
        // read.
        std::ifstream in(kFontPath, std::ios::binary | std::ios::ate);
        if (!in) return b;
        b.resize(size_t(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
        return b;
    }();
    return bytes;
}

// Ignores the name it is asked for and hands out a copy of the font's bytes, so the path given to
// create_font need not exist on disk.
bool reader(const char*, std::vector<uint8_t>* out) {
    if (font_bytes().empty()) return false;
    *out = font_bytes();
    return true;
}

// 64 characters of mixed Latin and Chinese text.
const char kLine[] = "Vellmar 2D client text 中文字体渲染测试，每一个字都从缓存里画出来。ABCDEFGHIJ klmnop";

// Counts the characters above code 32, so spaces are left out: "a b" gives 2. The loop moves on by
// the byte length of each character and stops when the decoder returns 0 or less.
int code_count(const char* text) {
    int n = 0, code = 0;
    for (int k; (k = utf8_decode(text, &code)) > 0; text += k) n += code > 32;
    return n;
}

void glyph_rate(benchmark::State& st, double glyphs) {
    st.counters["glyphs/s"] = benchmark::Counter(glyphs * double(st.iterations()), benchmark::Counter::kIsRate);
}

void Text_OursCanvas(benchmark::State& st) {
    if (font_bytes().empty()) return st.SkipWithError("fonts-wqy-zenhei is not installed");
    set_font_file_reader(reader);
    // Drops the fonts left by an earlier benchmark, so that this one starts with a fresh record.
    release_fonts();
    FontRecord* f = find_font(create_font("font/zenhei.ttc", kSize, 400, 0));
    WCanvas canvas(1024, 768);
    get_text_width(f, kLine);  // fill the cache
    const int per_line = code_count(kLine);
    for (auto _ : st) {
        canvas.BeginRender();
        // 16 lines, 20 pixels apart, starting at y = 4; the pixman version uses the same places.
        for (int row = 0; row < 16; ++row) {
            canvas.SetDrawPos(4, 4 + row * 20);
            draw_text(kLine, f, &canvas, 0xFFFF, 0, 0);
        }
        canvas.SetDrawPos(0, 0);
        canvas.Render();
    }
    glyph_rate(st, 16.0 * per_line);
    release_fonts();
}

void Text_PixmanA8(benchmark::State& st) {
    if (font_bytes().empty()) return st.SkipWithError("fonts-wqy-zenhei is not installed");
    set_font_file_reader(reader);
    release_fonts();
    FontRecord* f = find_font(create_font("font/zenhei.ttc", kSize, 400, 0));
    // Puts the line's glyphs into the cache, where the loop below reads their planes and measures.
    get_text_width(f, kLine);
    // The same planes as pixman masks (rows padded to 4 bytes), placed as the
    // text functions place them.
    struct Mask {
        // The image points into bits without copying, so the vector must stay unchanged as long as
        // the image is in use.
        pixman_image_t* img = nullptr;
        std::vector<uint32_t> bits;
        int x, y, w, h;
    };
    std::vector<Mask> masks;
    int pen = 4, code = 0;
    for (const char* p = kLine; int k = utf8_decode(p, &code); p += k) {
        const GlyphEntry& e = f->glyphs[code];
        // A blank has no plane to draw and gets no mask, but the pen still moves on by its advance
        // below.
        if (code > 32 && e.w > 0 && e.h > 0) {
            Mask m;
            // Rounds up to a multiple of 4, as pixman's strides require: a width of 13 gives 16.
            // The cached planes are packed without padding, hence the copy row by row.
            const int stride = (e.w + 3) & ~3;
            m.bits.assign(size_t(stride / 4) * size_t(e.h), 0);
            for (int y = 0; y < e.h; ++y)
                std::memcpy(reinterpret_cast<uint8_t*>(m.bits.data()) + size_t(y) * size_t(stride),
                            e.buffer.get() + size_t(y) * size_t(e.w), size_t(e.w));
            m.x = pen - e.x;
            m.y = -e.y;
            m.w = e.w;
            m.h = e.h;
            masks.push_back(std::move(m));
        }
        pen += e.advance;
    }
    for (Mask& m : masks) {
        const int stride = (m.w + 3) & ~3;
        m.img = pixman_image_create_bits(PIXMAN_a8, m.w, m.h, m.bits.data(), stride);
    }
    std::vector<uint16_t> dst(size_t(1024) * 768, 0);
    pixman_image_t* target = pixman_image_create_bits(PIXMAN_r5g6b5, 1024, 768, reinterpret_cast<uint32_t*>(dst.data()), 2048);
    // Opaque white at 16 bits per channel, the same colour as the 0xFFFF passed to draw_text.
    const pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    pixman_image_t* solid = pixman_image_create_solid_fill(&white);
    for (auto _ : st) {
        for (int row = 0; row < 16; ++row)
            for (const Mask& m : masks)
                pixman_image_composite32(PIXMAN_OP_OVER, solid, m.img, target, 0, 0, 0, 0, m.x, 4 + row * 20 + m.y, m.w,
                                         m.h);
        benchmark::DoNotOptimize(dst.data());
    }
    // Counts the masks composited per line, so characters without a plane are not credited.
    glyph_rate(st, 16.0 * double(masks.size()));
    for (Mask& m : masks) pixman_image_unref(m.img);
    pixman_image_unref(target);
    pixman_image_unref(solid);
    release_fonts();
}

// Writes consecutive code points from U+4E00 as three-byte UTF-8, so no character repeats and none
// is found in the cache. The first, 0x4E00, becomes the bytes E4 B8 80.
std::string distinct_text() {
    std::string s;
    for (int i = 0; i < kDistinct; ++i) {
        const int c = 0x4E00 + i;
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 63));
        s += char(0x80 | (c & 63));
    }
    return s;
}

void FirstRender_Ours(benchmark::State& st) {
    if (font_bytes().empty()) return st.SkipWithError("fonts-wqy-zenhei is not installed");
    set_font_file_reader(reader);
    const std::string text = distinct_text();
    release_fonts();
    FontRecord* f = find_font(create_font("font/zenhei.ttc", kSize, 400, 0));
    for (auto _ : st) {
        // Must be inside the loop: with the glyphs still cached, the second iteration would time
        // mere lookups.
        clear_glyphs(f);
        benchmark::DoNotOptimize(get_text_width(f, text.c_str()));
    }
    glyph_rate(st, kDistinct);
    release_fonts();
}

void FirstRender_FreeType(benchmark::State& st) {
    if (font_bytes().empty()) return st.SkipWithError("fonts-wqy-zenhei is not installed");
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    // FreeType does not copy the memory, so the bytes must outlive the face; the static vector
    // does.
    FT_New_Memory_Face(lib, font_bytes().data(), FT_Long(font_bytes().size()), 0, &face);
    FT_Set_Pixel_Sizes(face, kSize, kSize);
    for (auto _ : st) {
        for (int i = 0; i < kDistinct; ++i) {
            // Each call renders into the face's one glyph slot over the last bitmap, so nothing is
            // stored, unlike the cache filled above.
            FT_Load_Char(face, FT_ULong(0x4E00 + i), FT_LOAD_RENDER);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    glyph_rate(st, kDistinct);
    // The face belongs to the library and has to go first.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

BENCHMARK(Text_OursCanvas);
BENCHMARK(Text_PixmanA8);
BENCHMARK(FirstRender_Ours);
BENCHMARK(FirstRender_FreeType);

}  // namespace

int main(int argc, char** argv) {
    // Must match the counter name in glyph_rate, or the table finds no values.
    bench_support::RunValues rates("glyphs/s");
    return bench_support::run_main(argc, argv, rates, [&] {
        bench_support::print_rate_table(
            rates, {{"Text_OursCanvas", "Text_PixmanA8"}, {"FirstRender_Ours", "FirstRender_FreeType"}},
            {18, 22, 12, 0, "glyphs/s"});
    });
}
