// Time from posting an item to its handler running: the worker's wake event
// against the reference, a worker that polls its wake flag in 1 ms sleeps for
// up to 100 ms per cycle. Prints the ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "bench/support/ratio.h"
#include "download/download_worker.h"
#include "platform/sync.h"

namespace {

void BM_PostToHandler_WakeEvent(benchmark::State& state) {
    platform::event handled(false);
    download_worker<int> w;
    w.start([&](int&, int) { handled.set(); }, 0);
    for (auto _ : state) {
        w.post_and_wake(1);
        handled.wait(platform::wait_infinite);
    }
    w.stop();
}
BENCHMARK(BM_PostToHandler_WakeEvent)->UseRealTime();

// The reference: the same hand-over through a flag polled in 1 ms steps.
void BM_PostToHandler_Poll1ms(benchmark::State& state) {
    std::atomic<bool> wake{false}, stop{false};
    std::atomic<int> posted{0};
    platform::event handled(false);
    std::thread worker([&] {
        while (!stop) {
            for (int i = 0; i < 100 && !wake; ++i) platform::sleep_ms(1);
            wake = false;
            while (posted > 0) {
                --posted;
                handled.set();
            }
        }
    });
    for (auto _ : state) {
        ++posted;
        wake = true;
        handled.wait(platform::wait_infinite);
    }
    stop = true;
    wake = true;
    worker.join();
}
BENCHMARK(BM_PostToHandler_Poll1ms)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues ns;
    return bench_support::run_main(argc, argv, ns, [&] {
        const double* event = ns.find("BM_PostToHandler_WakeEvent/real_time");
        const double* poll = ns.find("BM_PostToHandler_Poll1ms/real_time");
        if (event && poll && *event > 0 && *poll > 0) std::printf("poll reference / wake event: %.1fx\n", *poll / *event);
    });
}
