// The RGB565 blitters beside their references (memset/memcpy, pixman, SDL2)
// on the same pixels, in Mpixels/s; the ratios are printed at the end.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/gfx/blit16.h"
#include "engine/gfx/geometry.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxcanvas.h"
#include "bench/support/ratio.h"

using namespace gfx;

namespace {

// kW has to stay a multiple of 4: mask8 is passed to pixman with kW as its stride in bytes, and
// pixman wants strides in whole 32-bit words.
constexpr int kW = 512, kH = 512;  // the blit area of the single-blit benchmarks

void rate(benchmark::State& st, double pixels) {
    st.counters["Mpix/s"] = benchmark::Counter(pixels * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Source pictures with ~30 % colour-key pixels scattered one by one and
// sprite-like alpha: 30 % empty, 50 % opaque, the rest in between; and a
// sprite-like colour-key picture: figures (ellipses of 100 x 120) on key
// ground, so key and colour come in long runs as in the game's pictures.
struct Pixels {
    // The pictures share one size, so any source covers the whole destination and the same pixel
    // count serves every single-blit rate.
    WBitmap figures{kW, kH};
    WBitmap src{kW, kH};
    WBitmap dst{kW, kH};
    WAlphaBitmap asrc;
    std::vector<uint8_t> mask8;  // the alpha plane on pixman's 0..255 scale
    Pixels() {
        // A fixed seed gives the same pictures in every run of the program.
        std::mt19937 rng(11);
        asrc.Create(kW, kH);
        mask8.resize(size_t(kW) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // One random number supplies all planes of a pixel through different shifts. As r
                // % 10 decides both the colour key and the alpha, the pixels keyed out in src are
                // the ones with alpha 0 in asrc.
                const uint32_t r = rng();
                src.Row(y)[x] = (r % 10) < 3 ? kColorKey : uint16_t(r >> 8);
                dst.Row(y)[x] = uint16_t(r >> 4);
                asrc.Row(y)[x] = uint16_t(r >> 12);
                const uint32_t k = r % 10;
                // Alpha runs from 0 to 32, with 32 as opaque: k of 0 to 2 gives 0, 3 to 7 gives
                // 32, and 8 or 9 gives a level from 1 to 31.
                const uint8_t a = k < 3 ? 0 : k < 8 ? 32 : uint8_t(1 + (r >> 20) % 31);
                asrc.AlphaRow(y)[x] = a;
                // Rescales with integer division: 32 becomes 255, 16 becomes 127 and 0 stays 0.
                mask8[size_t(y) * kW + size_t(x)] = uint8_t(a * 255 / 32);
            }
        // The opacity for Blend_Ours, the counterpart of the alpha mod of 128 in Blend_SDL.
        // surface() does not carry it over to SDL.
        src.bmp()->opacity = 128;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Distances from the middle of a 100 x 120 tile, scaled so that the ellipse has
                // radius 1. The tile's corner gives -1 and -1, a sum of 2, and so becomes key
                // ground; its middle gives 0 and gets a colour.
                const double dx = (x % 100 - 50) / 50.0, dy = (y % 120 - 60) / 60.0;
                // The mask clears the lowest bit of the red, green and blue fields, so a figure's
                // pixel can't equal a key that has one of these bits set.
                figures.Row(y)[x] = dx * dx + dy * dy > 1.0 ? kColorKey : uint16_t(rng() & 0xF7DE);
            }
    }
};
// Built on the first call and then shared by the single-blit benchmarks. The destination is not
// refilled between them, so each one draws onto what the last one left.
Pixels& px() {
    static Pixels p;
    return p;
}

// The image is a view of the bitmap's own pixels, not a copy: the bitmap must outlive it, and the
// caller drops it with pixman_image_unref, which leaves the pixels alone. The stride is given in
// bytes.
pixman_image_t* wrap(WBitmap& b) {
    return pixman_image_create_bits(PIXMAN_r5g6b5, b.bmp()->w, b.bmp()->h, reinterpret_cast<uint32_t*>(b.bmp()->pixels),
                                    b.bmp()->pitch);
}
// As with wrap, the surface borrows the bitmap's pixels. SDL_FreeSurface frees the surface and not
// the pixels, so the caller must free it while the bitmap keeps its memory.
SDL_Surface* surface(WBitmap& b) {
    return SDL_CreateRGBSurfaceWithFormatFrom(b.bmp()->pixels, b.bmp()->w, b.bmp()->h, 16, b.bmp()->pitch,
                                              SDL_PIXELFORMAT_RGB565);
}

// ---- fill ----

void Fill16_Ours(benchmark::State& st) {
    for (auto _ : st) {
        Fill16(px().dst.bmp(), 0x1234);
        // Makes the compiler assume that the written memory is read, so that it can't drop the
        // fill or merge it with the next one.
        benchmark::ClobberMemory();
    }
    rate(st, double(kW) * kH);
}
void Fill16_Memset(benchmark::State& st) {
    for (auto _ : st) {
        // memset repeats a single byte, so the pixels become 0x3434 and not 0x1234; the number of
        // bytes written is the same. Going row by row keeps to the pitch.
        for (int y = 0; y < kH; ++y) std::memset(px().dst.Row(y), 0x34, size_t(kW) * 2);
        benchmark::ClobberMemory();
    }
    rate(st, double(kW) * kH);
}
void Fill16_Pixman(benchmark::State& st) {
    uint32_t* bits = reinterpret_cast<uint32_t*>(px().dst.bmp()->pixels);
    // pixman_fill counts its stride in 32-bit words, unlike pixman_image_create_bits: a pitch of
    // 1024 bytes is 256 here.
    const int stride = px().dst.bmp()->pitch / 4;
    for (auto _ : st) {
        pixman_fill(bits, stride, 16, 0, 0, kW, kH, 0x1234);
        benchmark::ClobberMemory();
    }
    rate(st, double(kW) * kH);
}

// ---- plain copy ----

void Copy_Ours(benchmark::State& st) {
    for (auto _ : st) {
        _blit16_rq(px().dst.bmp(), px().src.data);
        benchmark::ClobberMemory();
    }
    rate(st, double(kW) * kH);
}
void Copy_Memcpy(benchmark::State& st) {
    for (auto _ : st) {
        // Copies 1024 bytes for each row and steps by the bitmaps' own row addresses, so padding
        // between rows would do no harm.
        for (int y = 0; y < kH; ++y) std::memcpy(px().dst.Row(y), px().src.Row(y), size_t(kW) * 2);
        benchmark::ClobberMemory();
    }
    rate(st, double(kW) * kH);
}
void Copy_Pixman(benchmark::State& st) {
    uint32_t* s = reinterpret_cast<uint32_t*>(px().src.bmp()->pixels);
    uint32_t* d = reinterpret_cast<uint32_t*>(px().dst.bmp()->pixels);
    // Also in 32-bit words. The one value serves for source and destination, which relies on both
    // having the same pitch.
    const int stride = px().src.bmp()->pitch / 4;
    for (auto _ : st) {
        pixman_blt(s, d, stride, stride, 16, 16, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    rate(st, double(kW) * kH);
}

// ---- colour key ----

void key_blit(benchmark::State& st, WBitmap& src) {
    for (auto _ : st) {
        _key_blit16(px().dst.bmp(), src.data);
        benchmark::ClobberMemory();
    }
    rate(st, double(kW) * kH);
}
// The figures give the blitter long runs of key and of colour.
void ColorKey_Ours(benchmark::State& st) { key_blit(st, px().figures); }
// Here key and colour change at random from pixel to pixel, so runs are short: the hard case for a
// blitter that works by runs.
void ColorKeyScattered_Ours(benchmark::State& st) { key_blit(st, px().src); }
// SDL2 blits the same source onto the same destination, after `configure`
// has set the source surface's mode.
template <class Configure>
void sdl_blit(benchmark::State& st, Configure configure, WBitmap& src = px().src) {
    // Both surfaces look at the shared pixels, so SDL reads the same source and writes the same
    // destination as the other blitters.
    SDL_Surface* s = surface(src);
    SDL_Surface* d = surface(px().dst);
    // Runs before the loop, so setting the mode is not timed. It changes the surface and not the
    // bitmap behind it, and the setting ends with the surface.
    configure(s);
    for (auto _ : st) {
        SDL_BlitSurface(s, nullptr, d, nullptr);
        benchmark::ClobberMemory();
    }
    SDL_FreeSurface(s);
    SDL_FreeSurface(d);
    rate(st, double(kW) * kH);
}
// SDL2 with RLE, as SDL would blit a colour-keyed picture of the same format.
void ColorKey_SDL_RLE(benchmark::State& st) {
    sdl_blit(
        st,
        [](SDL_Surface* s) {
            // The key is given as a raw pixel value in the surface's format, which is RGB565 as
            // for kColorKey.
            SDL_SetColorKey(s, SDL_TRUE, kColorKey);
            SDL_SetSurfaceRLE(s, 1);
        },
        px().figures);
}
// Leaves out the source, so sdl_blit takes its default, the scattered picture.
void ColorKeyScattered_SDL_RLE(benchmark::State& st) {
    sdl_blit(st, [](SDL_Surface* s) {
        SDL_SetColorKey(s, SDL_TRUE, kColorKey);
        SDL_SetSurfaceRLE(s, 1);
    });
}
// Without RLE, SDL has to compare pixels with the key during the blit; beside the variant above it
// shows what run encoding gains or costs on short runs.
void ColorKeyScattered_SDL(benchmark::State& st) {
    sdl_blit(st, [](SDL_Surface* s) { SDL_SetColorKey(s, SDL_TRUE, kColorKey); });
}

// ---- 32-level blend ----

void Blend_Ours(benchmark::State& st) {
    for (auto _ : st) {
        // The strength of the blend is not an argument: it comes with the source, whose opacity
        // the Pixels constructor sets to 128.
        _trans_blit16(px().dst.bmp(), px().src.data);
        benchmark::ClobberMemory();
    }
    rate(st, double(kW) * kH);
}
void Blend_SDL(benchmark::State& st) {
    sdl_blit(st, [](SDL_Surface* s) {
        SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
        // 128 of 255, about half. No colour key is set, so the key pixels of the picture are
        // blended like the others.
        SDL_SetSurfaceAlphaMod(s, 128);
    });
}

// ---- per-pixel alpha ----

void Alpha_Ours(benchmark::State& st) {
    for (auto _ : st) {
        // Reads colour and alpha from the one source, where the pixman variant below needs a
        // picture and a separate mask.
        _alpha_blit16_rq(px().dst.bmp(), px().asrc.data);
        benchmark::ClobberMemory();
    }
    rate(st, double(kW) * kH);
}
void Alpha_PixmanOverA8(benchmark::State& st) {
    // r5g6b5 has no alpha of its own, so the coverage comes wholly from the a8 mask.
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_r5g6b5, kW, kH,
                                                 reinterpret_cast<uint32_t*>(px().asrc.bmp()->pixels),
                                                 px().asrc.bmp()->pitch);
    // One byte per pixel, so the stride equals the width. The cast only suits the parameter type;
    // pixman reads the data as a8.
    pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<uint32_t*>(px().mask8.data()), kW);
    pixman_image_t* d = wrap(px().dst);
    for (auto _ : st) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    // Drops the image headers; the pixels stay with the shared pictures.
    pixman_image_unref(s);
    pixman_image_unref(m);
    pixman_image_unref(d);
    rate(st, double(kW) * kH);
}

// pixman's fast path for the same picture: premultiplied a8r8g8b8 OVER
// r5g6b5, no mask.
std::vector<uint32_t> premultiplied(const WAlphaBitmap& b, int w, int h) {
    std::vector<uint32_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Limits the level to 32 before scaling, so that the result can't exceed 255 and spill
            // out of its byte in the packed pixel.
            const uint32_t a = std::min<uint32_t>(b.AlphaRow(y)[x], 32) * 255 / 32;
            const uint32_t c = Rgb565To888(b.Row(y)[x]);
            // pixman's OVER expects colours already multiplied by their alpha. A level of 16 gives
            // a = 127, and a channel of 200 then becomes 200 * 127 / 255 = 99.
            const uint32_t r = ((c >> 16) & 255) * a / 255, g = ((c >> 8) & 255) * a / 255, bl = (c & 255) * a / 255;
            out[size_t(y) * w + x] = (a << 24) | (r << 16) | (g << 8) | bl;
        }
    return out;
}
void Alpha_PixmanOver8888(benchmark::State& st) {
    // Static, because the library may call the function several times to settle the iteration
    // count; the conversion is done once and stays out of the timed loop.
    static std::vector<uint32_t> argb = premultiplied(px().asrc, kW, kH);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, argb.data(), kW * 4);
    pixman_image_t* d = wrap(px().dst);
    for (auto _ : st) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
    rate(st, double(kW) * kH);
}

