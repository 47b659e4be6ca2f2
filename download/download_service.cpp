#include "download/download_service.h"

#include "download/autoupdate/crc_list.h"
#include "download/autoupdate/fetch.h"
#include "download/autoupdate/http.h"
#include "download/download_worker.h"
#include "engine/zek/file/crc.h"
#include "engine/zek/game_utility.h"
#include "game/misc/logs.h"
#include "platform/process.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace {

struct download_request {
    std::string base_url;
    std::string path;
    std::string local_file;
    std::string log;  // the fetch's log lines, written to the console on failure
    std::uint8_t result = 0;
};

struct crc_size {
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
};

class fetch_worker {
public:
    fetch_worker(std::string name, int timeout) : worker(std::move(name)), timeout_seconds(timeout) {}
    download_worker<download_request> worker;
    finished_block<download_request> finished;
    int timeout_seconds;
};

// Set by download_close: every transfer under way stops within a fraction of
// a second and no further attempt is made.
std::atomic<bool> g_abort{false};

bool g_enabled = false;
std::string g_base_url = "127.0.0.1:8080/velltest/full";
// Written only by download_init, before any worker reads it.
std::unordered_map<std::string, crc_size> g_full_crc;
std::unordered_map<std::string, int> g_finished;
// A handler waiting for a path, with the local file its fetch writes: only
// requests of one path and one local file share a fetch.
struct download_waiter {
    std::string local_file;
    download_handler handler;
};
std::unordered_map<std::string, std::vector<download_waiter>> g_waiters;
download_map_hooks g_map_hooks;
download_handoff_hooks g_handoff;

void default_reset(const char* path) { zek_dll::get_game_utility()->reset_file_state(path); }
void (*g_reset)(const char*) = default_reset;

fetch_worker& sound_worker() {
    static fetch_worker w("name", 60);
    return w;
}
fetch_worker& map_worker() {
    static fetch_worker w("name", 600);
    return w;
}
std::vector<std::unique_ptr<fetch_worker>>& pool() {
    static std::vector<std::unique_ptr<fetch_worker>> p;
    return p;
}
constexpr std::size_t k_pool_max = 6;

void append_log(std::string& log, const std::string& text) {
    log += text;
    log += '\n';
}

// Writes the bytes through a temporary file in the target's folder, renamed
// over the target when complete, so no reader ever sees a part of a file.
bool write_through_temp(const std::string& local, const std::string& bytes, std::string& log) {
    namespace fs = std::filesystem;
    std::string rel = local;
    for (char& c : rel)
        if (c == '\\') c = '/';
    if (!autoupdate::is_safe_path(rel)) {
        append_log(log, "refused path " + local);
        return false;
    }
    const fs::path target(rel);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // Unique across processes too: two copies of the game may fetch one file.
    static std::atomic<unsigned> serial{0};
    fs::path temp = target;
    temp += ".download" + std::to_string(platform::process_id()) + "." + std::to_string(serial.fetch_add(1));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            append_log(log, "open file error " + temp.string());
            return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temp, ec);
            append_log(log, "write file error " + temp.string());
            return false;
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        append_log(log, "rename error " + target.string());
        return false;
    }
    return true;
}

// The plain fetch: base + path, up to three attempts, the listed size and
// CRC-32 checked (nothing checked when both are 0), then the durable write.
bool fetch_plain_file(download_request& req, int timeout, std::uint32_t crc, std::uint32_t size) {
    const std::string url = autoupdate::url_slashes(autoupdate::join_url(req.base_url, req.path));
    autoupdate::transfer_control ctl;
    ctl.abort = &g_abort;
    ctl.game_build = true;
    std::string body;
    bool got = false;
    for (int attempt = 0; attempt < 3 && !got; ++attempt) {
        if (g_abort.load()) break;
        std::string error;
        body.clear();
        const int rc = autoupdate::http_download(error, body, url, ctl, timeout);
        if (rc == 0) {
            got = true;
        } else {
            append_log(req.log, "download error! " + url + " rt " + std::to_string(rc) + " " + error);
        }
    }
    if (!got) return false;
    if (crc != 0 || size != 0) {
        if (size != 0 && size != body.size()) {
            append_log(req.log, "size error " + req.path + " " + std::to_string(body.size()) + " need " +
                                    std::to_string(size));
            return false;
        }
        const std::uint32_t got_crc = zek::crc_buffer(body.data(), body.size());
        if (got_crc != crc) {
            append_log(req.log, "crc error " + req.path + " " + std::to_string(got_crc) + " need " +
                                    std::to_string(crc));
            return false;
        }
    }
    return write_through_temp(req.local_file, body, req.log);
}

