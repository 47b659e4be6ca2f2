// QuickLZ level 1 against zlib level 1 (the reference), compress and
// decompress, on text, picture-like and incompressible data, on the mixed and
// text inputs of the reference fixture pairs, and on a 4 KB member (where
// per-call set-up shows). After the run a table gives MB/s of both, the speed
// ratio QuickLZ / zlib, and each compressor's output size as a share of the
// input; then our compression speed beside the format's published level-1
// figures (text about 1,500 MB/s, mixed data about 660 MB/s), which come from
// another machine: read them as a yardstick, not a same-run peer. LZ4's
// default (fastest) mode, when built with it, is the same-run peer of the
// same kind: a byte-oriented LZ77 coder with one hash probe per position.
#include <benchmark/benchmark.h>
#include <zlib.h>
#if VELL_HAVE_LZ4
#include <lz4.h>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/zek/quicklz.h"

namespace {

using bytes = std::vector<unsigned char>;
constexpr size_t kSize = 1 << 20;

// The fixed seed and the standard's exact definition of mt19937 give the same text on each run and
// platform, so speeds and sizes can be compared between builds.
bytes text_data() {
    static const char* words[] = {"the ",    "pack ",  "holds ", "sprites ", "and ",  "maps ",      "of ",
                                  "Vellmar", ", ",     "a ",     "world ",   "where ", "every ",    "file ",
                                  "is ",     "stored ", "in ",    "packs.\n", "quest ", "dialogue ", "item "};
    std::mt19937 rng(11);
    bytes out;
    while (out.size() < kSize) {
        // Picks one of the 21 words. Taking the count from the array means words can be added
        // without touching this line, though doing so changes the text and its compression ratio.
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(kSize);
    return out;
}

// An RGB565 picture: smooth gradients, flat areas and some detail.
bytes picture_data() {
    std::mt19937 rng(5);
    bytes out(kSize);
    const int w = 512;
    // Steps one 16-bit pixel at a time. 1 MiB holds 524,288 pixels, which at a width of 512 makes
    // 1,024 rows.
    for (size_t i = 0; i + 1 < kSize; i += 2) {
        const int px = int(i / 2), x = px % w, y = px / w;
        // The masks keep each channel within its 5, 6 or 5 bits. Without them g, which reaches
        // 1023 / 8 = 127, would spill into the red bits when packed.
        int r = (x / 16) & 31, g = (y / 8) & 63, b = ((x + y) / 32) & 31;
        // Blanks the 64 by 64 tiles whose column and row numbers add up to a multiple of 3. The
        // noise is applied afterwards, so even these tiles are not perfectly uniform.
        if ((x / 64 + y / 64) % 3 == 0) r = g = b = 0;  // flat background
        if (rng() % 16 == 0) b ^= 1;                    // a little noise
        // At x = 80, y = 0 the channels are 5, 0 and 2, so without noise v is 5 << 11 | 2 =
        // 0x2802, stored low byte first as 02 28.
        const uint16_t v = uint16_t((r << 11) | (g << 5) | b);
        out[i] = uint8_t(v);
        out[i + 1] = uint8_t(v >> 8);
    }
    return out;
}

bytes random_data() {
    std::mt19937 rng(9);
    bytes out(kSize);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

// Returns an empty buffer when the file cannot be opened or holds nothing. The benchmarks take
// that as the sign to skip this input, so a lost fixture does not stop the others.
bytes fixture(const char* name) {
    bytes out;
    const std::string path = std::string(VELL_QLZ_FIXTURES) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    if (out.empty()) std::fprintf(stderr, "missing fixture %s\n", path.c_str());
    return out;
}

bytes member_data() {
    bytes t = text_data();
    t.resize(4096);
    return t;
}

// The first call builds all six inputs and later calls return references that stay valid until
// exit. That first call comes before any timed loop. The order must match kKinds, and kind must be
// below kKindCount, as there is no range check.
const bytes& data_of(int kind) {
    static const bytes sets[] = {text_data(),
                                 picture_data(),
                                 random_data(),
                                 fixture("mixed_120000.raw"),
                                 fixture("text_5000.raw"),
                                 member_data()};
    return sets[kind];
}
constexpr int kKindCount = 6;
const char* kKinds[] = {"text", "picture", "random", "mixed_fx", "text_fx", "member4k"};

// Output size as a share of the input.
double qlz_share(const bytes& in) {
    bytes out(zek::qlz::compress_bound(in.size()));
    return double(zek::qlz::compress(in.data(), in.size(), out.data(), out.size())) / double(in.size());
}
double zlib_share(const bytes& in) {
    // zlib reads the buffer capacity from n and overwrites it with the compressed size, which the
    // division then uses.
    uLongf n = compressBound(uLong(in.size()));
    bytes out(n);
    compress2(out.data(), &n, in.data(), uLong(in.size()), 1);
    return double(n) / double(in.size());
}

void BM_QuickLzCompress(benchmark::State& state) {
    const bytes& in = data_of(int(state.range(0)));
    if (in.empty()) return state.SkipWithError("no input");
    bytes out(zek::qlz::compress_bound(in.size()));
    // Being static, the state stays off the stack and is reused across passes, so its allocation
    // is not part of the measurement. The one-shot overload in qlz_share does without it.
    static zek::qlz::compress_state st;
    for (auto _ : state) {
        const size_t n = zek::qlz::compress(in.data(), in.size(), out.data(), out.size(), st);
        benchmark::DoNotOptimize(n);
    }
    // Speed is counted on input bytes. This also produces the bytes_per_second value that main
    // collects for the tables.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_QuickLzDecompress(benchmark::State& state) {
    const bytes& in = data_of(int(state.range(0)));
    if (in.empty()) return state.SkipWithError("no input");
    bytes block(zek::qlz::compress_bound(in.size()));
    // The compressor returns the real block length and the buffer shrinks to it. Shrinking keeps
    // the contents, and the decompressor gets the exact block size rather than the worst-case
    // bound.
    block.resize(zek::qlz::compress(in.data(), in.size(), block.data(), block.size()));
    bytes out(in.size());
    zek::qlz::decompress_state st;
    for (auto _ : state) {
        const size_t n = zek::qlz::decompress(block.data(), block.size(), out.data(), out.size(), st);
        benchmark::DoNotOptimize(n);
    }
    // Decompression is also rated on unpacked bytes, so a coder gains nothing in this figure by
    // leaving its packed form larger.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_ZlibCompress(benchmark::State& state) {
    const bytes& in = data_of(int(state.range(0)));
    if (in.empty()) return state.SkipWithError("no input");
    bytes out(compressBound(uLong(in.size())));
    for (auto _ : state) {
        // Must be reset in each pass, because compress2 replaces it with the output size.
        // Otherwise the second pass would be offered only the first one's compressed length as
        // capacity.
        uLongf n = uLongf(out.size());
        compress2(out.data(), &n, in.data(), uLong(in.size()), 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_ZlibDecompress(benchmark::State& state) {
    const bytes& in = data_of(int(state.range(0)));
    if (in.empty()) return state.SkipWithError("no input");
    uLongf packed_size = compressBound(uLong(in.size()));
    // packed keeps its worst-case length while packed_size drops to the real one, so the loop must
    // pass packed_size and not packed.size().
    bytes packed(packed_size);
    compress2(packed.data(), &packed_size, in.data(), uLong(in.size()), 1);
    bytes out(in.size());
    for (auto _ : state) {
        uLongf n = uLongf(out.size());
        uncompress(out.data(), &n, packed.data(), packed_size);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

#if VELL_HAVE_LZ4
// LZ4 takes lengths as int, which is ample for these inputs of at most 1 MiB.
double lz4_share(const bytes& in) {
    bytes out(size_t(LZ4_compressBound(int(in.size()))));
    return double(LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                       int(in.size()), int(out.size()))) /
           double(in.size());
}

void BM_Lz4Compress(benchmark::State& state) {
    const bytes& in = data_of(int(state.range(0)));
    if (in.empty()) return state.SkipWithError("no input");
    bytes out(size_t(LZ4_compressBound(int(in.size()))));
    for (auto _ : state) {
        const int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                           reinterpret_cast<char*>(out.data()), int(in.size()), int(out.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Lz4Decompress(benchmark::State& state) {
    const bytes& in = data_of(int(state.range(0)));
    if (in.empty()) return state.SkipWithError("no input");
    bytes packed(size_t(LZ4_compressBound(int(in.size()))));
    packed.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                              reinterpret_cast<char*>(packed.data()), int(in.size()),
                                              int(packed.size()))));
    bytes out(in.size());
    for (auto _ : state) {
        // The safe variant checks both the packed length and the output capacity, so its speed
        // includes bounds checking.
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                          reinterpret_cast<char*>(out.data()), int(packed.size()), int(out.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// DenseRange includes its upper end, hence the minus one: the arguments run from 0 to 5, one for
// each entry of kKinds.
BENCHMARK(BM_Lz4Compress)->DenseRange(0, kKindCount - 1);
BENCHMARK(BM_Lz4Decompress)->DenseRange(0, kKindCount - 1);
#endif

BENCHMARK(BM_QuickLzCompress)->DenseRange(0, kKindCount - 1);
BENCHMARK(BM_ZlibCompress)->DenseRange(0, kKindCount - 1);
BENCHMARK(BM_QuickLzDecompress)->DenseRange(0, kKindCount - 1);
BENCHMARK(BM_ZlibDecompress)->DenseRange(0, kKindCount - 1);

}  // namespace

int main(int argc, char** argv) {
    // Collects throughput instead of time, so here a ratio above 1 means QuickLZ is faster.
    bench_support::RunValues rate("bytes_per_second");
    return bench_support::run_main(argc, argv, rate, [&] {
#if VELL_HAVE_LZ4
        // LZ4's fastest mode is the same-run peer of the same kind.
        std::printf("\nbeside LZ4, the same kind of coder:\n%-8s %-10s %12s %12s %8s %10s %10s\n", "data", "step", "QuickLZ MB/s", "LZ4 MB/s", "ratio",
                    "qlz size", "lz4 size");
        for (int k = 0; k < kKindCount; ++k) {
            // The step name is pasted into the benchmark name, giving for example
            // BM_QuickLzCompress/0 beside BM_Lz4Compress/0. Renaming a benchmark function would
            // silently drop its rows.
            for (const char* step : {"Compress", "Decompress"}) {
                const std::string arg = "/" + std::to_string(k);
                const double* q = rate.find(std::string("BM_QuickLz") + step + arg);
                const double* l = rate.find(std::string("BM_Lz4") + step + arg);
                // Rows without both values are left out, as after a filter or an absent fixture.
                // The zero tests also protect the division below.
                if (!q || !l || *q == 0 || *l == 0) continue;
                std::printf("%-8s %-10s %12.1f %12.1f %7.2fx %9.1f%% %9.1f%%\n", kKinds[k], step, *q / 1e6, *l / 1e6,
                            *q / *l, 100 * qlz_share(data_of(k)), 100 * lz4_share(data_of(k)));
            }
        }
#endif
        // zlib level 1 compresses harder (see the sizes): a yardstick of another kind, not the same work.
        std::printf("\nbeside zlib level 1 (smaller output, not the same work):\n%-8s %-10s %12s %12s %8s %10s %10s\n", "data", "step", "QuickLZ MB/s", "zlib-1 MB/s", "ratio",
                    "qlz size", "zlib size");
        for (int k = 0; k < kKindCount; ++k) {
            for (const char* step : {"Compress", "Decompress"}) {
                std::string arg(1, '/');
                arg += std::to_string(k);
                const double* q = rate.find(std::string("BM_QuickLz") + step + arg);
                const double* z = rate.find(std::string("BM_Zlib") + step + arg);
                if (!q || !z || *q == 0 || *z == 0) continue;
                // MB here means a million bytes. The size shares are computed afresh for each row,
                // so the Compress and Decompress rows of one input show the same sizes.
                std::printf("%-8s %-10s %12.1f %12.1f %7.2fx %9.1f%% %9.1f%%\n", kKinds[k], step, *q / 1e6, *z / 1e6,
                            *q / *z, 100 * qlz_share(data_of(k)), 100 * zlib_share(data_of(k)));
            }
        }
        // The format's published level-1 compression figures (another machine).
        struct Published {
            int kind;
            double mbs;
        };
        std::printf("\ncompression beside the published level-1 figures:\n");
        // Each pair joins an index into kKinds with a speed in MB/s: the two text inputs use the
        // text figure, the mixed fixture and the picture the mixed-data one. Random data and the 4
        // KB member have no counterpart here.
        for (const Published p : {Published{0, 1500}, Published{4, 1500}, Published{3, 660}, Published{1, 660}}) {
            const double* q = rate.find("BM_QuickLzCompress/" + std::to_string(p.kind));
            if (!q) continue;
            // A measured 750,000,000 bytes per second against 1500 would print as 750.0 MB/s and
            // 0.50x.
            std::printf("  %-8s %8.1f MB/s vs %6.0f MB/s published  %5.2fx\n", kKinds[p.kind], *q / 1e6, p.mbs,
                        *q / 1e6 / p.mbs);
        }
    });
}
