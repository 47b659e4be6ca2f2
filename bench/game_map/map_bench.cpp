// Map hot paths beside their references: A* on a 320 x 240 obstacle grid
// against a binary-heap Dijkstra on the same grid and moves (expansions and
// time), and a whole block decode against libjpeg-turbo's own decode of the
// same JPEG to RGB565.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <random>

#include "bench/support/ratio.h"
#include "game/map/map_file.h"
#include "game/map/mapdata.h"
#include "game/map/pathfind.h"
#include "tools/map/map_writer.h"

namespace {

// Size of the grid before the pathfinder adds its border. Code working on the bordered grid uses
// the fixture's w and h instead.
constexpr int kW = 320, kH = 240;

// Scattered obstacles and a few long walls with gaps.
std::vector<uint8_t> obstacle_cells() {
    // A fixed seed, and a generator whose output the standard defines, give the same grid in each
    // run.
    std::mt19937 rng(42);
    std::vector<uint8_t> cells(size_t(kW) * kH, 0);
    // About 18 cells in 100 are blocked.
    for (auto& c : cells) c = rng() % 100 < 18;
    // Five walls, two cells thick, at x = 53, 106, 160, 213 and 266. Each is cut into bands of 30
    // rows with one band in four left out: wall 1 is open at rows 90 to 119 and 210 to 239. The
    // shift by wall number staggers the gaps, which forces detours.
    for (int wall = 1; wall < 6; ++wall) {
        const int x = wall * kW / 6;
        for (int y = 0; y < kH; ++y)
            if ((y / 30 + wall) % 4 != 0) cells[size_t(y) * kW + x] = cells[size_t(y) * kW + x + 1] = 1;
    }
    // Start and goal are cleared last, so neither the scatter nor a wall can block them.
    cells[size_t(5) * kW + 5] = cells[size_t(kH - 6) * kW + kW - 6] = 0;
    return cells;
}

// Loads the obstacles into the pathfinder, then copies the blocked state back out of it cell by
// cell. Both searches therefore see the same grid, border included.
struct grid_fixture {
    game::map::path_finding_ex pf;
    std::vector<uint8_t> blocked;  // grid cells with the border
    int w = 0, h = 0;
    grid_fixture() {
        const auto file = maptool::write_blk(kW, kH, obstacle_cells());
        pf.load_blk_bytes(1, file.data(), file.size());
        w = pf.width();
        h = pf.height();
        blocked.resize(size_t(w) * h);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) blocked[size_t(r) * w + c] = pf.blocked(c, r);
    }
};
grid_fixture& grid() {
    static grid_fixture g;
    return g;
}
// Start and goal in bordered coordinates, two further on than in the source cells: (5, 5) becomes
// (7, 7) and (314, 234) becomes (316, 236).
const int sc = 5 + 2, sr = 5 + 2, gc = kW - 6 + 2, gr = kH - 6 + 2;

// Binary-heap Dijkstra with the same moves, stopping at the goal.
int dijkstra(const grid_fixture& g, int64_t* pops) {
    const int w = g.w;
    std::vector<int> dist(g.blocked.size(), INT32_MAX);
    using item = std::pair<int, int>;
    std::priority_queue<item, std::vector<item>, std::greater<>> q;
    const int start = sr * w + sc, goal = gr * w + gc;
    dist[size_t(start)] = 0;
    q.push({0, start});
    auto free_at = [&](int at) { return !g.blocked[size_t(at)]; };
    while (!q.empty()) {
        auto [d, at] = q.top();
        q.pop();
        // The heap has no decrease-key, so an improved cell is pushed again and its older entry
        // stays behind. If a cell was queued at 7 and later at 5, the 5 is expanded and the 7 is
        // dropped here without being counted.
        if (d != dist[size_t(at)]) continue;
        ++*pops;
        // All move costs are positive, so the first time the goal comes off the heap its distance
        // is final.
        if (at == goal) return d;
        auto relax = [&](int n, int cost) {
            if (free_at(n) && d + cost < dist[size_t(n)]) {
                dist[size_t(n)] = d + cost;
                q.push({d + cost, n});
            }
        };
        // A vertical step costs 2 and a horizontal one 1.
        relax(at - w, 2);
        relax(at + w, 2);
        relax(at - 1, 1);
        relax(at + 1, 1);
        // The slanted move goes two columns across and one row over for 3, where straight steps
        // would cost 4. The cells it passes must be free too: from (7, 7) to (9, 8) those are (8,
        // 8), (8, 7), (9, 7) and (7, 8). relax tests the landing cell itself.
        for (int sx : {-1, 1})
            for (int sy : {-1, 1})
                if (free_at(at + sx + sy * w) && free_at(at + sx) && free_at(at + 2 * sx) && free_at(at + sy * w))
                    relax(at + 2 * sx + sy * w, 3);
    }
    return -1;
}