void download_notzip(fetch_worker& w, download_request& req) {
    const long long t0 = static_cast<long long>(std::time(nullptr));
    std::printf("download_notzip start: %s timeout %d now:%lld\n", req.path.c_str(), w.timeout_seconds, t0);
    crc_size expected;
    if (auto it = g_full_crc.find(req.path); it != g_full_crc.end()) expected = it->second;
    const int timeout = w.timeout_seconds;  // 0: the HTTP layer's default of 60 s
    req.result = fetch_plain_file(req, timeout, expected.crc, expected.size) ? 1 : 0;
    std::printf("download_notzip end: %s rt %d cost:%lld\n", req.path.c_str(), req.result,
                static_cast<long long>(std::time(nullptr)) - t0);
    std::fflush(stdout);
    w.finished.push(req);
}

void queue_download(fetch_worker& w, download_request req) {
    if (!w.worker.running()) {
        w.worker.start([&w](download_request& r, int) { download_notzip(w, r); }, 0);
    }
    w.worker.post_and_wake(std::move(req));
}

// One file under either separator.
bool same_file(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] == '\\' ? '/' : a[i];
        const char y = b[i] == '\\' ? '/' : b[i];
        if (x != y) return false;
    }
    return true;
}

// True when a fetch of the path into that local file is under way.
bool fetch_under_way(const std::string& path, const std::string& local) {
    const auto it = g_waiters.find(path);
    if (it == g_waiters.end()) return false;
    for (const download_waiter& w : it->second)
        if (same_file(w.local_file, local)) return true;
    return false;
}

// Adds the handler to the path's waiters; true when no fetch of the path
// into that local file is under way, so one must be started.
bool add_waiter(const std::string& path, const std::string& local, download_handler handler) {
    const bool joined = fetch_under_way(path, local);
    g_waiters[path].push_back({local, std::move(handler)});
    return !joined;
}

// As add_waiter for a request that writes the path itself, answered at once
// when the path finished before.
bool add_download_waiter(const std::string& path, download_handler& handler) {
    if (auto it = g_finished.find(path); it != g_finished.end()) {
        if (handler) handler(it->second, path.c_str());
        return false;
    }
    return add_waiter(path, path, std::move(handler));
}

// A fetch of the path into the local file ended: the result is recorded for
// the path when the fetch wrote the path itself, and the waiters for that
// local file are called in registration order.
void finish_fetch(const std::string& path, const std::string& local, int result) {
    const bool own_path = same_file(path, local);
    if (own_path) {
        if (result > 0 && g_reset) g_reset(path.c_str());
        g_finished[path] = result;
    }
    auto it = g_waiters.find(path);
    std::vector<download_handler> list;
    if (it != g_waiters.end()) {
        // Taken out first: a handler may ask for this or another path again.
        std::vector<download_waiter> others;
        for (download_waiter& w : it->second) {
            if (same_file(w.local_file, local))
                list.push_back(std::move(w.handler));
            else
                others.push_back(std::move(w));
        }
        if (others.empty())
            g_waiters.erase(it);
        else
            it->second = std::move(others);
    }
    if (list.empty()) {
        std::printf("error! on_download_finish %s but no handle\n", path.c_str());
        return;
    }
    for (auto& h : list)
        if (h) h(result, path.c_str());
}

void request_download(const std::string& base, const std::string& path, const std::string& local, fetch_worker& w,
                      download_handler handler) {
    if (!add_download_waiter(path, handler)) return;
    download_request req;
    req.base_url = base;
    req.path = path;
    req.local_file = local;
    if (g_handoff.offer && g_handoff.offer(path)) return;
    queue_download(w, std::move(req));
}

fetch_worker& pick_pool_worker() {
    auto& p = pool();
    if (p.size() < k_pool_max) {
        p.push_back(std::make_unique<fetch_worker>("download_" + std::to_string(p.size()), 0));
        return *p.back();
    }
    return *p[static_cast<std::size_t>(std::rand()) % k_pool_max];
}

void take_finished(fetch_worker& w) {
    w.finished.take([](download_request& r) {
        if (r.result == 0 && !r.log.empty()) log_printf("c++", "%s", r.log.c_str());
        finish_fetch(r.path, r.local_file, r.result);
    });
}

}  // namespace

