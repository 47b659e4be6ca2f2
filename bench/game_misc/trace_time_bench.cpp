// A timed section that neither accumulates nor runs past its threshold, the
// case of every frame while tracing is off, against its floor: two reads of
// the high-resolution counter.
#include <benchmark/benchmark.h>

#include "game/misc/logs.h"
#include "game/misc/trace_time.h"
#include "platform/time.h"

namespace {

void BM_TwoCounterReads(benchmark::State& state) {
    for (auto _ : state) {
        std::int64_t a = platform::perf_counter();
        benchmark::DoNotOptimize(a);
        std::int64_t b = platform::perf_counter();
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_TwoCounterReads);

void BM_QuietTimedSection(benchmark::State& state) {
    start_time_base();
    trace_time_pass::attach_timers();
    for (auto _ : state) {
        timed_section t(1000, true, "P0");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_QuietTimedSection);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratio against the floor, from a short run of each.
    auto time_of = [](auto body) {
        const std::int64_t start = platform::perf_counter();
        for (int i = 0; i < 2000000; ++i) body();
        return static_cast<double>(platform::perf_counter() - start);
    };
    const double floor = time_of([] {
        std::int64_t a = platform::perf_counter();
        benchmark::DoNotOptimize(a);
        std::int64_t b = platform::perf_counter();
        benchmark::DoNotOptimize(b);
    });
    const double timed = time_of([] {
        timed_section t(1000, true, "P0");
        benchmark::ClobberMemory();
    });
    std::printf("quiet timed section / two counter reads: %.2f\n", timed / floor);
    benchmark::Shutdown();
    return 0;
}
