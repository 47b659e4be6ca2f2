// Time from posting an item to its handler running: the worker's wake event
// against the reference, a worker that polls its wake flag in 1 ms sleeps for
// up to 100 ms per cycle. Prints the ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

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

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double event = find("WakeEvent"), poll = find("Poll1ms");
        if (event > 0 && poll > 0) std::printf("poll reference / wake event: %.1fx\n", poll / event);
    }

private:
    double find(const std::string& part) const {
        for (const auto& [name, t] : times_)
            if (name.find(part) != std::string::npos) return t;
        return 0;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