void AStar_Ours(benchmark::State& state) {
    auto& g = grid();
    int cost = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.pf.find_path(sc, sr, gc, gr, 0, 0, 0));
        cost = g.pf.path_cost();
    }
    // Reported beside Dijkstra's cost, which is the least possible under its moves, so a
    // difference shows the two searches did not solve the same problem equally well.
    state.counters["cost"] = cost;
    state.counters["expansions"] = double(g.pf.expansions());
}

void Dijkstra_BinaryHeap(benchmark::State& state) {
    auto& g = grid();
    int cost = 0;
    int64_t pops = 0;
    for (auto _ : state) {
        // Reset for each search, so the counter shows one search's expansions and not the sum over
        // all iterations.
        pops = 0;
        cost = dijkstra(g, &pops);
        benchmark::DoNotOptimize(cost);
    }
    state.counters["cost"] = cost;
    state.counters["expansions"] = double(pops);
}

// Builds a map in memory and keeps the JPEG of its first block, so that both decoders work on the
// same picture data.
struct block_fixture {
    std::vector<uint8_t> jpeg;
    game::map::mapdata_normal data;
    block_fixture() {
        maptool::map_source_data m;
        m.width = 640;
        m.height = 480;
        // The mask's values form a pattern of small tiles: (0, 0) gives 3, (7, 0) gives 1 and (21,
        // 0) gives 3 again.
        m.masks.push_back({100, 100, 200, 150, maptool::make_coverage(200, 150, [](int x, int y) {
                               return (x / 7 + y / 5) % 3 == 0 ? 3 : 1;
                           }), {}});
        maptool::fill_blocks(m, [](int, int k) { return k & 1; });
        // Copied after fill_blocks, which produces the block pictures.
        jpeg = m.blocks[0].jpeg;
        const auto bytes = maptool::write_map(m);
        // The opener ignores the name it is given and holds its own copy of the bytes, since the
        // local ones end with this constructor. It has to be installed before open asks for the
        // map.
        game::map::set_file_opener([bytes](const std::string&, bool) { return game::map::memory_source(bytes); });
        int err = 0;
        data.open(1, &err);
    }
};
block_fixture& block() {
    static block_fixture b;
    return b;
}

void BlockDecode_Ours(benchmark::State& state) {
    auto& b = block();
    game::map::mapblock out;
    // The same block object is loaded over and over, so its construction is not part of the
    // measured time.
    for (auto _ : state) benchmark::DoNotOptimize(game::map::load_block(&out, &b.data, 0, true));
}

void BlockDecode_LibjpegTurbo(benchmark::State& state) {
    auto& b = block();
    std::vector<uint16_t> out(640 * 480);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        // The error handler is set before the decompressor is created, because creation can
        // already report an error through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, b.jpeg.data(), (unsigned long)b.jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        // Reading the header fills in default output settings, so these come after it and before
        // the decoder starts. Dithering is turned off because it is on by default and would add
        // work to the RGB565 conversion.
        cinfo.out_color_space = JCS_RGB565;
        cinfo.dither_mode = JDITHER_NONE;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // The decoder advances output_scanline itself as rows are read. Row 10 starts at pixel
            // 6,400 of the buffer.
            JSAMPROW row = reinterpret_cast<JSAMPROW>(out.data() + size_t(cinfo.output_scanline) * 640);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
}

// No repetition count is fixed for these four, so medians exist only when repetitions are
// requested at run time, and main accepts either form of name.
BENCHMARK(AStar_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Dijkstra_BinaryHeap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BlockDecode_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BlockDecode_LibjpegTurbo)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues times;
    return bench_support::run_main(argc, argv, times, [&] {
        std::printf("\n");
        // Medians when the runs were repeated.
        auto name = [&](const std::string& n) { return times.find(n + "_median") ? n + "_median" : n; };
        bench_support::print_speedup(times, name("AStar_Ours"), name("Dijkstra_BinaryHeap"), "A* against Dijkstra",
                                     bench_support::kMicroseconds);
        bench_support::print_speedup(times, name("BlockDecode_Ours"), name("BlockDecode_LibjpegTurbo"),
                                     "block decode against libjpeg-turbo", bench_support::kMicroseconds);
    });
}
