// One frame of the world with 2,000 objects: every object's update, a few
// queued commands, and the draw order (collect the live shown objects, key
// them, sort them, clear the in-draw marks), against a plain std::sort of
// the same 2,000 keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/support/ratio.h"
#include "game/misc/argument.h"
#include "game/world/draw_order.h"
#include "game/world/stuff.h"
#include "game/world/stuffobject.h"

namespace {

// The count is also the modulus that wraps the command targets back to the first object.
constexpr int k_objects = 2000;

// A walker-like object: its update moves it a little every frame.
class mover : public game::world::stuffobject {
public:
    // The step runs through a cycle of 64 frames: y grows by 1 while the new step is 0 to 31 and
    // shrinks by 1 from 32 to 63. The 32 moves each way cancel out, so an object stays near its
    // start however many frames the benchmark runs.
    void update() override {
        step = (step + 1) & 63;
        y += step < 32 ? 1 : -1;
    }
    int step = 0;
};

// The scene one benchmark works on. The vector keeps the objects in creation order, so that a
// command target can be picked by index. As members are destroyed in reverse order of declaration,
// the draw order goes before the registry whose objects it lists.
struct world {
    world() {
        // The seed is fixed, so each benchmark starts from the same positions and the timings
        // compare like with like.
        std::mt19937 rng(12345);
        std::uniform_int_distribution<int> pos(0, 2400);
        // Picked by i % 10: six objects in ten lie at depth 0 and are told apart by y, the other
        // four get depths of their own.
        const int depths[] = {0, 0, 0, 0, 0, 0, 10000, -10000, 1234, 500};
        for (int i = 0; i < k_objects; ++i) {
            auto* m = new mover;
            // Starting the steps at different points makes some objects move up while others move
            // down, so the order changes from frame to frame.
            m->step = i & 63;
            const argument a;
            registry.add(m, 0, a);
            m->x = pos(rng);
            m->y = pos(rng);
            m->depth = depths[i % 10];
            // Hides objects 0, 50, 100 and so on, 40 of the 2000.
            m->Hide = i % 50 == 0;
            objects.push_back(m);
        }
    }
    gamengine::world::group registry;
    std::vector<mover*> objects;
    game::world::draw_order order;
};

void BM_WorldFrameUpdateAndSort(benchmark::State& state) {
    world w;
    // Chooses the command targets: frame 3 takes objects 60 to 79, and after 100 frames the choice
    // is back at object 0.
    int frame = 0;
    for (auto _ : state) {
        // Twenty commands a frame from the scripts.
        for (int i = 0; i < 20; ++i)
            w.registry.push_command(w.objects[static_cast<size_t>((frame * 20 + i) % k_objects)], "set_z", "Z=0");
        // Comes after the pushes, so this frame's commands are run in the same frame, before the
        // order is built from the positions.
        w.registry.execute_stuff_command();
        w.order.build(w.registry, true);
        benchmark::DoNotOptimize(w.order.entries().data());
        // Belongs to the timed frame, as the loop that resets m_inDraw does in the plain version,
        // and must follow the use of the entries.
        w.order.clear();
        w.registry.release_garbage();
        ++frame;
    }
}
// The five repetitions and the aggregates give the name ending in /repeats:5_median under which
// main looks up the result, so a new count must be changed there too.
BENCHMARK(BM_WorldFrameUpdateAndSort)->Repetitions(5)->ReportAggregatesOnly(true);

// The same frame with the draw order made the plain way: collect the entries
// in registry order and std::sort them with the same comparison.
void BM_WorldFramePlainSort(benchmark::State& state) {
    world w;
    // Lives outside the loop, so clear() keeps the capacity and later frames need not allocate
    // again.
    std::vector<game::world::draw_entry> entries;
    int frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i)
            w.registry.push_command(w.objects[static_cast<size_t>((frame * 20 + i) % k_objects)], "set_z", "Z=0");
        w.registry.execute_stuff_command();
        entries.clear();
        // Numbers the entries in registry order. std::sort is not stable, so this number is what
        // settles the order of equal keys.
        std::uint32_t walk = 0;
        w.registry.for_each([&](gamengine::world::stuff* s) {
            auto* o = static_cast<game::world::stuffobject*>(s);
            if (o->released() || o->Hide) return;
            const int y = o->get_sort_pos().y;
            o->m_inDraw = 1;
            // An object of this depth is drawn in two parts, one on either side of the others at
            // its y, so it gets two entries, marked 0 and 1; a single entry is marked -1.
            if (o->depth == game::world::k_depth_twice) {
                entries.push_back({game::world::draw_key(y, 1234), walk++, 0, o});
                entries.push_back({game::world::draw_key(y, -1234), walk++, 1, o});
            } else {
                entries.push_back({game::world::draw_key(y, o->depth), walk++, -1, o});
            }
        });
        // The greater key comes first; with equal keys the entry collected earlier does.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.key != b.key ? a.key > b.key : a.walk < b.walk;
        });
        benchmark::DoNotOptimize(entries.data());
        for (const auto& e : entries) e.object->m_inDraw = 0;
        w.registry.release_garbage();
        ++frame;
    }
}
BENCHMARK(BM_WorldFramePlainSort)->Repetitions(5)->ReportAggregatesOnly(true);

