#pragma once
// The background download service of the micro client: files the
// installation lacks are fetched over HTTP by worker threads while the game
// runs and every result is handed back on the main thread, once a frame, to
// the handlers that asked for the path.
//
// Every entry point runs on the main thread. Results arrive only through the
// handlers, from process_finished_downloads. One fetch runs per path and
// local file at a time: later requests for the same path into the same local
// file add their handler to it (a script that asks for the path into another
// file gets its own fetch and its own result). A fetch
// writes a temporary file beside the target and renames it over the target
// once the bytes have passed the size and CRC-32 check of init/full_crc.txt.
#include <cstdint>
#include <functional>
#include <string>

// Completion of a download: result 1 fetched, checked and written; 0 not.
using download_handler = std::function<void(int result, const char* path)>;

// Service settings (main thread). Enabled by the scripts' base data.
void set_download_enabled(bool on);
bool download_enabled();
void download_set_url(const std::string& base);
const std::string& download_base_url();

// Loads init/full_crc.txt of the current folder; false when it cannot be
// opened (downloads then run unchecked).
bool download_init();

void post_sound_task(const std::string& path, download_handler handler);
void post_mapdata_download(const std::string& path, int map_id);
void post_warmap_download(const std::string& path, int warmap_id);
void post_resource_download(const std::string& path, download_handler handler);
// Scripts: queued on the sound worker whatever the enabled flag says, and
// whether or not the path finished before (a script may fetch a file again).
void post_script_download(const std::string& base_url, const std::string& path, const std::string& local_file,
                          download_handler handler);

// Once a frame: delivers every finished download.
void process_finished_downloads();
// Records the result of a fetch that wrote the path itself (the hand-off's)
// and calls the waiters for that file in registration order.
void on_download_finish(const std::string& path, int result);

// At exit: aborts running transfers, joins every worker and drops pending
// requests and waiters without calls. The service may be used again after.
void download_close();

// Where the map side is told that a map file or war map arrived. The map
// module installs them; unset, a finished map download only records its
// result.
struct download_map_hooks {
    void (*on_map_file_ready)(int map_id) = nullptr;
    // The war map shows this id now.
    bool (*warmap_shows)(int warmap_id) = nullptr;
    void (*recreate_warmap)(int warmap_id) = nullptr;
};
void set_download_map_hooks(const download_map_hooks& hooks);

// The file layer is told that a path may exist now (the game's utility
// object by default).
void set_download_file_reset(void (*reset)(const char* path));

// The hand-off of requests to another running copy. offer is asked before a
// fetch starts (true: another copy fetches it and the result comes back
// through on_download_finish); poll runs once a frame before the results are
// delivered; close runs in download_close. Unset: every copy fetches for itself.
struct download_handoff_hooks {
    bool (*offer)(const std::string& path) = nullptr;
    void (*poll)() = nullptr;
    void (*close)() = nullptr;
};
void set_download_handoff_hooks(const download_handoff_hooks& hooks);
// Starts the fetch of a path whose waiters are registered already (a hand-off
// that got no answer), on a pool worker.
void fetch_download_here(const std::string& path);

// Inspection for tests and the debug console.
struct download_stats {
    int pool_workers = 0;
    int waiting_paths = 0;
    int finished_paths = 0;
};
download_stats get_download_stats();
// The stored result of a finished path, or -1.
int finished_download_result(const std::string& path);
// Expected crc/size of a listed path; false when not listed.
bool full_crc_entry(const std::string& path, std::uint32_t& crc, std::uint32_t& size);
