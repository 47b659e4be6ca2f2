// Laying out a 2,000-character chat page (colour codes, links, line breaks,
// wrapping at 300 pixels) beside plain FreeType loops over the same visible
// characters: decode, glyph index, advance, break at the width. The plain
// loop asks FreeType for every advance; the cached loop keeps advances by
// code point as a hand-written layout would, and is the one to beat.
// The font is DejaVu Sans from the system's font folder (fonts-dejavu-core).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/gfx/fontres.h"
#include "game/gui/text_layout.h"

using namespace gamengine::gui;

namespace {

const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kWidth = 300;
constexpr int kSize = 14;

const std::vector<uint8_t>& font_bytes() {
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b;
        std::ifstream in(kFontPath, std::ios::binary | std::ios::ate);
        if (!in) return b;
        b.resize(size_t(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
        return b;
    }();
    return bytes;
}

bool reader(const char*, std::vector<uint8_t>* out) {
    if (font_bytes().empty()) return false;
    *out = font_bytes();
    out->push_back(0);
    return true;
}

// Chat lines with speaker colours, a link and a line break each, until the
// page holds 2,000 visible characters; `plain` gets the same characters
// without the codes (a line break as '\n').
void make_page(std::string* coded, std::string* plain) {
    const char* speakers[] = {"Arven", "Tollis", "Mireth", "Kaspar"};
    const char* words[] = {"anyone", "up", "for", "the", "north", "gate", "raid?", "need", "two", "healers",
                           "and", "a", "tank,", "meet", "at", "the", "old", "well", "after", "sunset."};
    int visible = 0;
    for (int n = 0; visible < 2000; ++n) {
        std::string name = speakers[n % 4];
        std::string body;
        for (int k = 0; k < 9; ++k) body += std::string(words[(n * 7 + k) % 20]) + " ";
        const std::string line_plain = "[" + name + "] " + body;
        *coded += "#c(" + std::to_string(n + 1) + ")#cFFD700[" + name + "]#n #B" + body + "#r";
        *plain += line_plain + "\n";
        visible += int(line_plain.size());
    }
}

struct Page {
    std::string coded, plain;
    Page() { make_page(&coded, &plain); }
};
const Page& page() {
    static Page p;
    return p;
}

void Layout_Ours(benchmark::State& st) {
    if (font_bytes().empty()) return st.SkipWithError("fonts-dejavu-core is not installed");
    gfx::set_font_file_reader(reader);
    gfx::release_fonts();
    const int font = gfx::create_font("font/dejavu.ttf", kSize, 400, 0);
    text_layout layout(kWidth);
    layout.reflow(kWidth, font);
    layout.add_text(page().coded.c_str());  // glyph cache and pool warm
    for (auto _ : st) {
        layout.reset();
        layout.add_text(page().coded.c_str());
        benchmark::DoNotOptimize(layout.lines.size());
    }
    st.counters["chars/s"] =
        benchmark::Counter(double(page().plain.size()) * double(st.iterations()), benchmark::Counter::kIsRate);
}

// The loops decode with the same validating decoder, so the comparison is
// the layout work alone.
template <bool kCached>
void Layout_FreeType(benchmark::State& st) {
    if (font_bytes().empty()) return st.SkipWithError("fonts-dejavu-core is not installed");
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&lib);
    FT_New_Memory_Face(lib, font_bytes().data(), FT_Long(font_bytes().size()), 0, &face);
    FT_Set_Pixel_Sizes(face, kSize, kSize);
    std::unordered_map<int, int> cache;
    struct Placed {
        int code, x;
    };
    std::vector<std::vector<Placed>> lines;
    const std::string& text = page().plain;
    for (auto _ : st) {
        lines.clear();
        lines.emplace_back();
        int pen = 0;
        for (std::size_t i = 0; i < text.size();) {
            int cp = 0;
            i += std::size_t(decode_utf8(text.data() + i, text.size() - i, &cp));
            if (cp == '\n') {
                lines.emplace_back();
                pen = 0;
                continue;
            }
            int advance = 0;
            if (auto it = kCached ? cache.find(cp) : cache.end(); kCached && it != cache.end()) {
                advance = it->second;
            } else {
                FT_Fixed a = 0;
                FT_Get_Advance(face, FT_Get_Char_Index(face, FT_ULong(cp)), FT_LOAD_DEFAULT, &a);
                advance = int((a + 0x8000) >> 16);
                if (kCached) cache.emplace(cp, advance);
            }
            if (!lines.back().empty() && pen + advance > kWidth) {
                lines.emplace_back();
                pen = 0;
            }
            lines.back().push_back({cp, pen});
            pen += advance;
        }
        benchmark::DoNotOptimize(lines.size());
    }
    st.counters["chars/s"] = benchmark::Counter(double(text.size()) * double(st.iterations()), benchmark::Counter::kIsRate);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

void Layout_FreeTypePlain(benchmark::State& st) { Layout_FreeType<false>(st); }
void Layout_FreeTypeCached(benchmark::State& st) { Layout_FreeType<true>(st); }

BENCHMARK(Layout_Ours)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Layout_FreeTypePlain)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Layout_FreeTypeCached)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rates("chars/s");
    return bench_support::run_main(argc, argv, rates, [&] {
        bench_support::print_rate_table(rates,
                                        {{"Layout_Ours/repeats:5_median", "Layout_FreeTypeCached/repeats:5_median"},
                                         {"Layout_Ours/repeats:5_median", "Layout_FreeTypePlain/repeats:5_median"}},
                                        {28, 38, 12, 0, "chars/s"});
    });
}