// Onto a canvas with an alpha plane (each pixel keeps its own coverage),
// beside pixman OVER onto a destination with alpha (a8r8g8b8).
void AlphaOnAlpha_Ours(benchmark::State& st) {
    // Made once and kept for the life of the program, so that repeated calls draw onto the same
    // canvas without filling it again.
    static WAlphaCanvas* dst = [] {
        auto* c = new WAlphaCanvas(kW, kH);
        std::mt19937 rng(3);
        AlphaData* a = c->alpha();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                c->Row(y)[x] = uint16_t(rng());
                // The alpha plane has one entry per pixel and a row step of half the pitch: with a
                // pitch of 1024, the pixel at x = 3, y = 2 is entry 1027. The levels go from 0 to
                // 31, so no pixel starts at the opaque level 32.
                a->channel[size_t(y) * size_t(a->pitch / 2) + size_t(x)] = uint8_t(rng() % 32);
            }
        return c;
    }();
    for (auto _ : st) {
        _alpha_blit16_rq(dst->bmp(), px().asrc.data);
        benchmark::ClobberMemory();
    }
    rate(st, double(kW) * kH);
}
void AlphaOnAlpha_Pixman8888(benchmark::State& st) {
    static std::vector<uint32_t> argb = premultiplied(px().asrc, kW, kH);
    // The starting pixel has alpha 0x80 and channels 0x40, 0x50 and 0x60. None is above the alpha,
    // as a premultiplied colour requires.
    static std::vector<uint32_t> dbits(size_t(kW) * kH, 0x80405060u);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, argb.data(), kW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, dbits.data(), kW * 4);
    for (auto _ : st) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
    rate(st, double(kW) * kH);
}

