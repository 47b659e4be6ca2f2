// Writing packs: a bulk insert of 5,000 small files into a new pack, and 500
// members of a 2,000-member pack replaced one at a time and in one run of
// replacements (one data flush and one index store), beside the same
// bytes written to loose files with plain open/write/close, and with an
// fsync per file (the pack writer syncs its data and index, so the second
// reference is the like-for-like one for durability). Prints the ratios.
#include "bench/support/ratio.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_write.h"
#include "engine/zek/print_sink.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int k_bulk_files = 5000;
constexpr int k_pack_members = 2000;
// Every fourth member is replaced, so four times this count must not exceed k_pack_members: the
// last index is 499 * 4 = 1996.
constexpr int k_replaced = 500;

std::string g_dir;
std::vector<std::string> g_names;   // "f0000" ...
std::vector<std::string> g_bytes;   // their contents, 200 to 2,200 bytes

std::string content(int i, int version) {
    std::string s;
    // The version enters the length, so a replacement usually changes a member's size too. Member
    // 0 has 200 bytes in version 0 and 200 + 40503 % 2000 = 703 in version 1. The unsigned
    // products wrap, which is harmless.
    const size_t size = 200 + (uint32_t(i) * 2654435761u + uint32_t(version) * 40503u) % 2000;
    uint32_t x = uint32_t(i * 7919 + version);
    // Each pass adds six bytes and can overshoot, so the result is cut to size afterwards.
    while (s.size() < size) {
        x = x * 1664525u + 1013904223u;
        s += "tile ";
        s += static_cast<char>('a' + (x >> 24) % 26);
    }
    s.resize(size);
    return s;
}

void put(const std::string& path, const std::string& bytes, bool sync) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    // A short write aborts the program, so no timing can come from a partly written file.
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    // The sync must precede the close, as it needs the open descriptor. It is paid once per file,
    // which is what the second reference column measures.
    if (sync) ::fdatasync(fd);
    ::close(fd);
}

void make_sources(int version) {
    for (int i = 0; i < k_bulk_files; ++i) put(g_dir + "/temp/" + g_names[i], content(i, version), false);
}

void BM_pack_bulk_insert(benchmark::State& state) {
    // The source files are written before the loop, so only the building of the pack is timed.
    make_sources(0);
    int n = 0;
    for (auto _ : state) {
        // A new name in each pass makes every insert create a pack instead of replacing members of
        // an existing one.
        const std::string pack = "bulk" + std::to_string(n++);
        uint32_t count = 0;
        // The count is checked as well as the result, since a pack with fewer members would look
        // faster than it is.
        if (!zek::pack_insert_files(pack, g_names, "temp\\", "", count) || count != k_bulk_files) std::abort();
        state.PauseTiming();
        // Removal is untimed and keeps disk use at about one pack however many passes are run.
        fs::remove(g_dir + "/data/" + pack + ".hea");
        fs::remove(g_dir + "/data/" + pack + ".pak");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_bulk_files);
}

void BM_loose_bulk_write(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    std::vector<std::string> bytes;
    // Contents are generated beforehand, so the loop times only the file writes. The pack
    // benchmarks instead take their input from files in temp/.
    for (int i = 0; i < k_bulk_files; ++i) bytes.push_back(content(i, 0));
    fs::create_directories(g_dir + "/loose");
    for (auto _ : state)
        for (int i = 0; i < k_bulk_files; ++i) put(g_dir + "/loose/" + g_names[i], bytes[i], sync);
    state.SetItemsProcessed(state.iterations() * k_bulk_files);
}

// Fills `pack` with the first k_pack_members files, then times `replace`
// over the k_replaced members (every fourth), whose new versions are written
// into temp/ untimed before each turn.
template <class Replace>
void replace_members(benchmark::State& state, const char* pack, Replace replace) {
    std::vector<std::string> members(g_names.begin(), g_names.begin() + k_pack_members);
    // Puts version 0 back into temp/, where an earlier replace benchmark may have left newer
    // versions, so each variant starts from the same members.
    make_sources(0);
    uint32_t count = 0;
    if (!zek::pack_insert_files(pack, members, "temp\\", "", count)) std::abort();
    std::vector<std::string> names;
    // Selects f0000, f0004 and so on up to f1996, spreading the replacements over the whole pack.
    for (int i = 0; i < k_replaced; ++i) names.push_back(g_names[i * 4]);
    int version = 1;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < k_replaced; ++i)
            put(g_dir + "/temp/" + g_names[i * 4], content(i * 4, version), false);
        // A new version for each pass means the replacement always brings fresh content, not the
        // bytes already stored.
        ++version;
        state.ResumeTiming();
        replace(names);
    }
    state.SetItemsProcessed(state.iterations() * k_replaced);
}

