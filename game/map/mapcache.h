#pragma once
// The cache of decoded map blocks and the block loader thread that decodes
// blocks ahead of the view.
//
// Lock discipline: the cache lock guards the block list and every block's
// last-use stamp; the loader's own lock guards its queue. The loader decodes
// outside both locks and inserts afterwards. Map data a request points to is
// only changed while the loader is stopped. Blocks leave the list only on
// the main thread (trim, drop_map, clear), so a block the main thread holds
// stays valid until the main thread itself drops it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "download/download_worker.h"
#include "game/map/mapdata.h"

namespace game::map {

struct load_queue {
    mapdata_base* data = nullptr;  // not owned
    int block_index = 0;
};

inline constexpr int kTrimAbove = 16;
inline constexpr int64_t kIdleSeconds = 30;

class mapcache {
public:
    mapcache();
    ~mapcache();
    mapcache(const mapcache&) = delete;
    mapcache& operator=(const mapcache&) = delete;

    void start_loader();
    // Stops the loader: the request under way finishes, the rest are dropped.
    void stop_loader();
    void request(int block_index, mapdata_base* data);
    mapblock* find(int map_id, int block_index);
    void insert(std::unique_ptr<mapblock> block);
    void drop_map(int map_id);
    void trim();
    void clear();

    size_t size();
    // Whether the loader would find this block (no stamp).
    bool holds(int map_id, int block_index);

    // Step mode: while the main thread decodes blocks itself the loader
    // begins no new request.
    void begin_fill();
    void end_fill();

    // The loader's handler (runs on the loader thread).
    void load_block_request(const load_queue& request);

    // Seconds clock (time(nullptr) by default); for tests.
    static void set_clock(int64_t (*now)());
    static int64_t now();
    static bool loader_running();
    static size_t loader_pending();

    // Block indexes queued by request, in order (main thread; tests read it).
    std::vector<int> requested;

private:
    void wait_for_step();

    std::mutex lock_;
    std::vector<std::unique_ptr<mapblock>> blocks_;
    // Raised by every drop: a block decoded before it is not inserted.
    std::atomic<uint64_t> drops_{0};
};

}  // namespace game::map
