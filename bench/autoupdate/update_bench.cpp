// An update of 2,000 small files (fetched, checked, written into their pack,
// the local list recorded) against fetching the same 2,000 files with
// libcurl alone into loose files: one reused handle, one GET per file, each
// body written with stdio, nothing checked or synced. Both talk to the
// stand-in update server on 127.0.0.1. The ratio is taken from the medians of
// the repetitions.
#include "bench/support/ratio.h"
#include "download/autoupdate/autoupdate.h"
#include "engine/zek/stowlib/zek_utility.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
// The tree on the server, the final check of the engine's count and the counter shown in the
// report share this number, so they must change together.
constexpr int file_count = 2000;
// The installation is written with the first value and the server is started with the second, so
// the local version differs from the one on offer in each repetition.
const char* const sub_old = "2026-11-01--00-00-00";
const char* const sub_new = "2026-12-01--00-00-00";

// One file as both benchmarks need it: the name to store it under and the path to ask the server
// for.
struct listed {
    std::string rel;  // backslashes
    std::string url;  // packed form on the server
};

// Shared set-up of both benchmarks: the file tree, the server process that offers it and the pack
// library. A port of 0 means the server did not come up, and both benchmarks test for that before
// doing any work.
struct world {
    fs::path root;
    pid_t server = -1;
    int port = 0;
    std::vector<listed> files;
    zek_dll::zek_utility* zu = nullptr;

