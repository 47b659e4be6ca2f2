// The three pools against malloc/free on the same allocation pattern: a
// window of live blocks where each step frees one slot and refills it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/zek/memory/memory.h"

namespace {

// Replays prepared sequences of frees and allocations through a zek memory pool and through
// malloc, over a table of 512 slots. Both sides of a kind read the same pattern, so they see
// identical sizes in identical order. The slots stay filled from one timed iteration to the next,
// so only the first pass meets empty ones, and what is left is freed after the timing. main
// registers a pool run and a malloc run per kind and later pairs them by name.
constexpr size_t k_slots = 512;
constexpr size_t k_steps = 1 << 14;

// Two parallel lists: step i refills slot[i] with a block of size[i] bytes.
struct pattern {
    std::vector<unsigned> slot;
    std::vector<size_t> size;
};

pattern make_pattern(size_t min_size, size_t max_size, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> sizes(min_size, max_size);
    std::uniform_int_distribution<unsigned> slots(0, k_slots - 1);
    pattern p;
    for (size_t i = 0; i < k_steps; ++i) {
        p.slot.push_back(slots(rng));
        p.size.push_back(sizes(rng));
    }
    return p;
}

const pattern& pattern_for(const std::string& kind) {
    // Built once, on the first call, which run_pool and run_malloc make before their timed loops.
    // An unknown kind makes at() throw.
    static const std::map<std::string, pattern> patterns = {
        {"fixed64", make_pattern(64, 64, 1)},
        {"large", make_pattern(1024, 65536, 2)},
        {"dynamic", make_pattern(8, 2048, 3)},        // about half of it reaches the large pool
        {"dynamic_small", make_pattern(8, 1008, 4)},  // all served by the fixed pools
    };
    return patterns.at(kind);
}

zek::memory* make_pool(const std::string& kind) {
    if (kind == "fixed64") return zek::create_memory(0, 64);
    // At most 512 blocks of 65,536 bytes are live at once, 32 MiB in all, half of the number
    // passed here.
    if (kind == "large") return zek::create_memory(1, 64u << 20);
    return zek::create_memory(2, 1u << 20);
}

// Touch the first byte so neither side can skip the memory entirely.
inline void touch(void* p) { static_cast<volatile char*>(p)[0] = 1; }

void run_pool(benchmark::State& state, const std::string& kind) {
    const pattern& p = pattern_for(kind);
    zek::memory* pool = make_pool(kind);
    std::vector<void*> live(k_slots, nullptr);
    // The pool's free takes the block's size as well, so the size must be remembered per slot;
    // run_malloc has no need of this.
    std::vector<size_t> live_size(k_slots, 0);
    for (auto _ : state) {
        for (size_t i = 0; i < k_steps; ++i) {
            const unsigned s = p.slot[i];
            // Freeing before allocating keeps at most 512 blocks live and lets the new request
            // reuse the block just returned.
            if (live[s]) pool->free(live[s], live_size[s]);
            live[s] = pool->alloc(p.size[i]);
            live_size[s] = p.size[i];
            touch(live[s]);
        }
    }
    // Every block goes back before the pool is destroyed.
    for (size_t s = 0; s < k_slots; ++s)
        if (live[s]) pool->free(live[s], live_size[s]);
    zek::destroy_memory(pool);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * k_steps));
}

void run_malloc(benchmark::State& state, const std::string& kind) {
    const pattern& p = pattern_for(kind);
    std::vector<void*> live(k_slots, nullptr);
    for (auto _ : state) {
        for (size_t i = 0; i < k_steps; ++i) {
            const unsigned s = p.slot[i];
            // An empty slot needs no test here, as free does nothing on null.
            std::free(live[s]);
            live[s] = std::malloc(p.size[i]);
            touch(live[s]);
        }
    }
    for (void* q : live) std::free(q);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * k_steps));
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* kind : {"fixed64", "large", "dynamic", "dynamic_small"}) {
        const std::string k = kind;
        // k is captured by value because the lambda runs inside run_main, after this loop's string
        // is gone.
        benchmark::RegisterBenchmark((k + "/pool").c_str(), [k](benchmark::State& s) { run_pool(s, k); });
        benchmark::RegisterBenchmark((k + "/malloc").c_str(), [k](benchmark::State& s) { run_malloc(s, k); });
    }
    // Each pool's time against malloc/free's.
    bench_support::RunValues ns;
    return bench_support::run_main(argc, argv, ns, [&] {
        for (const char* kind : {"fixed64", "large", "dynamic", "dynamic_small"}) {
            const double* pool = ns.find(std::string(kind) + "/pool");
            const double* ref = ns.find(std::string(kind) + "/malloc");
            if (!pool || !ref || *pool <= 0) continue;
            // The ratio is malloc time over pool time: 200 ns against 100 ns prints 2.00x, and
            // equal times count as "pool faster".
            std::printf("ratio %-13s pool vs malloc/free: %.2fx (%s)\n", kind, *ref / *pool,
                        *ref >= *pool ? "pool faster" : "pool slower");
        }
    });
}
