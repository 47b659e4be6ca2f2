#pragma once
// Shared reporting for the benchmark programs: a console reporter that also
// keeps one number per run, the "ours vs reference" lines printed after the
// runs, and the main that ties them together.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

// Prints every run as the console reporter does and keeps, by benchmark name,
// either a user counter (a rate such as "Mpix/s") or, with no counter named,
// the real time of one iteration in nanoseconds. Runs that failed are left out.
// With --benchmark_repetitions the value kept is the median over the
// repetitions: the library's median aggregate when it reports one (also with
// --benchmark_report_aggregates_only), else the median of the runs seen.
class RunValues : public benchmark::ConsoleReporter {
public:
    RunValues() = default;
    explicit RunValues(std::string counter) : counter_(std::move(counter)) {}

    // Name (without the aggregate suffix) -> median value.
    std::map<std::string, double> values;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            double v = 0;
            if (!value_of(r, &v)) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name != "median") continue;
                medians_[name] = v;
                values[name] = v;
            } else {
                auto& s = samples_[name];
                s.push_back(v);
                if (!medians_.count(name)) values[name] = median(s);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The value of the run with this name, or of the same run given a fixed
    // MinTime (which adds "/min_time:..." to the name); nullptr when there
    // is none.
    // A name written with the aggregate's "_median" suffix finds the same run.
    const double* find(const std::string& name) const {
        if (const auto it = values.find(name); it != values.end()) return &it->second;
        static const std::string suffix = "_median";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return find(name.substr(0, name.size() - suffix.size()));
        const std::string timed = name + "/min_time:";
        if (const auto it = values.lower_bound(timed); it != values.end() && it->first.rfind(timed, 0) == 0)
            return &it->second;
        return nullptr;
    }

private:
    bool value_of(const Run& r, double* v) const {
        if (counter_.empty()) {
            if (r.iterations <= 0) return false;
            *v = r.real_accumulated_time / static_cast<double>(r.iterations) * 1e9;
            return true;
        }
        const auto it = r.counters.find(counter_);
        if (it == r.counters.end()) return false;
        *v = it->second.value;
        return true;
    }
    static double median(std::vector<double> s) {
        std::sort(s.begin(), s.end());
        const size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }

    std::string counter_;
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;
};

struct Pair {
    const char* ours;
    const char* ref;
};

// Column layout of a rate table: name widths, value width and decimals.
struct RateTable {
    int ours_width;
    int ref_width;
    int value_width;
    int decimals;
    const char* unit;
};

// A table of rates (higher is faster): ours, reference, both rates and
// ours / reference. Pairs with a missing run or a zero reference are skipped.
inline void print_rate_table(const RunValues& rv, std::initializer_list<Pair> pairs, const RateTable& t) {
    std::printf("\n%-*s %-*s %*s %*s %7s\n", t.ours_width, "ours", t.ref_width, "reference", t.value_width, t.unit,
                t.value_width, "ref", "ratio");
    for (const auto& p : pairs) {
        const double* a = rv.find(p.ours);
        const double* b = rv.find(p.ref);
        if (!a || !b || *b <= 0) continue;
        std::printf("%-*s %-*s %*.*f %*.*f %6.2fx\n", t.ours_width, p.ours, t.ref_width, p.ref, t.value_width,
                    t.decimals, *a, t.value_width, t.decimals, *b, *a / *b);
    }
}

// How a time per iteration (ns) is shown in a speed-up line.
struct TimeUnit {
    const char* name;
    double ns;
    int decimals;
};
inline constexpr TimeUnit kMicroseconds{"us", 1e3, 2};
inline constexpr TimeUnit kMilliseconds{"ms", 1e6, 3};

// "what: 2.50x (ref 10.00 us, ours 4.00 us)" from times per iteration, as
// reference time / our time. Nothing is printed when a run is missing.
inline void print_speedup(const RunValues& rv, const std::string& ours, const std::string& ref, const char* what,
                          const TimeUnit& unit) {
    const double* a = rv.find(ours);
    const double* b = rv.find(ref);
    if (!a || !b || *a <= 0) return;
    std::printf("%s: %.2fx (%s %.*f %s, %s %.*f %s)\n", what, *b / *a, ref.c_str(), unit.decimals, *b / unit.ns,
                unit.name, ours.c_str(), unit.decimals, *a / unit.ns, unit.name);
}

// The benchmark main: parses the flags (an unknown one ends the program with
// 1), runs the chosen benchmarks through `rv`, then calls `after` to print
// the ratios before the library shuts down.
template <class After>
int run_main(int argc, char** argv, RunValues& rv, After&& after) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&rv);
    after();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_support
