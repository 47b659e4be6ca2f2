// Image readers and whole-picture work beside the libraries used directly:
// PNG through our reader (decode, then RGB565 and a 5-bit alpha plane)
// beside libpng's simplified API decoding the same bytes to RGBA; JPEG
// through our reader beside libjpeg-turbo decoding the same bytes straight
// to RGB565; the nearest and bilinear stretches beside pixman's scaled
// composite with the same filter; and one frame of the fade transition
// beside pixman compositing the snapshot over the scene with a solid mask of
// the same opacity. Mpixels/s of the picture; ratios at the end.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <pixman.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxstretch.h"
#include "engine/gfx/gxswitch.h"

using namespace gfx;

namespace {

// Times whole-picture operations on inputs generated in memory from fixed seeds, so the two sides
// of a comparison work on the same pixels or the same encoded bytes. The encoded pictures and the
// bitmaps to be scaled are built on first use and then shared by the benchmarks that read them.
// After its loop a benchmark hands its picture size to rate(), which publishes the Mpix/s counter.
// main collects those counters and pairs them by registered name, so renaming a benchmark function
// means changing its string in the table too.
constexpr int kPW = 256, kPH = 256;  // a PNG picture: a figure with soft edges
constexpr int kJW = 640, kJH = 480;  // a JPEG map block

// Call it after the loop, when iterations() holds the completed count; kIsRate then divides by the
// measured time. A 256 x 256 picture run 1000 times is 65.536 Mpixels, so 0.5 s of it reports
// about 131. The stretches pass the size of the result, not of the source.
void rate(benchmark::State& st, double pixels) {
    st.counters["Mpix/s"] = benchmark::Counter(pixels * double(st.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

std::vector<uint8_t> png_bytes() {
    std::vector<uint8_t> rgba(size_t(kPW) * kPH * 4);
    std::mt19937 rng(4);
    for (int y = 0; y < kPH; ++y)
        for (int x = 0; x < kPW; ++x) {
            // Puts the centre at 0 and the left and top edges at -1, so r is the squared distance
            // from the centre and reaches 1 on the inscribed circle.
            const double dx = (x - kPW / 2.0) / (kPW / 2.0), dy = (y - kPH / 2.0) / (kPH / 2.0);
            const double r = dx * dx + dy * dy;
            uint8_t* p = &rgba[(size_t(y) * kPW + size_t(x)) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            // The mean of x and y reaches 255 and the noise adds up to 7, so the sum can pass 255
            // and wrap: 262 is stored as 6.
            p[2] = uint8_t((x + y) / 2 + rng() % 8);
            // Opaque inside, clear outside, with a ramp between: 1275 is 255 / 0.2, so r = 0.9
            // gives 0.1 * 1275, stored as 127. The ramp gives the decoders partial alpha to
            // handle.
            p[3] = r < 0.8 ? 255 : r < 1.0 ? uint8_t((1.0 - r) * 1275) : 0;
        }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = kPW;
    img.height = kPH;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes nothing out and only stores the needed byte count in size,
    // which then sizes the vector for the real write.
    png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    // Here size goes in as the buffer's capacity and comes back as the bytes written, hence the
    // resize after it.
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr)) out.clear();
    out.resize(size);
    return out;
}

std::vector<uint8_t> jpeg_bytes() {
    std::vector<uint8_t> rgb(size_t(kJW) * kJH * 3);
    std::mt19937 rng(6);
    for (int y = 0; y < kJH; ++y)
        for (int x = 0; x < kJW; ++x) {
            uint8_t* p = &rgb[(size_t(y) * kJW + size_t(x)) * 3];
            // The swing of 100 around 128 stays within 28 to 228, and green within 38 to 218, so
            // neither cast wraps. Blue does wrap: at x = 300, y = 5 the xor is 297, which leaves
            // 41 before the noise.
            p[0] = uint8_t(128 + 100 * std::sin(x / 23.0));
            p[1] = uint8_t(128 + 90 * std::cos(y / 31.0));
            p[2] = uint8_t((x ^ y) + rng() % 16);
        }
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it, and must outlive c. The standard one ends the process on a fatal error, so no
    // return codes are checked below.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null pointer and zero size tell jpeg_mem_dest to allocate and grow the buffer itself. The
    // caller then owns it, which is why it is freed by hand below.
    unsigned char* mem = nullptr;
    unsigned long mem_size = 0;
    jpeg_mem_dest(&c, &mem, &mem_size);
    c.image_width = kJW;
    c.image_height = kJH;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so that field has to be set first; the quality
    // call then replaces the default tables.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[size_t(c.next_scanline) * kJW * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // mem and mem_size get their final values in jpeg_finish_compress, so the copy cannot be made
    // any earlier.
    std::vector<uint8_t> out(mem, mem + mem_size);
    std::free(mem);
    return out;
}

// The static is encoded once, at the first call, and the reference stays valid for the rest of the
// run. jpeg_data() works the same way.
const std::vector<uint8_t>& png_data() {
    static const std::vector<uint8_t> d = png_bytes();
    return d;
}
const std::vector<uint8_t>& jpeg_data() {
    static const std::vector<uint8_t> d = jpeg_bytes();
    return d;
}

void Png_Ours(benchmark::State& st) {
    WAlphaBitmap b;
    for (auto _ : st) {
        if (b.LoadPngMemory(png_data().data(), png_data().size()) != 0) return st.SkipWithError("png did not load");
        // Makes the compiler assume memory is read here, so the decoded pixels count as used and
        // their stores cannot be dropped.
        benchmark::ClobberMemory();
    }
    rate(st, double(kPW) * kPH);
}
void Png_Libpng(benchmark::State& st) {
    std::vector<uint8_t> out(size_t(kPW) * kPH * 4);
    for (auto _ : st) {
        // A zeroed struct is needed on each pass, because png_image_finish_read releases the state
        // that begin_read hung on the previous one.
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&img, png_data().data(), png_data().size()))
            return st.SkipWithError("libpng refused the picture");
        // Has to follow begin_read, which fills in the format found in the file; a value set
        // earlier would be overwritten. The stride of 0 below means tightly packed rows.
        img.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&img, nullptr, out.data(), 0, nullptr);
        benchmark::ClobberMemory();
    }
    rate(st, double(kPW) * kPH);
}

