// One frame of the game's scene work on a 1024 x 768 canvas: the canvas
// cleared, 200 figures (style 0 frames of 20 zgp sets, each asked of the
// sprite cache by path) and 16 lines of cached text, queued and rendered.
// The peer does the same work with the libraries used directly: a fill, each
// figure looked up by path in an unordered_map (string_view look-up) and
// blitted by SDL2 as an 8-bit palettised colour-keyed surface (the same
// palette work) or as a pre-decoded 16-bit RLE one (the figures' outlines
// drawn opaque in both: less work than our blended rim), and the text as
// pixman a8 glyph masks OVER r5g6b5. Frames per second; ratio at the end.
// The text needs fonts-wqy-zenhei; without it both sides skip.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/gfx/blit16.h"
#include "engine/gfx/fontres.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxfont.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/wsprite.h"
#include "tools/zgp/zgp_writer.h"

namespace {

// Compares two ways of composing the same frame into a 16-bit buffer. World holds the figure sets
// and positions, generated from a fixed seed, and the font's bytes. Frame_Ours reads them through
// the file-reader hooks and the sprite cache, while frame_sdl_pixman converts the sets to SDL
// surfaces and the glyphs to pixman masks. Loading and conversion come before the timed loop,
// which holds the look-ups, clearing and drawing. Fonts are shared state, so a benchmark releases
// them before it creates its own and again after its loop.
constexpr int kCW = 1024, kCH = 768;
constexpr int kFW = 100, kFH = 120, kSets = 20, kFigures = 200, kLines = 16;
const char kFontPath[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
const char kLine[] = "Vellmar 2D client text 中文字体渲染测试，每一个字都从缓存里画出来。ABCDEFGHIJ klmnop";

// The figure of the sprite benchmark: solid body, a band of literals, a
// blended rim.
zgpw::GzFrame figure(std::mt19937& rng) {
    zgpw::GzFrame f;
    f.present = true;
    f.w = kFW;
    f.h = kFH;
    // The key point, (50, 115) in the frame, is what a figure's position refers to; the SDL side
    // subtracts it to find the top-left corner.
    f.x = kFW / 2;
    f.y = kFH - 5;
    f.pixels.resize(size_t(kFW * kFH));
    for (int j = 0; j < kFH; ++j)
        for (int i = 0; i < kFW; ++i) {
            // Both axes are scaled so that the ellipse's edge lies at 1, and r is a squared
            // distance. Column 97 of row 60 has dx 0.94 and r about 0.88, which falls in the rim.
            const double dx = (i - kFW / 2.0) / (kFW / 2.0), dy = (j - kFH / 2.0) / (kFH / 2.0);
            const double r = dx * dx + dy * dy;
            zgpw::Pixel& p = f.pixels[size_t(j * kFW + i)];
            if (r > 1.0) continue;
            // Inside the rim, rows 41 to 69 take a random index per pixel, while each other row
            // uses a single one: row 100 gets 16 + 12 = 28.
            if (r > 0.85)
                p = {2, 0, uint8_t(200), uint8_t(12)};
            else if (j > 40 && j < 70)
                p = {1, 0, uint8_t(rng() % 256), 0};
            else
                p = {1, 0, uint8_t(16 + j / 8), 0};
        }
    return f;
}

struct World {
    std::vector<std::string> paths;  // per set
    std::unordered_map<std::string, std::vector<uint8_t>> files;
    std::vector<zgpw::GzSprite> sprites;
    std::vector<std::pair<int, int>> at;  // figure positions (key point)
    std::vector<int> set_of;              // figure -> set
    std::vector<uint8_t> font;
    World() {
        std::mt19937 rng(12);
        for (int s = 0; s < kSets; ++s) {
            zgpw::GzSprite spr;
            // The mask clears the lowest bit of red, green and blue in RGB565: 0xFFFF would become
            // 0xF7DE.
            for (auto& c : spr.palette) c = uint16_t(rng() & 0xF7DE);
            spr.frames = {figure(rng)};
            char name[64];
            std::snprintf(name, sizeof name, "shape/char/%04d/walk.zgp", s);
            paths.emplace_back(name);
            // Encoded before spr is moved from below; the SDL side builds its surfaces from the
            // kept sprite.
            files[name] = zgpw::write_gz(spr);
            sprites.push_back(std::move(spr));
        }
        for (int i = 0; i < kFigures; ++i) {
            // Key points run from x 50 to 973 and y 120 to 767. Less (50, 115), figures stay
            // inside the left, right and top edges, but up to four rows can fall below the bottom
            // and be clipped.
            at.emplace_back(kFW / 2 + int(rng() % (kCW - kFW)), kFH + int(rng() % (kCH - kFH)));
            set_of.push_back(int(rng() % kSets));
        }
        // Opening at the end makes tellg give the file size. If the file cannot be opened, font
        // stays empty, which the benchmarks test in order to skip.
        std::ifstream in(kFontPath, std::ios::binary | std::ios::ate);
        if (in) {
            font.resize(size_t(in.tellg()));
            in.seekg(0);
            in.read(reinterpret_cast<char*>(font.data()), std::streamsize(font.size()));
        }
    }
};
World& world() {
    static World w;
    return w;
}

// Serves the generated sets from memory, so no disk access enters their loading.
bool read_file(const char* path, std::vector<uint8_t>* out) {
    const auto it = world().files.find(path);
    if (it == world().files.end()) return false;
    *out = it->second;
    return true;
}
// The path is ignored: whatever font name is asked for, the bytes are those read from kFontPath.
bool read_font(const char*, std::vector<uint8_t>* out) {
    if (world().font.empty()) return false;
    *out = world().font;
    return true;
}

void frames(benchmark::State& st) {
    st.counters["frames/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void Frame_Ours(benchmark::State& st) {
    World& w = world();
    if (w.font.empty()) return st.SkipWithError("fonts-wqy-zenhei is not installed");
    gfx::set_data_file_reader(&read_file);
    gfx::set_font_file_reader(&read_font);
    gfx::release_fonts();
    gfx::FontRecord* font = gfx::find_font(gfx::create_font("font/zenhei.ttc", 16, 400, 0));
    gfx::get_text_width(font, kLine);  // glyphs cached, as in a running game
    sprite::SpriteCache cache;
    // Loads each set before timing starts, so that the loop measures look-ups and not loading.
    for (const auto& p : w.paths)
        if (!cache.GetSpriteNode(false, p.c_str(), true) || !cache.GetSpriteNode(false, p.c_str(), true)->Char())
            return st.SkipWithError("a set did not load");
    gfx::WCanvas canvas(kCW, kCH);
    for (auto _ : st) {
        canvas.BeginRender();
        canvas.Clear(0x2104);
        for (int i = 0; i < kFigures; ++i) {
            sprite::WSpriteCharNode* node = cache.GetSpriteNode(false, w.paths[size_t(w.set_of[size_t(i)])].c_str(), true);
            sprite::WSprite* spr = node->Char()->GetSprite(0, 0);
            canvas.SetDrawPos(w.at[size_t(i)].first, w.at[size_t(i)].second);
            canvas.Draw(spr, 0);
        }
        for (int row = 0; row < kLines; ++row) {
            canvas.SetDrawPos(4, 4 + row * 20);
            gfx::draw_text(kLine, font, &canvas, 0xFFFF, 0, 0);
        }
        canvas.SetDrawPos(0, 0);
        // The draws above are queued, so rendering has to stay inside the timed loop.
        canvas.Render();
        benchmark::ClobberMemory();
    }
    frames(st);
    gfx::release_fonts();
}

void frame_sdl_pixman(benchmark::State& st, bool palettised) {
    World& w = world();
    if (w.font.empty()) return st.SkipWithError("fonts-wqy-zenhei is not installed");
    gfx::set_font_file_reader(&read_font);
    gfx::release_fonts();
    gfx::FontRecord* font = gfx::find_font(gfx::create_font("font/zenhei.ttc", 16, 400, 0));
    // Fills font->glyphs, from which the masks are copied below.
    gfx::get_text_width(font, kLine);
    struct hash {
        using is_transparent = void;
        // With is_transparent here and equal_to<> in the map, find takes a string_view without
        // building a std::string. Stored keys convert to string_view, so both hash alike.
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, SDL_Surface*, hash, std::equal_to<>> surfaces;
    for (int s = 0; s < kSets; ++s) {
        const zgpw::GzSprite& spr = w.sprites[size_t(s)];
        SDL_Surface* surf = nullptr;
        if (palettised) {
            // Index 255 is the key; a figure pixel of index 255 takes 254.
            surf = SDL_CreateRGBSurfaceWithFormat(0, kFW, kFH, 8, SDL_PIXELFORMAT_INDEX8);
            SDL_Color colors[256];
            for (int i = 0; i < 256; ++i) {
                const uint32_t c = gfx::Rgb565To888(spr.palette[size_t(i)]);
                colors[i] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
            }
            SDL_SetPaletteColors(surf->format->palette, colors, 0, 256);
        } else {
            surf = SDL_CreateRGBSurfaceWithFormat(0, kFW, kFH, 16, SDL_PIXELFORMAT_RGB565);
        }
        SDL_LockSurface(surf);
        for (int j = 0; j < kFH; ++j) {
            uint8_t* row = static_cast<uint8_t*>(surf->pixels) + j * surf->pitch;
            for (int i = 0; i < kFW; ++i) {
                const zgpw::Pixel& p = spr.frames[0].pixels[size_t(j * kFW + i)];
                if (palettised) {
                    row[i] = p.kind == 0 ? 255 : std::min<uint8_t>(p.index, 254);
                } else {
                    const uint16_t c = p.kind == 0 ? gfx::kColorKey : spr.palette[p.index];
                    std::memcpy(row + 2 * i, &c, 2);
                }
            }
        }
        SDL_UnlockSurface(surf);
        // The key is a pixel value in the surface's own format: a palette index or an RGB565
        // colour.
        SDL_SetColorKey(surf, SDL_TRUE, palettised ? 255 : gfx::kColorKey);
        SDL_SetSurfaceRLE(surf, 1);
        surfaces[w.paths[size_t(s)]] = surf;
    }
    // The glyph planes as pixman masks, placed as the text functions place them.
    struct Mask {
        // Points into bits, since pixman does not copy the pixels it is given; bits must outlive
        // it.
        pixman_image_t* img = nullptr;
        std::vector<uint32_t> bits;
        int x, y, w, h;
    };
    std::vector<Mask> masks;
    int pen = 4, code = 0;
    // utf8_decode returns the bytes consumed; a result of 0 ends the loop.
    for (const char* p = kLine; int k = gfx::utf8_decode(p, &code); p += k) {
        const gfx::GlyphEntry& e = font->glyphs[code];
        if (code > 32 && e.w > 0 && e.h > 0) {
            Mask m;
            // pixman needs rows of whole 32-bit words: a width of 13 gives a stride of 16. Glyph
            // rows are packed at e.w, so they are copied one by one.
            const int stride = (e.w + 3) & ~3;
            m.bits.assign(size_t(stride / 4) * size_t(e.h), 0);
            for (int y = 0; y < e.h; ++y)
                std::memcpy(reinterpret_cast<uint8_t*>(m.bits.data()) + size_t(y) * size_t(stride),
                            e.buffer.get() + size_t(y) * size_t(e.w), size_t(e.w));
            // x is a canvas position, while y is relative to the text row and gets 4 + row * 20
            // added when drawn. With the pen at 40 and e.x of 2, x is 38.
            m.x = pen - e.x;
            m.y = -e.y;
            m.w = e.w;
            m.h = e.h;
            masks.push_back(std::move(m));
        }
        pen += e.advance;
    }
    for (Mask& m : masks) m.img = pixman_image_create_bits(PIXMAN_a8, m.w, m.h, m.bits.data(), (m.w + 3) & ~3);
    gfx::WBitmap target(kCW, kCH);
    // dst and pdst both wrap target's pixels without owning them, so figures and text land in one
    // buffer.
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormatFrom(target.bmp()->pixels, kCW, kCH, 16, target.bmp()->pitch,
                                                          SDL_PIXELFORMAT_RGB565);
    pixman_image_t* pdst = pixman_image_create_bits(PIXMAN_r5g6b5, kCW, kCH,
                                                    reinterpret_cast<uint32_t*>(target.bmp()->pixels),
                                                    target.bmp()->pitch);
    const pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    pixman_image_t* solid = pixman_image_create_solid_fill(&white);
    for (auto _ : st) {
        SDL_FillRect(dst, nullptr, 0x2104);
        // Back to front, as the canvas renders its queue.
        for (int i = kFigures; i-- > 0;) {
            // The result is used unchecked because surfaces has an entry for each set's path.
            SDL_Surface* s = surfaces.find(std::string_view(w.paths[size_t(w.set_of[size_t(i)])].c_str()))->second;
            // A key point of (50, 120) gives the corner (0, 5). The rectangle is made anew for
            // each figure because SDL_BlitSurface writes the clipped one back into it.
            SDL_Rect r{w.at[size_t(i)].first - kFW / 2, w.at[size_t(i)].second - (kFH - 5), kFW, kFH};
            SDL_BlitSurface(s, nullptr, dst, &r);
        }
        for (int row = 0; row < kLines; ++row)
            for (const Mask& m : masks)
                pixman_image_composite32(PIXMAN_OP_OVER, solid, m.img, pdst, 0, 0, 0, 0, m.x, 4 + row * 20 + m.y, m.w,
                                         m.h);
        benchmark::ClobberMemory();
    }
    frames(st);
    // The images are released while the mask bits and target's pixels they point into still exist;
    // those go on return.
    for (Mask& m : masks) pixman_image_unref(m.img);
    pixman_image_unref(solid);
    pixman_image_unref(pdst);
    SDL_FreeSurface(dst);
    for (auto& [p, s] : surfaces) SDL_FreeSurface(s);
    gfx::release_fonts();
}

void Frame_SdlRle16Pixman(benchmark::State& st) { frame_sdl_pixman(st, false); }
void Frame_SdlPal8Pixman(benchmark::State& st) { frame_sdl_pixman(st, true); }

BENCHMARK(Frame_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame_SdlPal8Pixman)->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame_SdlRle16Pixman)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rates("frames/s");
    return bench_support::run_main(argc, argv, rates, [&] {
        // Rows are matched by the registered function names, so a renamed benchmark needs its
        // entry changed here too.
        bench_support::print_rate_table(
            rates, {{"Frame_Ours", "Frame_SdlPal8Pixman"}, {"Frame_Ours", "Frame_SdlRle16Pixman"}},
            {12, 20, 10, 1, "frames/s"});
    });
}
