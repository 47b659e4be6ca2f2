// Sprite-cache hits of one frame: 9 layers x 200 figures, each asking for its
// part's zgp path as a C text, against an unordered_map with heterogeneous
// look-up (no string built per look-up: the strongest plain peer), and a
// std::map keyed by std::string built per look-up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/sprite_hooks.h"
#include "bench/support/ratio.h"

namespace {

// Times 1,800 look-ups by C text in the sprite cache and in two standard maps. Each benchmark
// takes the same keys in the same order from frame_paths and fills its container before the timed
// loop, so the loop repeats requests already made once. The run times collect in a RunValues
// object, and the callback in main reads them back by benchmark name to print the two ratios.
constexpr int kLayers = 9, kFigures = 200;

// A set with no file behind it: Load returns at once and the other calls give constants, which
// keeps sprite decoding out of the numbers.
struct NullSet : sprite::CachedSpriteSet {
    uint8_t header[16] = {1, 0, 1, 0, 8, 0, 8, 0};
    int Load(const char*) override { return 0; }
    uint32_t LastUse() const override { return 0; }
    void AssertNotInBlit() const override {}
    const uint8_t* Header() const override { return header; }
};

std::vector<std::string> frame_paths() {
    std::vector<std::string> paths;
    char buf[128];
    for (int f = 0; f < kFigures; ++f)
        for (int l = 0; l < kLayers; ++l) {
            // All 1,800 paths differ: 64 and 7 share no factor, so the pair (f % 64, f % 7)
            // repeats only after 448 figures. Figure 64 shares folder 0000 with figure 0 but asks
            // for walk_01 instead of walk_00.
            std::snprintf(buf, sizeof buf, "shape/char/%04d/%d/walk_%02d.zgp", f % 64, l, f % 7);
            paths.push_back(buf);
        }
    return paths;
}

// Answers every path with the same 22 bytes, so the run needs no sprite files on disk.
bool any_file(const char*, std::vector<uint8_t>* out) {
    *out = {'G', 'Z', 0, 0, 16, 0, 1, 0, 1, 0, 8, 0, 8, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    return true;
}

void BM_get_sprite_node_frame(benchmark::State& state) {
    gfx::set_data_file_reader(&any_file);
    sprite::sprite_set_factory f;
    f.make_set = [] { return std::unique_ptr<sprite::CachedSpriteSet>(new NullSet); };
    sprite::set_sprite_set_factory(f);
    sprite::SpriteCache cache;
    const auto paths = frame_paths();
    // The first request for each path is made here, outside the timing.
    for (const auto& p : paths) cache.GetSpriteNode(true, p.c_str(), false);
    for (auto _ : state) {
        for (const auto& p : paths) benchmark::DoNotOptimize(cache.GetSpriteNode(true, p.c_str(), false));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(paths.size()));
    state.counters["entries"] = double(cache.entry_count());
}

void BM_std_map_string_frame(benchmark::State& state) {
    std::map<std::string, std::unique_ptr<int>> map;
    const auto paths = frame_paths();
    for (const auto& p : paths) map.emplace(p, std::make_unique<int>(1));
    for (auto _ : state) {
        for (const auto& p : paths) {
            // Building the string is part of what is timed. A path such as
            // shape/char/0000/0/walk_00.zgp has 29 characters, more than common standard libraries
            // keep inside the string object, so each look-up also allocates.
            auto it = map.find(std::string(p.c_str()));
            benchmark::DoNotOptimize(it->second.get());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(paths.size()));
}

void BM_unordered_map_view_frame(benchmark::State& state) {
    // Both this is_transparent and the one in std::equal_to<> are needed for find to take a
    // string_view; stored strings convert to a view, so they hash alike.
    struct hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::unique_ptr<int>, hash, std::equal_to<>> map;
    const auto paths = frame_paths();
    for (const auto& p : paths) map.emplace(p, std::make_unique<int>(1));
    for (auto _ : state) {
        for (const auto& p : paths) {
            auto it = map.find(std::string_view(p.c_str()));
            benchmark::DoNotOptimize(it->second.get());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(paths.size()));
}

BENCHMARK(BM_get_sprite_node_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_unordered_map_view_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_std_map_string_frame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues ns;
    return bench_support::run_main(argc, argv, ns, [&] {
        std::printf("\nframe of %d hits:\n", kLayers * kFigures);
        // These names must match the registered functions: a name that is not found, or was
        // filtered out on the command line, drops its line silently.
        bench_support::print_speedup(ns, "BM_get_sprite_node_frame", "BM_unordered_map_view_frame",
                                     "  vs unordered_map, string_view look-up", bench_support::kMicroseconds);
        bench_support::print_speedup(ns, "BM_get_sprite_node_frame", "BM_std_map_string_frame",
                                     "  vs std::map, string per look-up", bench_support::kMicroseconds);
    });
}