// The same work as ours: libpng's decode, then the RGB565 colour and 5-bit
// alpha written plainly.
void Png_LibpngTo565(benchmark::State& st) {
    std::vector<uint8_t> rgba(size_t(kPW) * kPH * 4);
    std::vector<uint16_t> colour(size_t(kPW) * kPH);
    std::vector<uint8_t> alpha(size_t(kPW) * kPH);
    for (auto _ : st) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&img, png_data().data(), png_data().size()))
            return st.SkipWithError("libpng refused the picture");
        img.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr);
        for (size_t i = 0; i < colour.size(); ++i) {
            const uint8_t* p = &rgba[4 * i];
            // Keeps the top 5, 6 and 5 bits: (255, 128, 64) becomes 31, 32 and 8, packed as 63488
            // + 1024 + 8 = 64520.
            colour[i] = uint16_t((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
            // Rounds up into 0 to 32, not 31: 0 stays 0, 1 becomes 1, 128 becomes 16 and 255
            // becomes 32. Only a fully clear pixel therefore ends up at 0.
            alpha[i] = uint8_t((p[3] + 7) >> 3);
        }
        benchmark::ClobberMemory();
    }
    rate(st, double(kPW) * kPH);
}

void Jpeg_Ours(benchmark::State& st) {
    WBitmap b;
    for (auto _ : st) {
        if (WBitmap::LoadJpeg(&b, jpeg_data().data(), jpeg_data().size()) != kOk)
            return st.SkipWithError("jpeg did not load");
        benchmark::ClobberMemory();
    }
    rate(st, double(kJW) * kJH);
}
void Jpeg_Libjpeg565(benchmark::State& st) {
    std::vector<uint16_t> out(size_t(kJW) * kJH);
    for (auto _ : st) {
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, jpeg_data().data(), static_cast<unsigned long>(jpeg_data().size()));
        jpeg_read_header(&d, TRUE);
        // Output settings go between jpeg_read_header, which resets them to defaults, and
        // jpeg_start_decompress, which fixes them. Turning dithering off keeps that extra work out
        // of the timing.
        d.out_color_space = JCS_RGB565;
        d.dither_mode = JDITHER_NONE;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            // libjpeg takes byte rows, so the 16-bit line is passed under a cast; RGB565 output
            // fills two bytes per pixel, exactly one line of out.
            JSAMPROW row = reinterpret_cast<JSAMPROW>(&out[size_t(d.output_scanline) * kJW]);
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::ClobberMemory();
    }
    rate(st, double(kJW) * kJH);
}