void set_download_enabled(bool on) { g_enabled = on; }
bool download_enabled() { return g_enabled; }
void download_set_url(const std::string& base) { g_base_url = base; }
const std::string& download_base_url() { return g_base_url; }
void set_download_map_hooks(const download_map_hooks& hooks) { g_map_hooks = hooks; }
void set_download_file_reset(void (*reset)(const char* path)) { g_reset = reset ? reset : default_reset; }

bool download_init() {
    std::string text;
    if (!autoupdate::read_whole_file("init/full_crc.txt", text)) return false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string path;
        unsigned long long crc = 0, size = 0;
        if (!(fields >> path >> crc >> size)) continue;
        if (crc > 0xFFFFFFFFull || size > 0xFFFFFFFFull) continue;
        g_full_crc[path] = {static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(size)};
    }
    std::printf("%s %d\n", "download_init", static_cast<int>(g_full_crc.size()));
    return true;
}

void post_sound_task(const std::string& path, download_handler handler) {
    if (!g_enabled) return;
    request_download(g_base_url, path, path, sound_worker(), std::move(handler));
}

void post_mapdata_download(const std::string& path, int map_id) {
    if (!g_enabled) return;
    request_download(g_base_url, path, path, map_worker(), [map_id](int result, const char*) {
        if (result > 0 && g_map_hooks.on_map_file_ready) g_map_hooks.on_map_file_ready(map_id);
    });
}

void post_warmap_download(const std::string& path, int warmap_id) {
    if (!g_enabled) return;
    request_download(g_base_url, path, path, map_worker(), [warmap_id](int result, const char*) {
        if (result <= 0 || !g_map_hooks.recreate_warmap) return;
        if (g_map_hooks.warmap_shows && !g_map_hooks.warmap_shows(warmap_id)) return;
        g_map_hooks.recreate_warmap(warmap_id);
    });
}

void post_resource_download(const std::string& path, download_handler handler) {
    if (!g_enabled) return;
    if (g_finished.count(path) || fetch_under_way(path, path)) {
        // Answered at once, or joined to the fetch under way: no worker needed.
        add_download_waiter(path, handler);
        return;
    }
    request_download(g_base_url, path, path, pick_pool_worker(), std::move(handler));
}

void post_script_download(const std::string& base_url, const std::string& path, const std::string& local_file,
                          download_handler handler) {
    // Joined to a fetch of this path into the same local file under way;
    // another local file gets its own fetch and its own result.
    if (!add_waiter(path, local_file, std::move(handler))) return;
    download_request req;
    req.base_url = base_url;
    req.path = path;
    req.local_file = local_file;
    queue_download(sound_worker(), std::move(req));
}

void set_download_handoff_hooks(const download_handoff_hooks& hooks) { g_handoff = hooks; }

void fetch_download_here(const std::string& path) {
    if (!fetch_under_way(path, path)) return;
    download_request req;
    req.base_url = g_base_url;
    req.path = path;
    req.local_file = path;
    queue_download(pick_pool_worker(), std::move(req));
}

void process_finished_downloads() {
    if (g_handoff.poll) g_handoff.poll();
    take_finished(sound_worker());
    take_finished(map_worker());
    for (std::size_t i = 0; i < pool().size(); ++i) take_finished(*pool()[i]);
}

void on_download_finish(const std::string& path, int result) { finish_fetch(path, path, result); }

void download_close() {
    if (g_handoff.close) g_handoff.close();
    g_abort.store(true);
    map_worker().worker.stop();
    sound_worker().worker.stop();
    map_worker().finished.clear();
    sound_worker().finished.clear();
    for (auto& w : pool()) {
        w->worker.stop();
        w->finished.clear();
    }
    pool().clear();
    g_waiters.clear();
    g_abort.store(false);
}

download_stats get_download_stats() {
    download_stats s;
    s.pool_workers = static_cast<int>(pool().size());
    s.waiting_paths = static_cast<int>(g_waiters.size());
    s.finished_paths = static_cast<int>(g_finished.size());
    return s;
}

int finished_download_result(const std::string& path) {
    auto it = g_finished.find(path);
    return it == g_finished.end() ? -1 : it->second;
}

bool full_crc_entry(const std::string& path, std::uint32_t& crc, std::uint32_t& size) {
    auto it = g_full_crc.find(path);
    if (it == g_full_crc.end()) return false;
    crc = it->second.crc;
    size = it->second.size;
    return true;
}
