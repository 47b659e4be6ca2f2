// Sprite styles 0, 3, 5 and 6 on a typical 100 x 120 figure frame, beside
// SDL2 drawing the same frame as an 8-bit palettised colour-keyed surface
// onto RGB565 (the like-for-like peer: the same palette work per pixel; SDL
// applies no RLE to it, as its RLE needs the destination's format), and
// beside the frame pre-decoded to a 16-bit RLE colour-keyed surface (no
// palette work left); and the load of an 8-direction set with mirrored
// directions beside a plain parse that keeps each frame (the nearest peer; it
// checks no lines and builds no mirrors) and a plain copy of its bytes (for
// scale only). Mpixels/s count the frame's box; ratios at the end.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/gfx/gxbitmap.h"
#include "engine/sprite/sptdraw.h"
#include "engine/sprite/wsprite.h"
#include "tools/zgp/zgp_writer.h"
#include "bench/support/ratio.h"

namespace {

constexpr int kFW = 100, kFH = 120;
constexpr int kDW = 640, kDH = 480;
constexpr int kPositions = 16;

// A figure: an upright ellipse of solid runs with a textured band of
// literals and a blended rim.
zgpw::GzFrame figure(std::mt19937& rng) {
    zgpw::GzFrame f;
    f.present = true;
    f.w = kFW;
    f.h = kFH;
    f.x = kFW / 2;
    f.y = kFH - 5;
    f.pixels.resize(size_t(kFW * kFH));
    for (int j = 0; j < kFH; ++j)
        for (int i = 0; i < kFW; ++i) {
            const double dx = (i - kFW / 2.0) / (kFW / 2.0), dy = (j - kFH / 2.0) / (kFH / 2.0);
            const double r = dx * dx + dy * dy;
            zgpw::Pixel& p = f.pixels[size_t(j * kFW + i)];
            if (r > 1.0) continue;
            if (r > 0.85) {
                p = {2, 0, uint8_t(200), uint8_t(12)};
            } else if (j > 40 && j < 70) {
                p = {1, 0, uint8_t(rng() % 256), 0};
            } else {
                p = {1, 0, uint8_t(16 + j / 8), 0};
            }
        }
    return f;
}

struct Scene {
    zgpw::GzSprite sprite;
    std::vector<uint8_t> bytes;
    sprite::WSpritePak set;
    std::vector<uint16_t> alt;
    gfx::WBitmap dst{kDW, kDH};
    int pos[kPositions][2];
    SDL_Surface* rle = nullptr;
    SDL_Surface* pal8 = nullptr;
    SDL_Surface* sdl_dst = nullptr;