// ---- scaling: a 640 x 480 picture to 800 x 600 ----

constexpr int kSW = 640, kSH = 480, kTW = 800, kTH = 600;

// Holds the same random colours twice, since our bilinear stretch reads the bitmap with alpha
// while the nearest one and pixman read the plain one. Alpha is 32 throughout, the value the PNG
// conversion above gives an opaque pixel.
struct Scaling {
    WAlphaBitmap src;
    WBitmap plain{kSW, kSH};
    WBitmap target{kTW, kTH};
    Scaling() {
        src.Create(kSW, kSH);
        std::mt19937 rng(8);
        for (int y = 0; y < kSH; ++y)
            for (int x = 0; x < kSW; ++x) {
                const uint16_t c = uint16_t(rng());
                src.Row(y)[x] = c;
                plain.Row(y)[x] = c;
                src.AlphaRow(y)[x] = 32;
            }
    }
};
Scaling& scaling() {
    static Scaling s;
    return s;
}

void StretchNearest_Ours(benchmark::State& st) {
    for (auto _ : st) {
        // The caller owns the returned bitmap, so its allocation and release are part of each
        // timed iteration.
        std::unique_ptr<WBitmap> out(StretchBitmap(scaling().plain, kTW, kTH));
        benchmark::DoNotOptimize(out.get());
    }
    rate(st, double(kTW) * kTH);
}
void StretchBilinear_Ours(benchmark::State& st) {
    for (auto _ : st) {
        std::unique_ptr<WBitmap> out(StretchBilinear(scaling().src, kTW, kTH));
        benchmark::DoNotOptimize(out.get());
    }
    rate(st, double(kTW) * kTH);
}
// pixman draws into a target of the new size as we make one per call.
void pixman_scale(benchmark::State& st, pixman_filter_t filter) {
    Scaling& s = scaling();
    // pixman borrows the pixels rather than copying them and takes the stride in bytes. The bitmap
    // is static, so it outlives this image.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_r5g6b5, kSW, kSH,
                                                   reinterpret_cast<uint32_t*>(s.plain.bmp()->pixels),
                                                   s.plain.bmp()->pitch);
    pixman_transform_t t;
    // The transform maps target positions back to source positions, so the factor is source over
    // target: 640 / 800 and 480 / 600 are both 0.8. Inverting it would enlarge the wrong way.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kSW) / kTW), pixman_double_to_fixed(double(kSH) / kTH));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, filter, nullptr, 0);
    for (auto _ : st) {
        WBitmap out(kTW, kTH);
        pixman_image_t* dst = pixman_image_create_bits(PIXMAN_r5g6b5, kTW, kTH,
                                                       reinterpret_cast<uint32_t*>(out.bmp()->pixels),
                                                       out.bmp()->pitch);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kTW, kTH);
        // Released before out goes out of scope, because dst still points at its pixels.
        pixman_image_unref(dst);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    rate(st, double(kTW) * kTH);
}
void StretchNearest_Pixman(benchmark::State& st) { pixman_scale(st, PIXMAN_FILTER_NEAREST); }
void StretchBilinear_Pixman(benchmark::State& st) { pixman_scale(st, PIXMAN_FILTER_BILINEAR); }