    world() {
        root = fs::temp_directory_path() / ("vell-update-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "server");
        // A fixed seed gives the same contents, and so the same checksums and URLs, in each run of
        // the program.
        unsigned seed = 1;
        for (int i = 0; i < file_count; ++i) {
            const std::string name = "f" + std::to_string(i) + ".dat";
            const std::string pack = i % 2 ? "scene" : "shape";
            // Sizes run from 512 to 4095 bytes. File 0 has 512, and file 100 has 512 + 3700 % 3584
            // = 628.
            std::string bytes(512 + (i * 37) % 3584, '\0');
            for (char& c : bytes) {
                seed = seed * 1103515245u + 12345u;
                c = static_cast<char>('a' + (seed >> 16) % 16);  // compressible, like game data
            }
            fs::create_directories(root / "server" / pack);
            std::ofstream(root / "server" / pack / name, std::ios::binary) << bytes;
            // Checksum and length are taken from the unpacked bytes and become part of the URL:
            // file 0 is asked for as /http_ftp_update/shape/f0.dat, then its checksum, then 512
            // and 7z, joined by dots.
            const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
            files.push_back({pack + "\\" + name, "/http_ftp_update/" + pack + "/" + name + "." + std::to_string(crc) +
                                                     "." + std::to_string(bytes.size()) + ".7z"});
        }
        // The tree must be complete before this call, since the server is given its path as it
        // starts.
        start_server();
        zu = get_stowlib();
        // The path is relative, which is why fresh_install changes into the installation before it
        // touches a pack.
        zu->set_path("data\\", true, "log", "");
    }
    ~world() {
        // The test matters because server is -1 when no fork succeeded, and kill with -1 signals
        // all processes the caller may signal. The wait then reaps the child.
        if (server > 0) {
            ::kill(server, SIGTERM);
            int st = 0;
            ::waitpid(server, &st, 0);
        }
        // Steps out of the tree first, because the benchmarks leave the current directory inside
        // root.
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(root);
    }

    // Runs the server as a child with its standard output on a pipe and learns the port from the
    // first line it prints. If the pipe, the fork or the exec fails, port stays 0.
    void start_server() {
        int out[2];
        if (::pipe(out) != 0) return;
        const std::string tree = (root / "server").string();
        server = ::fork();
        if (server == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl("/usr/bin/python3", "/usr/bin/python3", VELL_UPDATE_SERVER, "--tree", tree.c_str(), "--version",
                    "3", "--sub", sub_new, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own write end by now. Otherwise a child that died early would
        // leave this loop waiting for good, where it now sees the end of the pipe and stops with
        // an incomplete line. From "PORT 8123" the code takes 8123.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.rfind("PORT ", 0) == 0) port = std::stoi(line.substr(5));
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // A fresh old installation: nine empty packs and the old version file.
    void fresh_install(const fs::path& dir) {
        // After an earlier repetition the current directory is dir itself, so it is left before
        // being deleted.
        fs::current_path(root);
        fs::remove_all(dir);
        fs::create_directories(dir / "init");
        fs::create_directories(dir / "data");
        fs::current_path(dir);
        // The stream is a temporary, so the file is written out and closed by the end of this
        // statement.
        std::ofstream("init/version.ini") << "[Setting]\r\nmain_version 3 .\r\nversion = " << sub_old << "\r\n";
        autoupdate::autoupdate_param p;
        // The pack names come from the same call that fills the benchmark's own parameter, so the
        // packs made here are the ones the update is told about.
        autoupdate::set_game_pack_lists(p);
        for (const std::string& pack : p.pack_folders) {
            int n = 0;
            zu->pack_insert_files(pack.c_str(), nullptr, 0, "temp\\", &n);
        }
        zu->close();
    }
};

// Built on first use, ahead of the timed loop of whichever benchmark runs first, and torn down at
// exit.
world& the_world() {
    static world w;
    return w;
}

// Keyed by __func__, while main looks the values up by literal name. Renaming a benchmark function
// means changing the string in main too.
std::map<std::string, std::vector<double>> seconds;  // per benchmark, one value per repetition

void BM_EngineUpdate2000(benchmark::State& state) {
    world& w = the_world();
    if (w.port == 0) {
        state.SkipWithError("no update server");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Starting from empty packs makes the engine fetch the whole set again. The work is done
        // while the timer is paused and before t0 is taken.
        w.fresh_install(w.root / "install");
        autoupdate::autoupdate_param p;
        p.log = false;
        p.path = "http_ftp_update";
        p.servers = {w.host()};
        p.cdn = "http://" + w.host() + "/first";
        p.builtin.myip_host = "http://" + w.host();
        autoupdate::set_game_pack_lists(p);
        state.ResumeTiming();
        // This separate clock supplies the printed ratio. It covers creating the engine, the run,
        // ending it and closing the packs.
        const auto t0 = std::chrono::steady_clock::now();
        auto* engine = new autoupdate::autoupdate_class(w.zu);
        engine->start(p);
        while (!engine->run_ended()) {
            // The status is polled, so the command can be sent more than once if the status is
            // still 13 at the next look. The sleep means the end may be noticed a fraction of a
            // millisecond late.
            if (engine->copy_status().status == 13) engine->set_download_cmd();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Both results are copied out before end_autoupdate is handed the engine, which is not
        // touched afterwards.
        const bool failed = engine->copy_status().m_error;
        const std::uint32_t done = engine->copy_status().done_count;
        autoupdate::end_autoupdate(engine);
        w.zu->close();
        seconds[__func__].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // The count is compared as well as the error flag, so a run that ended early with fewer
        // than 2,000 files is reported as an error.
        if (failed || done != file_count) state.SkipWithError("the update did not complete");
    }
    state.counters["files"] = file_count;
}

// libcurl passes a size of 1, so the item count returned by fwrite equals the bytes taken. A
// smaller result, as on a full disk, makes libcurl abort the transfer.
size_t to_file(char* data, size_t size, size_t count, void* f) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(f));
}

void BM_CurlLooseFiles2000(benchmark::State& state) {
    world& w = the_world();
    if (w.port == 0) {
        state.SkipWithError("no update server");
        return;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = w.root / "loose";
        fs::current_path(w.root);
        fs::remove_all(dir);
        fs::create_directories(dir / "scene");
        fs::create_directories(dir / "shape");
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        // Keeping one handle for the whole loop lets libcurl reuse its connection between files.
        CURL* h = curl_easy_init();
        bool ok = true;
        for (const listed& f : w.files) {
            std::string rel = f.rel;
            // The list holds pack-style names, so scene\f1.dat becomes scene/f1.dat to land in the
            // folders made above.
            std::replace(rel.begin(), rel.end(), '\\', '/');
            std::FILE* out = std::fopen((dir / rel).c_str(), "wb");
            const std::string url = "http://" + w.host() + f.url;
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, to_file);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, out);
            long code = 0;
            // Once ok is false the chain stops early and no more requests are sent. The response
            // code needs its own test, because libcurl by default reports success for an error
            // page such as a 404.
            ok = ok && out && curl_easy_perform(h) == CURLE_OK &&
                 curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
            if (out) std::fclose(out);
        }
        curl_easy_cleanup(h);
        seconds[__func__].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!ok) state.SkipWithError("a fetch failed");
    }
    state.counters["files"] = file_count;
}

// One iteration per repetition means one entry in seconds for each, so the median is taken over
// five values.
BENCHMARK(BM_EngineUpdate2000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_CurlLooseFiles2000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// Sorts its own copy. An even count averages the middle two, so 1, 2, 3, 4 gives 2.5; an empty
// list gives 0, which main treats as not run.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues rv;
    return bench_support::run_main(argc, argv, rv, [] {
        // A benchmark left out by a command-line filter has no entries and yields 0, so no ratio
        // is printed. With medians of 0.6 s and 0.3 s the line would read 2.00x.
        const double ours = median(seconds["BM_EngineUpdate2000"]);
        const double ref = median(seconds["BM_CurlLooseFiles2000"]);
        if (ours > 0 && ref > 0)
            std::printf("\nupdate of %d files vs curl alone into loose files: %.2fx the time (median ours %.1f ms, "
                        "curl %.1f ms)\n",
                        file_count, ours / ref, ours * 1e3, ref * 1e3);
    });
}