void BM_pack_replace(benchmark::State& state) {
    // The pack name is repeated inside the lambda and must equal this argument, or the
    // replacements would go to a pack that was not filled beforehand. The same holds for the two
    // variants below.
    replace_members(state, "rep", [](const std::vector<std::string>& names) {
        for (const std::string& name : names)
            if (!zek::pack_insert_file("rep", name, "temp\\", "", 0)) std::abort();
    });
}

void BM_pack_replace_run(benchmark::State& state) {
    replace_members(state, "runp", [](const std::vector<std::string>& names) {
        // One run object lives for a single pass. The commit lies inside the timed part, so the
        // cost of making the replacements permanent is counted.
        zek::pack_replace_run run;
        if (!run.open("runp", "")) std::abort();
        for (const std::string& name : names)
            if (!run.insert_file_crc("temp/" + name, name, 0)) std::abort();
        if (!run.commit()) std::abort();
    });
}

// As the updater writes a pack group: 64 members per call.
void BM_pack_replace_by_64(benchmark::State& state) {
    replace_members(state, "p64", [](const std::vector<std::string>& names) {
        // 500 names make eight calls: seven of 64 and a last one of 52, where std::min keeps the
        // end inside the vector.
        for (size_t first = 0; first < names.size(); first += 64) {
            const auto end = names.begin() + static_cast<std::ptrdiff_t>(std::min(first + 64, names.size()));
            const std::vector<std::string> part(names.begin() + static_cast<std::ptrdiff_t>(first), end);
            uint32_t n = 0;
            if (!zek::pack_insert_files("p64", part, "temp\\", "", n)) std::abort();
        }
    });
}

void BM_loose_replace(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    fs::create_directories(g_dir + "/loose");
    int version = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // The new contents are produced while the timer is stopped, matching replace_members,
        // which prepares its source files untimed.
        std::vector<std::string> bytes;
        for (int i = 0; i < k_replaced; ++i) bytes.push_back(content(i * 4, version));
        ++version;
        state.ResumeTiming();
        for (int i = 0; i < k_replaced; ++i) put(g_dir + "/loose/" + g_names[i * 4], bytes[i], sync);
    }
    state.SetItemsProcessed(state.iterations() * k_replaced);
}

BENCHMARK(BM_pack_bulk_insert)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Argument 0 writes without a sync and 1 with one. They appear as the suffixes /0 and /1 in the
// names that the ratio table looks up.
BENCHMARK(BM_loose_bulk_write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_pack_replace)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_pack_replace_run)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_pack_replace_by_64)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_loose_replace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    zek::set_console_sink([](std::string_view, void*) {}, nullptr);
    char tmpl[] = "/tmp/pack_write_bench.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    fs::create_directories(g_dir + "/data");
    fs::create_directories(g_dir + "/temp");
    // The inserts name their sources relative to the working directory, and the pack root set next
    // is relative as well. This has to succeed before either is used, or files would land wherever
    // the program was started.
    if (::chdir(g_dir.c_str()) != 0) std::abort();
    zek::get_packmanager()->set_root("data/");
    // Fills g_names with f0000 to f4999. It must finish before the benchmarks run, because
    // make_sources indexes the list up to k_bulk_files.
    for (int i = 0; i < k_bulk_files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d", i);
        g_names.emplace_back(name);
    }
    bench_support::RunValues ns;
    const int rc = bench_support::run_main(argc, argv, ns, [&] {
        // Gives 0 when either side has no value, for instance under a benchmark filter, so a 0.000
        // in the table means not measured.
        auto ratio = [&](const char* a, const char* b) {
            const double* x = ns.find(a);
            const double* y = ns.find(b);
            return x && y ? *x / *y : 0.0;
        };
        std::printf("\nratios (time of pack / time of reference; below 1 means the pack is faster)\n");
        std::printf("%-34s %14s %20s\n", "", "plain writes", "writes + fdatasync");
        std::printf("%-34s %14.3f %20.3f\n", "bulk insert of 5,000 files",
                    ratio("BM_pack_bulk_insert", "BM_loose_bulk_write/0"),
                    ratio("BM_pack_bulk_insert", "BM_loose_bulk_write/1"));
        std::printf("%-34s %14.3f %20.3f\n", "500 members replaced one at a time",
                    ratio("BM_pack_replace", "BM_loose_replace/0"), ratio("BM_pack_replace", "BM_loose_replace/1"));
        std::printf("%-34s %14.3f %20.3f\n", "500 members replaced in one run",
                    ratio("BM_pack_replace_run", "BM_loose_replace/0"),
                    ratio("BM_pack_replace_run", "BM_loose_replace/1"));
        std::printf("%-34s %14.3f %20.3f\n", "500 members, 64 a call",
                    ratio("BM_pack_replace_by_64", "BM_loose_replace/0"),
                    ratio("BM_pack_replace_by_64", "BM_loose_replace/1"));
    });
    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return rc;
}