// The parts of the frame alone.
void BM_PartUpdateOnly(benchmark::State& state) {
    world w;
    for (auto _ : state) w.registry.execute_stuff_command();
}
BENCHMARK(BM_PartUpdateOnly);
// The executing call does the updates as well, so the cost of the commands is the difference from
// BM_PartUpdateOnly.
void BM_PartCommandsOnly(benchmark::State& state) {
    world w;
    int frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i)
            w.registry.push_command(w.objects[static_cast<size_t>((frame * 20 + i) % k_objects)], "set_z", "Z=0");
        w.registry.execute_stuff_command();
        ++frame;
    }
}
BENCHMARK(BM_PartCommandsOnly);
// No update runs between the rounds, so each build meets the same positions.
void BM_PartOrderOnly(benchmark::State& state) {
    world w;
    for (auto _ : state) {
        w.order.build(w.registry, true);
        w.order.clear();
    }
}
BENCHMARK(BM_PartOrderOnly);

// The same keys (the world's after a frame) copied and sorted with std::sort.
void BM_StdSortOfTheKeys(benchmark::State& state) {
    world w;
    w.registry.execute_stuff_command();
    std::vector<std::int64_t> keys;
    // Makes one key for each shown object, also where the plain frame would make two entries.
    for (mover* m : w.objects)
        if (!m->Hide) keys.push_back(game::world::draw_key(m->y, m->depth));
    std::vector<std::int64_t> work;
    for (auto _ : state) {
        // Each round needs a fresh unsorted copy, or std::sort would be timed on sorted data from
        // the second round on. The assignment reuses the memory of work.
        work = keys;
        // Descending like the entries, but without a tie-break, since equal bare keys can't be
        // told apart.
        std::sort(work.begin(), work.end(), std::greater<>());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_StdSortOfTheKeys)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rv;
    return bench_support::run_main(argc, argv, rv, [&] {
        std::printf("\n");
        bench_support::print_speedup(rv, "BM_WorldFrameUpdateAndSort/repeats:5_median",
                                     "BM_WorldFramePlainSort/repeats:5_median",
                                     "world frame vs the same frame with a plain std::sort of the entries "
                                     "(median, ref / ours)",
                                     bench_support::kMicroseconds);
        bench_support::print_speedup(rv, "BM_WorldFrameUpdateAndSort/repeats:5_median",
                                     "BM_StdSortOfTheKeys/repeats:5_median",
                                     "world frame (update, commands, draw order of 2,000) vs std::sort of the keys alone "
                                     "(not the same work: for scale only; median, ref / ours)",
                                     bench_support::kMicroseconds);
    });
}