// ---- one frame of the fade over a 1024 x 768 canvas ----

constexpr int kCW = 1024, kCH = 768;

void Fade_Ours(benchmark::State& st) {
    WCanvas canvas(kCW, kCH);
    std::mt19937 rng(9);
    for (int y = 0; y < kCH; ++y)
        for (int x = 0; x < kCW; ++x) canvas.Row(y)[x] = uint16_t(rng());
    WSwitchFade fade;
    // Start comes after the fill, so the fade begins from a canvas that already holds the random
    // picture.
    fade.Start(&canvas);
    for (auto _ : st) {
        canvas.BeginRender();
        fade.opacity = 128;  // hold one level: every frame is the same work
        fade.Update(&canvas);
        canvas.Render();
        benchmark::ClobberMemory();
    }
    rate(st, double(kCW) * kCH);
}
void Fade_Pixman(benchmark::State& st) {
    WBitmap scene(kCW, kCH), snap(kCW, kCH);
    std::mt19937 rng(9);
    // One random value goes to both bitmaps, in the same seed and order as the canvas of
    // Fade_Ours.
    for (int y = 0; y < kCH; ++y)
        for (int x = 0; x < kCW; ++x) snap.Row(y)[x] = scene.Row(y)[x] = uint16_t(rng());
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_r5g6b5, kCW, kCH,
                                                 reinterpret_cast<uint32_t*>(scene.bmp()->pixels), scene.bmp()->pitch);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_r5g6b5, kCW, kCH,
                                                 reinterpret_cast<uint32_t*>(snap.bmp()->pixels), snap.bmp()->pitch);
    // pixman colour channels are 16 bits wide, so 0x8000 of 0xffff is about half opacity. Only the
    // alpha matters when the fill serves as a mask.
    const pixman_color_t half{0, 0, 0, 0x8000};
    pixman_image_t* m = pixman_image_create_solid_fill(&half);
    for (auto _ : st) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, kCW, kCH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(m);
    pixman_image_unref(s);
    pixman_image_unref(d);
    rate(st, double(kCW) * kCH);
}

BENCHMARK(Png_Ours);
BENCHMARK(Png_Libpng);
BENCHMARK(Png_LibpngTo565);
BENCHMARK(Jpeg_Ours);
BENCHMARK(Jpeg_Libjpeg565);
BENCHMARK(StretchNearest_Ours);
BENCHMARK(StretchNearest_Pixman);
BENCHMARK(StretchBilinear_Ours);
BENCHMARK(StretchBilinear_Pixman);
BENCHMARK(Fade_Ours);
BENCHMARK(Fade_Pixman);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rates("Mpix/s");
    return bench_support::run_main(argc, argv, rates, [&] {
        // Png_Ours appears twice: against LibpngTo565 the two produce the same kind of output,
        // while against plain libpng the reference stops at RGBA and skips the conversion.
        bench_support::print_rate_table(rates,
                                        {
                                            {"Png_Ours", "Png_LibpngTo565"},
                                            {"Png_Ours", "Png_Libpng"},
                                            {"Jpeg_Ours", "Jpeg_Libjpeg565"},
                                            {"StretchNearest_Ours", "StretchNearest_Pixman"},
                                            {"StretchBilinear_Ours", "StretchBilinear_Pixman"},
                                            {"Fade_Ours", "Fade_Pixman"},
                                        },
                                        {20, 22, 10, 1, "Mpix/s"});
    });
}
