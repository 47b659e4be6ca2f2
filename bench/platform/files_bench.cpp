// The loose-file probe the pack manager makes before a cold member open:
// platform::files::open of a file that is not there, in a folder of 300
// files. Reference: the same open with the lookup that read the whole folder
// on every miss (lstat of each level, then a readdir scan with case folding).
// Two cases: the folder spelled as on disk (only the file is missing) and the
// folder spelled in another case (every level is looked up). A single lstat
// of the path is timed as the floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "bench/support/ratio.h"

namespace fs = std::filesystem;

namespace {

const fs::path& tree() {
    static const fs::path root = [] {
        fs::path r = fs::temp_directory_path() / ("vell_files_bench_" + std::to_string(::getpid()));
        fs::create_directories(r / "Data" / "Maps");
        for (int i = 0; i < 300; ++i)
            std::fclose(std::fopen((r / "Data" / "Maps" / ("Map_" + std::to_string(i) + ".Dat")).c_str(), "wb"));
        // A folder untouched for an hour, as installed game data is.
        for (const fs::path& d : {r, r / "Data", r / "Data" / "Maps"}) {
            struct timespec t[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
            ::utimensat(AT_FDCWD, d.c_str(), t, 0);
        }
        return r;
    }();
    return root;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string join(const std::string& base, std::string_view rest) {
    if (base.empty()) return std::string(rest);
    if (base.back() == '/') return base + std::string(rest);
    return base + "/" + std::string(rest);
}

// The lookup before the folder listings were kept.
std::string scanning_native_path(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    struct ::stat st;
    if (p.empty() || ::lstat(p.c_str(), &st) == 0) return p;
    std::string out;
    std::size_t i = 0;
    if (p[0] == '/') {
        out = "/";
        i = 1;
    }
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string_view level(p.data() + i, j - i);
        if (level.empty()) {
            i = j + 1;
            continue;
        }
        std::string cand = join(out, level);
        if (::lstat(cand.c_str(), &st) != 0) {
            std::string best;
            if (DIR* d = ::opendir(out.empty() ? "." : out.c_str())) {
                while (const dirent* e = ::readdir(d)) {
                    const std::string_view n(e->d_name);
                    if (same_folded(n, level) && (best.empty() || n < best)) best.assign(n);
                }
                ::closedir(d);
            }
            if (best.empty()) return join(out, std::string_view(p).substr(i));
            cand = join(out, best);
        }
        out = std::move(cand);
        i = j + 1;
    }
    return out;
}

std::FILE* scanning_open(std::string_view path) {
    const std::string np = scanning_native_path(path);
    struct ::stat st;
    if (::stat(np.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    return std::fopen(np.c_str(), "rb");
}

std::string missing(bool folder_in_other_case) {
    return tree().string() + (folder_in_other_case ? "\\DATA\\maps\\" : "\\Data\\Maps\\") + "Map_999.dat";
}

template <class Open>
void run_misses(benchmark::State& state, Open open) {
    const std::string path = missing(state.range(0) != 0);
    for (auto _ : state) {
        std::FILE* f = open(path);
        if (f) {
            std::fclose(f);
            state.SkipWithError("the missing file opened");
            return;
        }
        benchmark::DoNotOptimize(f);
    }
}

void BM_miss_scan(benchmark::State& state) { run_misses(state, scanning_open); }
void BM_miss_kept(benchmark::State& state) {
    run_misses(state, [](const std::string& p) { return platform::files::open(p, "rb"); });
}
// The floor: the one lstat of the path that every lookup starts with.
void BM_lstat_only(benchmark::State& state) {
    std::string path = missing(false);
    for (char& c : path)
        if (c == '\\') c = '/';
    for (auto _ : state) {
        struct ::stat st;
        benchmark::DoNotOptimize(::lstat(path.c_str(), &st));
    }
}
BENCHMARK(BM_lstat_only);
BENCHMARK(BM_miss_scan)->Arg(0)->Arg(1);
BENCHMARK(BM_miss_kept)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues ns;
    return bench_support::run_main(argc, argv, ns, [&] {
        std::printf("\n");
        bench_support::print_speedup(ns, "BM_miss_kept/0", "BM_miss_scan/0",
                                     "missing loose file, folder spelled right: speed-up", bench_support::kMicroseconds);
        bench_support::print_speedup(ns, "BM_miss_kept/1", "BM_miss_scan/1",
                                     "missing loose file, folder in another case: speed-up",
                                     bench_support::kMicroseconds);
        if (const double* t = ns.find("BM_lstat_only"))
            std::printf("one lstat of the path (the floor of any lookup): %.2f us\n", *t / 1e3);
        std::error_code ec;
        fs::remove_all(tree(), ec);
    });
}
