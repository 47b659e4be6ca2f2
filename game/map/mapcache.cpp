// Block cache and the block loader "map".
#include "game/map/mapcache.h"

#include <ctime>

#include "game/misc/logs.h"
#include "platform/time.h"
#include "platform/sync.h"

namespace game::map {
namespace {

download_worker<load_queue>& s_thread() {
    static download_worker<load_queue> worker("map");
    return worker;
}

// Bit 0 step mode, bit 1 step go; one store sets or clears both, so a go
// left over from an earlier fill never lets the loader through a new one.
constexpr uint8_t kStepMode = 1, kStepGo = 2;
std::atomic<uint8_t> g_step{0};

int64_t system_seconds() { return int64_t(std::time(nullptr)); }
std::atomic<int64_t (*)()> g_clock{system_seconds};

}  // namespace

void mapcache::set_clock(int64_t (*n)()) { g_clock.store(n ? n : system_seconds); }
int64_t mapcache::now() { return g_clock.load()(); }
bool mapcache::loader_running() { return s_thread().running(); }
size_t mapcache::loader_pending() { return s_thread().pending_count(); }

mapcache::mapcache() = default;

mapcache::~mapcache() { clear(); }

void mapcache::start_loader() {
    if (s_thread().running()) {
        assert_report("", "0", __FILE__, __LINE__, "!s_thread.is_running()");
        return;
    }
    g_step.store(0);
    s_thread().start([this](load_queue& q, int) { load_block_request(q); }, 0);
}

void mapcache::stop_loader() { s_thread().stop(); }

void mapcache::request(int block_index, mapdata_base* data) {
    // A cached block asked for again counts as used now (find stamps it),
    // so a neighbour kept ahead of the view is not trimmed as idle.
    if (!data || find(data->map_id(), block_index)) return;
    if (requested.size() < 4096) requested.push_back(block_index);
    s_thread().post_and_wake(load_queue{data, block_index});
}

bool mapcache::holds(int map_id, int block_index) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& b : blocks_)
        if (b->map_id == map_id && b->block_index == block_index) return true;
    return false;
}

mapblock* mapcache::find(int map_id, int block_index) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& b : blocks_)
        if (b->map_id == map_id && b->block_index == block_index) {
            b->last_use.store(now(), std::memory_order_relaxed);
            return b.get();
        }
    return nullptr;
}

void mapcache::insert(std::unique_ptr<mapblock> block) {
    std::lock_guard<std::mutex> hold(lock_);
    block->last_use.store(now(), std::memory_order_relaxed);
    blocks_.push_back(std::move(block));
}

void mapcache::drop_map(int map_id) {
    std::lock_guard<std::mutex> hold(lock_);
    drops_.fetch_add(1);
    std::erase_if(blocks_, [&](const auto& b) { return b->map_id == map_id; });
}

void mapcache::trim() {
    std::lock_guard<std::mutex> hold(lock_);
    if (blocks_.size() <= size_t(kTrimAbove)) return;
    const int64_t t = now();
    std::erase_if(blocks_, [&](const auto& b) { return t - b->last_use.load(std::memory_order_relaxed) > kIdleSeconds; });
}

void mapcache::clear() {
    stop_loader();
    std::lock_guard<std::mutex> hold(lock_);
    drops_.fetch_add(1);
    blocks_.clear();
}

size_t mapcache::size() {
    std::lock_guard<std::mutex> hold(lock_);
    return blocks_.size();
}

void mapcache::begin_fill() { g_step.store(kStepMode, std::memory_order_release); }
void mapcache::end_fill() { g_step.store(kStepGo, std::memory_order_release); }

void mapcache::wait_for_step() {
    for (;;) {
        const uint8_t s = g_step.load(std::memory_order_acquire);
        if (!(s & kStepMode)) break;
        if (s & kStepGo) break;
        if (s_thread().stop_requested()) return;
        platform::sleep_ms(1);
    }
    g_step.fetch_and(uint8_t(~kStepGo), std::memory_order_acq_rel);
}

void mapcache::load_block_request(const load_queue& q) {
    wait_for_step();
    if (s_thread().stop_requested() || !q.data) return;
    const int map_id = q.data->map_id();
    if (holds(map_id, q.block_index)) return;
    const uint64_t drops = drops_.load();
    auto block = std::make_unique<mapblock>();
    block->map_id = map_id;
    block->block_index = q.block_index;
    if (q.data->pending.load(std::memory_order_acquire) == 0) load_block(block.get(), q.data, q.block_index, false);
    std::lock_guard<std::mutex> hold(lock_);
    // A drop while this block was decoded may have made it stale (a blank
    // block of a map whose file arrived meanwhile): leave it out.
    if (drops_.load() != drops) return;
    block->last_use.store(now(), std::memory_order_relaxed);
    blocks_.push_back(std::move(block));
}

}  // namespace game::map