    Scene() {
        std::mt19937 rng(1);
        for (auto& c : sprite.palette) c = uint16_t(rng() & 0xF7DE);
        sprite.frames = {figure(rng)};
        bytes = zgpw::write_gz(sprite);
        set.LoadMemory("bench.zgp", bytes.data(), bytes.size(), nullptr, 0);
        alt.assign(7 * 256, 0);
        for (auto& c : alt) c = uint16_t(rng());
        sprite::SpriteFrameData* f = set.GetFrameSprite(0)->frame();
        f->alt_palette = alt.data();
        f->opacity = 160;
        for (auto& p : pos) {
            p[0] = kFW / 2 + int(rng() % (kDW - kFW));
            p[1] = kFH + int(rng() % (kDH - kFH));
        }
        // The same frame decoded to a colour-keyed surface.
        rle = SDL_CreateRGBSurfaceWithFormat(0, kFW, kFH, 16, SDL_PIXELFORMAT_RGB565);
        SDL_LockSurface(rle);
        for (int j = 0; j < kFH; ++j) {
            uint16_t* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(rle->pixels) + j * rle->pitch);
            for (int i = 0; i < kFW; ++i) {
                const zgpw::Pixel& p = sprite.frames[0].pixels[size_t(j * kFW + i)];
                row[i] = p.kind == 0 ? gfx::kColorKey : sprite.palette[p.index];
            }
        }
        SDL_UnlockSurface(rle);
        SDL_SetColorKey(rle, SDL_TRUE, gfx::kColorKey);
        SDL_SetSurfaceRLE(rle, 1);
        // The same frame as palette indices; index 255 is the key, so a
        // figure pixel of index 255 takes 254.
        pal8 = SDL_CreateRGBSurfaceWithFormat(0, kFW, kFH, 8, SDL_PIXELFORMAT_INDEX8);
        SDL_Color colors[256];
        for (int i = 0; i < 256; ++i) {
            const uint32_t c = gfx::Rgb565To888(sprite.palette[size_t(i)]);
            colors[i] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
        }
        SDL_SetPaletteColors(pal8->format->palette, colors, 0, 256);
        SDL_LockSurface(pal8);
        for (int j = 0; j < kFH; ++j) {
            uint8_t* row = static_cast<uint8_t*>(pal8->pixels) + j * pal8->pitch;
            for (int i = 0; i < kFW; ++i) {
                const zgpw::Pixel& p = sprite.frames[0].pixels[size_t(j * kFW + i)];
                row[i] = p.kind == 0 ? 255 : std::min<uint8_t>(p.index, 254);
            }
        }
        SDL_UnlockSurface(pal8);
        SDL_SetColorKey(pal8, SDL_TRUE, 255);
        SDL_SetSurfaceRLE(pal8, 1);  // asked for; SDL falls back where it cannot
        sdl_dst = SDL_CreateRGBSurfaceWithFormatFrom(dst.bmp()->pixels, kDW, kDH, 16, dst.bmp()->pitch,
                                                     SDL_PIXELFORMAT_RGB565);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void rate(benchmark::State& st, double pixels) {
    st.counters["Mpix/s"] = benchmark::Counter(pixels * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// clip_left > 0 hangs that many frame columns off the left edge.
void Style(benchmark::State& st, int style, int clip_left = 0) {
    Scene& s = scene();
    const sprite::SpriteFrameData* f = s.set.GetFrameSprite(0)->frame();
    const gfx::Blitter b = sprite::sprite_blitter(style);
    int k = 0;
    for (auto _ : st) {
        s.dst.bmp()->x = clip_left > 0 ? kFW / 2 - clip_left : s.pos[k][0];
        s.dst.bmp()->y = s.pos[k][1];
        b(s.dst.bmp(), f);
        k = (k + 1) % kPositions;
        benchmark::ClobberMemory();
    }
    rate(st, (kFW - clip_left) * kFH);
}

void Sdl(benchmark::State& st, int alpha_mod, bool palettised = false) {
    Scene& s = scene();
    SDL_Surface* src = palettised ? s.pal8 : s.rle;
    if (alpha_mod < 255) {
        SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_BLEND);
        SDL_SetSurfaceAlphaMod(src, uint8_t(alpha_mod));
    } else {
        SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
        SDL_SetSurfaceAlphaMod(src, 255);
    }
    int k = 0;
    for (auto _ : st) {
        SDL_Rect r{s.pos[k][0] - kFW / 2, s.pos[k][1] - (kFH - 5), kFW, kFH};
        SDL_BlitSurface(src, nullptr, s.sdl_dst, &r);
        k = (k + 1) % kPositions;
        benchmark::ClobberMemory();
    }
    rate(st, kFW * kFH);
}

void Style0_Ours(benchmark::State& st) { Style(st, 0); }
void Style3_Ours(benchmark::State& st) { Style(st, 3); }
void Style5_Ours(benchmark::State& st) { Style(st, 5); }
void Style6_Ours(benchmark::State& st) { Style(st, 6); }
void Style0_ClippedLeft(benchmark::State& st) { Style(st, 0, 30); }
void Opaque_SDL_RLE(benchmark::State& st) { Sdl(st, 255); }
void Opaque_SDL_Pal8(benchmark::State& st) { Sdl(st, 255, true); }
void Trans96_SDL_RLE(benchmark::State& st) { Sdl(st, 96); }
void Trans160_SDL_RLE(benchmark::State& st) { Sdl(st, 160); }

// An 8-direction set, 8 frames each; directions 1, 3 and 7 are mirrored at load.
std::vector<uint8_t> eight_directions() {
    std::mt19937 rng(2);
    zgpw::GzSprite s;
    s.header.directions = 8;
    s.header.frames = 8;
    s.header.mirror = 1;
    for (auto& c : s.palette) c = uint16_t(rng());
    s.frames.resize(64);
    for (int d : {0, 2, 4, 5, 6})
        for (int f = 0; f < 8; ++f) s.frames[size_t(d * 8 + f)] = figure(rng);
    return zgpw::write_gz(s);
}

void Load8_Ours(benchmark::State& st) {
    const auto bytes = eight_directions();
    for (auto _ : st) {
        sprite::WSpritePak set;
        benchmark::DoNotOptimize(set.LoadMemory("set.zgp", bytes.data(), bytes.size(), nullptr, 0));
    }
    rate(st, 64.0 * kFW * kFH);
}

void Load8_Memcpy(benchmark::State& st) {
    const auto bytes = eight_directions();
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : st) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    rate(st, 64.0 * kFW * kFH);
}

// The plain peer of the load: the same file read by hand with explicit
// little-endian fields and checked offsets, each present frame's blob copied
// into a buffer of its own and the palette widened, as a loader that keeps
// frames would. It checks no frame's lines and builds no mirrored
// directions, so it does less than ours: read the ratio as a bound.
void Load8_PlainParse(benchmark::State& st) {
    const auto bytes = eight_directions();
    auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    for (auto _ : st) {
        const size_t n = bytes.size();
        if (n < 22 || bytes[0] != 'G' || bytes[1] != 'Z') return st.SkipWithError("bad set");
        const uint32_t dirs = u16(6), frames = u16(8), delays = u16(20);
        const size_t palette_at = 22 + delays, table = palette_at + 512, count = size_t(dirs) * frames;
        if (table + 4 * count > n) return st.SkipWithError("bad set");
        std::array<uint32_t, 256> palette;
        for (size_t i = 0; i < 256; ++i) {
            const uint32_t c = u16(palette_at + 2 * i);
            palette[i] = (c >> 11) << 19 | ((c >> 5) & 63) << 10 | (c & 31) << 3;
        }
        std::vector<std::unique_ptr<uint8_t[]>> kept(count);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t off = u32(table + 4 * i);
            if (off == 0) continue;
            size_t end = n;
            for (size_t j = i + 1; j < count; ++j)
                if (const uint32_t o = u32(table + 4 * j); o != 0) {
                    end = table + o;
                    break;
                }
            const size_t at = table + off;
            if (at >= end || end > n) return st.SkipWithError("bad set");
            kept[i] = std::make_unique<uint8_t[]>(end - at);
            std::memcpy(kept[i].get(), bytes.data() + at, end - at);
        }
        benchmark::DoNotOptimize(palette.data());
        benchmark::DoNotOptimize(kept.data());
    }
    rate(st, 64.0 * kFW * kFH);
}

BENCHMARK(Style0_Ours);
BENCHMARK(Opaque_SDL_Pal8);
BENCHMARK(Opaque_SDL_RLE);
BENCHMARK(Style0_ClippedLeft);
BENCHMARK(Style5_Ours);
BENCHMARK(Style3_Ours);
BENCHMARK(Trans96_SDL_RLE);
BENCHMARK(Style6_Ours);
BENCHMARK(Trans160_SDL_RLE);
BENCHMARK(Load8_Ours);
BENCHMARK(Load8_PlainParse);
BENCHMARK(Load8_Memcpy);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rates("Mpix/s");
    return bench_support::run_main(argc, argv, rates, [&] {
        bench_support::print_rate_table(rates,
                                        {
                                            {"Style0_Ours", "Opaque_SDL_Pal8"},
                                            {"Style0_Ours", "Opaque_SDL_RLE"},
                                            {"Style0_ClippedLeft", "Opaque_SDL_Pal8"},
                                            {"Style0_ClippedLeft", "Opaque_SDL_RLE"},
                                            {"Style5_Ours", "Opaque_SDL_Pal8"},
                                            {"Style5_Ours", "Opaque_SDL_RLE"},
                                            {"Style3_Ours", "Trans96_SDL_RLE"},
                                            {"Style6_Ours", "Trans160_SDL_RLE"},
                                            {"Load8_Ours", "Load8_PlainParse"},
                                            {"Load8_Ours", "Load8_Memcpy"},
                                        },
                                        {18, 18, 10, 1, "Mpix/s"});
        SDL_FreeSurface(scene().rle);
        SDL_FreeSurface(scene().pal8);
        SDL_FreeSurface(scene().sdl_dst);
    });
}