// ---- a whole frame: 1024 x 768, 4 map blocks, 200 small alpha pictures ----

struct Frame {
    // The blocks are larger than the 512 x 384 steps at which they are placed, so neighbours
    // overlap by 128 columns and 96 rows, and the right and lower ones reach beyond the canvas.
    static constexpr int kFW = 1024, kFH = 768, kBW = 640, kBH = 480, kSprites = 200, kSW = 48, kSH = 64;
    WCanvas canvas{kFW, kFH};
    WBitmap blocks[4];
    WAlphaBitmap sprite;
    std::vector<uint8_t> sprite_mask;
    // The top left corners of the pictures; the canvas and pixman versions read the same list.
    std::vector<std::pair<int, int>> at;
    double pixels = 0;
    Frame() {
        std::mt19937 rng(5);
        for (auto& b : blocks) {
            b.Create(kBW, kBH, 0);
            for (int y = 0; y < kBH; ++y)
                for (int x = 0; x < kBW; ++x) b.Row(y)[x] = uint16_t(rng());
        }
        sprite.Create(kSW, kSH);
        sprite_mask.resize(size_t(kSW) * kSH);
        for (int y = 0; y < kSH; ++y)
            for (int x = 0; x < kSW; ++x) {
                // An ellipse with a soft edge.
                const double dx = (x - kSW / 2.0) / (kSW / 2.0), dy = (y - kSH / 2.0) / (kSH / 2.0);
                const double r = dx * dx + dy * dy;
                // The edge fades as r grows: nearly 32 just past 0.8, 8 at 0.95, and 0 from 1.0
                // outwards.
                const uint8_t a = r < 0.8 ? 32 : r < 1.0 ? uint8_t((1.0 - r) * 160) : 0;
                sprite.Row(y)[x] = uint16_t(rng());
                sprite.AlphaRow(y)[x] = a;
                sprite_mask[size_t(y) * kSW + size_t(x)] = uint8_t(a * 255 / 32);
            }
        // The remainders keep x within 0 to 975 and y within 0 to 703, so each picture lies wholly
        // on the canvas and nothing of it is clipped.
        for (int i = 0; i < kSprites; ++i) at.push_back({int(rng() % (kFW - kSW)), int(rng() % (kFH - kSH))});
        // Counts the canvas once and the pictures in full: 786,432 + 200 * 3,072 = 1,400,832
        // pixels. Block parts that overlap or fall outside are not counted.
        pixels = double(kFW) * kFH + double(kSprites) * kSW * kSH;
    }
};
// One scene for all the frame benchmarks, made on the first call, so that they draw the same
// pictures at the same places onto the same canvas.
Frame& frame() {
    static Frame f;
    return f;
}

