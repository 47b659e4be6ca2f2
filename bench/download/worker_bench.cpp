// Time from posting an item to its handler running: the worker's wake event
// against the strongest plain peer, a std::thread waiting on a
// std::condition_variable for a queue of items; and, for scale, a worker
// that polls its wake flag in 1 ms sleeps for up to 100 ms per cycle.
// Prints the ratios.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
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

// The plain peer: a queue under a mutex, the worker woken by a condition
// variable, the handler's end signalled back the same way.
void BM_PostToHandler_CondVar(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv, done_cv;
    std::deque<int> queue;
    bool stop = false;
    int done = 0;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return stop || !queue.empty(); });
            if (stop) return;
            queue.pop_front();
            ++done;
            done_cv.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(m);
        const int want = done + 1;
        queue.push_back(1);
        cv.notify_one();
        done_cv.wait(lock, [&] { return done >= want; });
    }
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_one();
    worker.join();
}
BENCHMARK(BM_PostToHandler_CondVar)->UseRealTime();

// For scale: the same hand-over through a flag polled in 1 ms steps.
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
        const double* cond = ns.find("BM_PostToHandler_CondVar/real_time");
        if (event && cond && *event > 0 && *cond > 0)
            std::printf("condition-variable peer / wake event: %.2fx\n", *cond / *event);
        if (event && poll && *event > 0 && *poll > 0)
            std::printf("poll in 1 ms steps (not the same work: for scale only) / wake event: %.1fx\n", *poll / *event);
    });
}
