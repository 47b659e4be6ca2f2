/*
 * Turns object pointers into handles and back through a table of slots. Adding reuses the last
 * freed slot or grows the table, and lookups and removal share one liveness check. Removing or
 * clearing raises a slot's generation before the slot is free for reuse.
 */
#include "game/python/handles.h"

namespace gamepy {

namespace {
// Stopping at 31 bits keeps the sign bit clear, so handles are positive.
constexpr std::uint32_t k_generation_max = 0x7FFFFFFFu;

handle make_handle(std::uint32_t index, std::uint32_t generation) {
    // Slot 2 at generation 3 gives 0x300000002.
    return static_cast<handle>((static_cast<std::uint64_t>(generation) << 32) | index);
}
}  // namespace

handle handle_registry::add(void* object, object_kind kind) {
    if (object == nullptr || kind == object_kind::none) return 0;
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    slot& s = slots_[index];
    s.object = object;
    s.kind = kind;
    ++live_count_;
    return make_handle(index, s.generation);
}

const handle_registry::slot* handle_registry::live_slot(handle h) const {
    const auto bits = static_cast<std::uint64_t>(h);
    const auto index = static_cast<std::uint32_t>(bits & 0xFFFFFFFFu);
    const auto generation = static_cast<std::uint32_t>(bits >> 32);
    if (index >= slots_.size()) return nullptr;
    const slot& s = slots_[index];
    // The null test matters because a free slot already carries its next handle's generation.
    if (s.object == nullptr || s.generation != generation) return nullptr;
    return &s;
}

bool handle_registry::live(handle h) const { return live_slot(h) != nullptr; }

void* handle_registry::find(handle h, object_kind kind) const {
    const slot* s = live_slot(h);
    if (s == nullptr || s->kind != kind) return nullptr;
    return s->object;
}

bool handle_registry::remove(handle h) {
    if (live_slot(h) == nullptr) return false;
    const auto index = static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) & 0xFFFFFFFFu);
    slot& s = slots_[index];
    s.object = nullptr;
    s.kind = object_kind::none;
    // Wraps to 1, since generation 0 in slot 0 would make handle 0.
    s.generation = s.generation >= k_generation_max ? 1 : s.generation + 1;
    free_.push_back(index);
    --live_count_;
    return true;
}

void handle_registry::clear() {
    // Slots stay in the table; dropping them would restart generations at 1 and let old handles
    // match again.
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        slot& s = slots_[i];
        // Already on the free list; a second entry would give one slot to two objects.
        if (s.object == nullptr) continue;
        s.object = nullptr;
        s.kind = object_kind::none;
        s.generation = s.generation >= k_generation_max ? 1 : s.generation + 1;
        free_.push_back(i);
    }
    live_count_ = 0;
}

handle_registry& engine_handles() {
    static handle_registry registry;
    return registry;
}

}  // namespace gamepy