void Frame_OursCanvas(benchmark::State& st) {
    Frame& f = frame();
    for (auto _ : st) {
        f.canvas.BeginRender();
        // The canvas paints in the reverse of the call order, so the pictures are queued before
        // the blocks that lie beneath them, and the first picture ends up on top.
        for (const auto& [x, y] : f.at) {
            f.canvas.SetDrawPos(x, y);
            f.canvas.Draw(&f.sprite, 0);
        }
        for (int i = 0; i < 4; ++i) {
            // Block 0 goes to (0, 0), 1 to (512, 0), 2 to (0, 384) and 3 to (512, 384), which
            // covers the canvas.
            f.canvas.SetDrawPos((i % 2) * 512, (i / 2) * 384);
            f.canvas.Draw(&f.blocks[i], 0);
        }
        f.canvas.SetDrawPos(0, 0);
        // The drawing queued since BeginRender happens here, so this call has to stay inside the
        // timed loop.
        f.canvas.Render();
        benchmark::ClobberMemory();
    }
    rate(st, f.pixels);
    st.counters["frames/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}
// fast: the pictures as premultiplied a8r8g8b8 without a mask (pixman's
// fast path); otherwise r5g6b5 with an a8 mask (its general path).
void frame_pixman(benchmark::State& st, bool fast) {
    Frame& f = frame();
    static std::vector<uint32_t> argb = premultiplied(f.sprite, Frame::kSW, Frame::kSH);
    // Both forms of the picture are prepared whichever is asked for; the flag picks one in the
    // loop, and the preparation is not timed.
    pixman_image_t* fast_s =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, Frame::kSW, Frame::kSH, argb.data(), Frame::kSW * 4);
    pixman_image_t* d = wrap(f.canvas);
    pixman_image_t* blocks[4];
    for (int i = 0; i < 4; ++i) blocks[i] = wrap(f.blocks[i]);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_r5g6b5, Frame::kSW, Frame::kSH,
                                                 reinterpret_cast<uint32_t*>(f.sprite.bmp()->pixels), f.sprite.bmp()->pitch);
    // The stride of 48 bytes is a multiple of 4, as pixman needs; another picture width would need
    // padded mask rows.
    pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, Frame::kSW, Frame::kSH,
                                                 reinterpret_cast<uint32_t*>(f.sprite_mask.data()), Frame::kSW);
    for (auto _ : st) {
        // Same painting order as the canvas: blocks first, then the pictures
        // from the back to the front.
        for (int i = 3; i >= 0; --i)
            pixman_image_composite32(PIXMAN_OP_SRC, blocks[i], nullptr, d, 0, 0, 0, 0, (i % 2) * 512, (i / 2) * 384,
                                     Frame::kBW, Frame::kBH);
        // The test compares before it decrements, so the body sees 199 down to 0, and an unsigned
        // index can't wrap round inside it, not even with an empty list.
        for (size_t i = f.at.size(); i-- > 0;)
            pixman_image_composite32(PIXMAN_OP_OVER, fast ? fast_s : s, fast ? nullptr : m, d, 0, 0, 0, 0,
                                     f.at[i].first, f.at[i].second, Frame::kSW, Frame::kSH);
        benchmark::ClobberMemory();
    }
    // The block images are views of the shared scene's bitmaps, so the scene stays usable for the
    // next benchmark.
    for (auto* b : blocks) pixman_image_unref(b);
    pixman_image_unref(fast_s);
    pixman_image_unref(s);
    pixman_image_unref(m);
    pixman_image_unref(d);
    rate(st, f.pixels);
    st.counters["frames/s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
}

