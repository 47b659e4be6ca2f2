// One frame of 500 walking figures on a 100 x 60 cell obstacle grid, each
// walking to and fro across a wall: every
// walker's emote and path step (interpolation along its A* route, the walk
// cycle advanced), with the walks that ended started again (a route search
// each), against a plain loop that interpolates 500 points along straight
// segments the same way.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/sprite/sptcache.h"
#include "game/map/gamemap.h"
#include "game/misc/argument.h"
#include "game/misc/frame_rates.h"
#include "game/world/figure_calls.h"
#include "game/world/stuff.h"
#include "game/world/stuff_factory.h"
#include "game/world/wwalker.h"
#include "tests/game/world/figure_fixture.h"

namespace {

constexpr int k_walkers = 500;

void no_call(game::world::stuffobject*, const char*, const char*, int, int, int) {}
void no_trace(const std::vector<game::world::point>&) {}

struct world {
    std::vector<game::world::wwalker*> walkers;
    bool far_ = false;

    // far: no walls and walks across the whole map at a slow pace, so that
    // no walk ends while the benchmark runs (the steps alone).
    explicit world(bool far = false) : far_(far) {
        figure_test::gz_spec s;
        s.frames = 3;
        figure_test::files::all()["shape/char/0012/stand.zgp"] = figure_test::gz_file(s);
        s.frames = 8;
        figure_test::files::all()["shape/char/0012/walk.zgp"] = figure_test::gz_file(s);
        gfx::set_data_file_reader(&figure_test::files::reader);
        static const game::world::figure_call_hooks hooks{no_call, no_trace, nullptr};
        game::world::set_figure_call_hooks(&hooks);
        org_fps = 30, cur_fps = 60, render_fps = 61;
        gamengine::world::create_group();
        game::map::g_map = new game::map::gamemap;
        game::map::g_map->set_screen_size(2000, 1200);
        game::map::g_map->obstacles().make_free_grid(1, 100 * 20, 60 * 20);
        if (!far)
            for (int c = 10; c < 100; c += 20) game::map::g_map->obstacles().set_obs(c, 0, c, 40, -1);
        for (int i = 0; i < k_walkers; ++i) {
            const std::string props = "shape=12 X=" + std::to_string(15 + (i % 5) * 4) +
                                      " Y=" + std::to_string(15 + (i % 50) * 20);
            walkers.push_back(static_cast<game::world::wwalker*>(
                game::world::create_stuff_by_type(argument(props), "wwalker")));
        }
        frame();
        for (int i = 0; i < k_walkers; ++i) restart(i);
    }
    ~world() {
        gamengine::world::release_garbage();
        gamengine::world::delete_group();
        delete game::map::g_map;
        game::map::g_map = nullptr;
        game::world::set_figure_call_hooks(nullptr);
        sprite::sprite_cache().Clear();
    }
    void restart(int i) {
        game::world::wwalker* w = walkers[size_t(i)];
        const int ex = far_ ? 1915 : w->x < 250 ? 495 + (i % 5) * 4 : 15 + (i % 5) * 4;
        const std::string cmd = std::string("start_x=-1 start_y=-1 speed=") + (far_ ? "1" : "36") +
                                " end_x=" + std::to_string(ex) +
                                " end_y=" + std::to_string(15 + ((i * 7) % 50) * 20);
        w->on_command(int(game::world::walker_cmd::walk), argument(cmd));
    }
    // One frame; the walks restarted in it.
    int frame() {
        gamengine::world::execute_stuff_command();
        int n = 0;
        for (int i = 0; i < int(walkers.size()); ++i)
            if (walkers[size_t(i)]->move_state == 0 && walkers[size_t(i)]->pose == 4) {
                restart(i);
                ++n;
            }
        return n;
    }
};

void BM_WalkersFrame(benchmark::State& state) {
    world w;
    long restarts = 0, frames = 0;
    for (auto _ : state) {
        restarts += w.frame();
        ++frames;
        benchmark::DoNotOptimize(w.walkers.data());
    }
    state.counters["restarts_per_frame"] = double(restarts) / double(frames);
}
BENCHMARK(BM_WalkersFrame)->Repetitions(5)->ReportAggregatesOnly(true);

// The same 500 walkers on long walks: the per-frame steps only.
void BM_WalkerStepsOnly(benchmark::State& state) {
    world w(true);
    long restarts = 0;
    for (auto _ : state) {
        restarts += w.frame();
        benchmark::DoNotOptimize(w.walkers.data());
    }
    if (restarts != 0) state.SkipWithError("a walk ended");
}
BENCHMARK(BM_WalkerStepsOnly)->Repetitions(5)->ReportAggregatesOnly(true);

// The plain loop: 500 points moved along segments by the same float
// interpolation, a new segment when one is done.
void BM_PlainInterpolation(benchmark::State& state) {
    struct mover {
        int x, y, tx, ty, left, steps;
        float dx, dy;
    };
    std::vector<mover> m(k_walkers);
    for (int i = 0; i < k_walkers; ++i) m[size_t(i)] = mover{15, 15 + i, 15, 15 + i, 0, 1, 0, 0};
    unsigned seed = 1;
    for (auto _ : state) {
        for (mover& p : m) {
            if (p.left == 0) {
                seed = seed * 1103515245u + 12345u;
                p.tx = p.x + int((seed >> 8) & 63) - 32;
                p.ty = p.y + int((seed >> 16) & 63) - 32;
                p.dx = float(p.tx - p.x);
                p.dy = float(p.ty - p.y);
                p.steps = p.left =
                    std::max(1, int(std::sqrt((p.dx * p.dx + p.dy * p.dy * 1.5625f) / 36.0f + 1.0f) / 0.5f));
            }
            --p.left;
            const float k = float(p.left) / float(p.steps);
            p.x = int(float(p.tx) - p.dx * k);
            p.y = int(float(p.ty) - p.dy * k);
        }
        benchmark::DoNotOptimize(m.data());
    }
}
BENCHMARK(BM_PlainInterpolation)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rv;
    return bench_support::run_main(argc, argv, rv, [&] {
        std::printf("\n");
        bench_support::print_speedup(rv, "BM_WalkerStepsOnly/repeats:5",
                                     "BM_PlainInterpolation/repeats:5",
                                     "500 walkers' steps and animation vs plain interpolation of 500 points "
                                     "(median, ref / ours)",
                                     bench_support::kMicroseconds);
        bench_support::print_speedup(rv, "BM_WalkersFrame/repeats:5", "BM_PlainInterpolation/repeats:5",
                                     "500 walkers' frame (steps, animation, restarted walks' searches) vs plain "
                                     "interpolation of 500 points (not the same work: the frame also searches routes; median, ref / ours)",
                                     bench_support::kMicroseconds);
    });
}
