// CRC-32 throughput (zlib's crc32 against the plain byte-at-a-time table
// loop), and the CRC list of a generated tree of 20,000 files: a first run
// that checksums every file against a run that takes every checksum from the
// cache and reads no file contents.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/zek/file/crc.h"
#include "engine/zek/print_sink.h"
#include "platform/files.h"
#include "platform/process.h"
#include "bench/support/ratio.h"

namespace fs = std::filesystem;

namespace {

// Compares two CRC-32 routines on a 1 MiB block, and two listings of a file tree, one computing
// its checksums and one taking them from an earlier list. Both listing benchmarks share one tree
// object, whose constructor writes the files and then the list that the cached run reads. Each
// checks its counts after the loop and marks itself failed when they are off. RunValues leaves
// failed runs out, so a wrong listing yields no speed-up line.
std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Works through one byte bit by bit, lowest first, with the bit-reversed CRC-32
        // polynomial. Entry 128 shifts down to 1 in seven steps, and the eighth turns it into
        // 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

std::uint32_t bytewise_crc(const unsigned char* p, std::size_t n) {
    static const auto table = make_table();
    std::uint32_t c = 0xFFFFFFFFu;
    // One table entry replaces eight single-bit steps. For a lone zero byte the index is 0xFF, c
    // becomes 0x00FFFFFF ^ 0x2D02EF8D = 0x2DFD1072, and the complement returned is 0xD202EF8D.
    // With n = 0 the result is 0.
    for (std::size_t i = 0; i < n; ++i) c = (c >> 8) ^ table[(c ^ p[i]) & 0xFF];
    return ~c;
}

std::vector<unsigned char> random_block(std::size_t n) {
    // The fixed seed gives both CRC benchmarks the same bytes on every run.
    std::mt19937 rng(42);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

void BM_crc32_zlib(benchmark::State& state) {
    const auto data = random_block(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(zek::crc_buffer(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_crc32_bytewise(benchmark::State& state) {
    const auto data = random_block(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(bytewise_crc(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The argument becomes part of the name, "BM_crc32_zlib/1048576", which main spells out; change
// both together.
BENCHMARK(BM_crc32_zlib)->Arg(1 << 20);
BENCHMARK(BM_crc32_bytewise)->Arg(1 << 20);

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

// The tree, made once per process: 200 folders of 100 files of 0.5 to 4 KiB,
// all written an hour before the cache list.
// In a folder of this process's own, so that two runs at once (or a run
// beside the build) never remove each other's files.
struct tree {
    // The paths below are built from base, so it must stay the first member. The two list files
    // lie beside root, not under it, which keeps them out of the listing.
    fs::path base = fs::temp_directory_path() / ("vell_crc_bench_" + std::to_string(platform::process_id()));
    fs::path root = base / "tree";
    fs::path cache = base / "cache.txt";
    fs::path out = base / "out.txt";

    tree() {
        fs::remove_all(base);
        std::mt19937 rng(7);
        const auto block = random_block(4096);
        // Whole seconds less 3600, scaled to nanoseconds for set_write_time.
        const std::int64_t past =
            (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count() -
             3600) *
            1000000000LL;
        for (int f = 0; f < kFolders; ++f) {
            const fs::path dir = root / ("dir" + std::to_string(f));
            fs::create_directories(dir);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const fs::path p = dir / ("file" + std::to_string(i) + ".dat");
                // The remainder runs from 0 to 3584, so n is 512 to 4096.
                const std::size_t n = 512 + rng() % 3585;
                std::FILE* fp = std::fopen(p.c_str(), "wb");
                // The start offset is at most 4096 - n, so the write stays inside the block; for n
                // = 4096 it can only be 0.
                std::fwrite(block.data() + (rng() % (4096 - n + 1)), 1, n, fp);
                std::fclose(fp);
                // Must follow fclose, because flushing the buffered data would set the write time
                // to now again.
                platform::files::set_write_time(p.string(), past);
            }
        }
        // Comes last, when every file is complete and dated. This list is what BM_crc_dir_cached
        // passes as its fourth argument.
        zek::crc_dir_out(root.string(), true, cache.string(), "", "", nullptr);
    }
    ~tree() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

// Built on first use, so a run filtered to the CRC loops alone creates no files; removed when the
// program exits.
tree& the_tree() {
    static tree t;
    return t;
}

void BM_crc_dir_first(benchmark::State& state) {
    tree& t = the_tree();
    int num = 0;
    for (auto _ : state) {
        zek::st_crc_class c;
        c.crc_dir_out(t.root.string(), true, t.out.string(), "", "", nullptr);
        num = c.num();
    }
    state.counters["computed"] = num;
    if (num != kFolders * kFilesPerFolder) state.SkipWithError("not every file was checksummed");
}

void BM_crc_dir_cached(benchmark::State& state) {
    tree& t = the_tree();
    // Starts at -1 because 0 is the count expected of a good cached run.
    int num = -1, cached = 0;
    for (auto _ : state) {
        zek::st_crc_class c;
        c.crc_dir_out(t.root.string(), true, t.out.string(), t.cache.string(), "", nullptr);
        num = c.num();
        cached = c.cachenum();
    }
    state.counters["computed"] = num;
    state.counters["cached"] = cached;
    if (num != 0 || cached != kFolders * kFilesPerFolder) state.SkipWithError("a file was read despite the cache");
}

// MinTime adds a "/min_time:" part to the name; RunValues::find accepts the plain name that main
// uses.
BENCHMARK(BM_crc_dir_first)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_crc_dir_cached)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    // The listing's progress lines would bury the table.
    zek::set_console_sink([](std::string_view, void*) {}, nullptr);
    bench_support::RunValues ns;
    return bench_support::run_main(argc, argv, ns, [&] {
        std::printf("\n");
        // Bytes per nanosecond equal GB/s: 1,048,576 bytes in 100,000 ns print as 10.49 GB/s.
        for (const char* name : {"BM_crc32_zlib/1048576", "BM_crc32_bytewise/1048576"})
            if (const double* t = ns.find(name); t && *t > 0) std::printf("%s: %.2f GB/s\n", name, (1 << 20) / *t);
        bench_support::print_speedup(ns, "BM_crc32_zlib/1048576", "BM_crc32_bytewise/1048576",
                                     "CRC-32 zlib speed-up over the byte loop", bench_support::kMilliseconds);
        bench_support::print_speedup(ns, "BM_crc_dir_cached", "BM_crc_dir_first",
                                     "crc_dir_out cached run speed-up over the first run", bench_support::kMilliseconds);
    });
}