void Frame_Pixman(benchmark::State& st) { frame_pixman(st, false); }
void Frame_PixmanFast(benchmark::State& st) { frame_pixman(st, true); }

// The function name becomes the benchmark's name, which the table in main repeats as a string; a
// renamed function has to be renamed there as well.
BENCHMARK(Fill16_Ours);
BENCHMARK(Fill16_Memset);
BENCHMARK(Fill16_Pixman);
BENCHMARK(Copy_Ours);
BENCHMARK(Copy_Memcpy);
BENCHMARK(Copy_Pixman);
BENCHMARK(ColorKey_Ours);
BENCHMARK(ColorKey_SDL_RLE);
BENCHMARK(ColorKeyScattered_Ours);
BENCHMARK(ColorKeyScattered_SDL_RLE);
BENCHMARK(ColorKeyScattered_SDL);
BENCHMARK(Blend_Ours);
BENCHMARK(Blend_SDL);
BENCHMARK(Alpha_Ours);
BENCHMARK(Alpha_PixmanOverA8);
BENCHMARK(Alpha_PixmanOver8888);
BENCHMARK(AlphaOnAlpha_Ours);
BENCHMARK(AlphaOnAlpha_Pixman8888);
BENCHMARK(Frame_OursCanvas);
BENCHMARK(Frame_Pixman);
BENCHMARK(Frame_PixmanFast);

}  // namespace

