#pragma once
// What the palette projects and the two caches need of the rest of the game,
// as settable hooks. The game installs them at start-up; until then each hook
// has a harmless default (no downloads, no size tables, the platform tick).
#include <cstdint>
#include <functional>
#include <vector>

namespace sprite {

// Completion of a background download: result 1 fetched, 0 not.
using download_handler = std::function<void(int result, const char* path)>;

// Header numbers of a zgp file the micro client does not hold yet; the first
// twelve bytes follow the 16-byte zgp header, the last four are zero.
struct zgp_info {
    uint16_t directions;
    uint16_t frames;
    uint16_t width;
    uint16_t height;
    int16_t key_x;
    int16_t key_y;
    uint8_t extra[4];
};

// Size of a JPEG picture the micro client does not hold yet; fill is the
// placeholder colour (low 16 bits, RGB565).
struct jpg_info {
    int32_t width;
    int32_t height;
    int32_t fill;
};

struct resource_hooks {
    // Queues a background download of the path; the handler runs on the main
    // thread when it ends. Null: no downloads (not a micro client).
    void (*post_resource_download)(const char* path, download_handler handler) = nullptr;
    // Size tables of the micro client; null, or answering null, when unknown.
    const zgp_info* (*find_zgp_info)(const char* path) = nullptr;
    const jpg_info* (*find_jpg_info)(const char* path) = nullptr;
    // The game refreshes what shows a sprite file or picture that changed.
    void (*on_sprite_loaded)(const char* path) = nullptr;
    void (*on_graph_loaded)(const char* key) = nullptr;
    // Bad-file tracking of the scripts: while on, missing-file and part-count
    // reports are not written. Default: the game file access's switch.
    bool (*bad_file_tracking)() = nullptr;
    // A file whose contents cannot be used; list marks damage met while
    // decoding (the file goes to the bad-file list while tracking is on).
    // Default: the game file access's report (console line, message box once
    // per run unless listed, crash-log line).
    void (*report_unreadable_file)(bool list, const char* path) = nullptr;
    // Trace line of the crash log; default: standard output.
    void (*trace)(const char* file, int line, const char* text) = nullptr;
    // Millisecond tick of the idle eviction; default platform::tick_ms.
    uint32_t (*tick_ms)() = nullptr;
};

// The installed hooks (replaced whole).
void set_resource_hooks(const resource_hooks& hooks);
const resource_hooks& hooks();

// Helpers over the hooks.
uint32_t now_ms();
bool bad_file_tracking_on();
void report_unreadable(const char* path, bool list = false);
void trace_line(const char* file, int line, const char* text);

// Whole contents of a game file, through the game file access of the 2D core.
// False when it cannot be opened; an empty file answers true with no bytes.
bool read_game_file(const char* path, std::vector<uint8_t>* out);

}  // namespace sprite