int main(int argc, char** argv) {
    // Names the counter to collect, so it must be spelled as in rate().
    bench_support::RunValues rates("Mpix/s");
    return bench_support::run_main(argc, argv, rates, [&] {
        // Each pair sets the first benchmark against the second. One pair compares two of our own,
        // to show what a destination with an alpha plane costs over one without.
        bench_support::print_rate_table(rates,
                                        {
                                            {"Fill16_Ours", "Fill16_Memset"},
                                            {"Fill16_Ours", "Fill16_Pixman"},
                                            {"Copy_Ours", "Copy_Memcpy"},
                                            {"Copy_Ours", "Copy_Pixman"},
                                            {"ColorKey_Ours", "ColorKey_SDL_RLE"},
                                            {"ColorKeyScattered_Ours", "ColorKeyScattered_SDL_RLE"},
                                            {"ColorKeyScattered_Ours", "ColorKeyScattered_SDL"},
                                            {"Blend_Ours", "Blend_SDL"},
                                            {"Alpha_Ours", "Alpha_PixmanOverA8"},
                                            {"Alpha_Ours", "Alpha_PixmanOver8888"},
                                            {"AlphaOnAlpha_Ours", "AlphaOnAlpha_Pixman8888"},
                                            {"AlphaOnAlpha_Ours", "Alpha_Ours"},
                                            {"Frame_OursCanvas", "Frame_Pixman"},
                                            {"Frame_OursCanvas", "Frame_PixmanFast"},
                                        },
                                        {22, 25, 10, 1, "Mpix/s"});
    });
}
