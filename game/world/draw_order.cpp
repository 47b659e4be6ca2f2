#include "game/world/draw_order.h"

#include <algorithm>

namespace game::world {

namespace {

// Builds of every draw order, so that ranks of another order's build never
// pass for this one's.
std::uint32_t g_build_stamp = 0;

bool before(const draw_entry& a, const draw_entry& b) {
    return a.key != b.key ? a.key > b.key : a.walk < b.walk;
}

// Insertion sort that gives up after a budget of moves; false then.
bool nearly_sorted(std::vector<draw_entry>& v, size_t budget) {
    for (size_t i = 1; i < v.size(); ++i) {
        if (!before(v[i], v[i - 1])) continue;
        const draw_entry e = v[i];
        size_t j = i;
        do {
            v[j] = v[j - 1];
            --j;
            if (budget-- == 0) {
                v[j] = e;
                return false;
            }
        } while (j > 0 && before(e, v[j - 1]));
        v[j] = e;
    }
    return true;
}

}  // namespace

void draw_order::build(gamengine::world::group& registry, bool software_canvas) {
    clear();
    constexpr std::uint32_t none = ~std::uint32_t{0};
    const std::uint32_t last = stamp_;
    stamp_ = ++g_build_stamp;
    if (stamp_ == 0) stamp_ = ++g_build_stamp;  // 0 is "never ranked"
    const auto rank_of = [last](const stuffobject* o, int slot) {
        return last != 0 && o->rank_stamp_[slot] == last ? o->draw_rank_[slot] : none;
    };
    std::uint32_t walk = 0;
    registry.for_each([&](gamengine::world::stuff* s) {
        if (!s->scriptable() || s->released()) return;
        auto* o = static_cast<stuffobject*>(s);
        if (o->Hide) return;
        const int y = o->get_sort_pos().y;
        o->m_inDraw = 1;
        if (software_canvas && o->depth == k_depth_twice) {
            fresh_.push_back({draw_key(y, k_depth_twice), walk++, 0, o});
            ranks_.push_back(rank_of(o, 0));
            fresh_.push_back({draw_key(y, -k_depth_twice), walk++, 1, o});
            ranks_.push_back(rank_of(o, 1));
        } else {
            fresh_.push_back({draw_key(y, o->depth), walk++, -1, o});
            ranks_.push_back(rank_of(o, 0));
        }
    });

    // Last build's order first (the entries it ranked, by rank), then the
    // rest in walk order; the sort then has little to move.
    slots_.assign(last != 0 ? slots_.size() : 0, none);
    size_t ranked = 0;
    for (std::uint32_t i = 0; i < fresh_.size(); ++i) {
        const std::uint32_t r = ranks_[i];
        if (r < slots_.size() && slots_[r] == none) {
            slots_[r] = i;
            ++ranked;
        } else {
            ranks_[i] = none;
        }
    }
    entries_.reserve(fresh_.size());
    for (const std::uint32_t i : slots_)
        if (i != none) entries_.push_back(fresh_[i]);
    if (ranked != fresh_.size())
        for (std::uint32_t i = 0; i < fresh_.size(); ++i)
            if (ranks_[i] == none) entries_.push_back(fresh_[i]);
    if (!nearly_sorted(entries_, entries_.size() * 8))
        std::sort(entries_.begin(), entries_.end(), before);
    keep_front_objects_in_registry_order();
    fresh_.clear();
    ranks_.clear();
}

void draw_order::keep_front_objects_in_registry_order() {
    // Objects of depth 10000 stand where their keys put them among the
    // others, but among themselves in registration order: the places the
    // sort gave them are handed out again, first place to the earliest.
    front_.clear();
    for (std::uint32_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].pass < 0 && entries_[i].object->depth == k_depth_front) front_.push_back(i);
    if (front_.size() < 2) return;
    moved_.clear();
    for (const std::uint32_t i : front_) moved_.push_back(entries_[i]);
    std::sort(moved_.begin(), moved_.end(), [](const draw_entry& a, const draw_entry& b) { return a.walk < b.walk; });
    for (size_t k = 0; k < front_.size(); ++k) entries_[front_[k]] = moved_[k];
}

void draw_order::clear() {
    if (entries_.empty()) return;  // cleared already: keep the ranks' count
    // The ranks of this build go with the in-draw marks, in one pass.
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
        stuffobject* o = entries_[i].object;
        const int slot = entries_[i].pass == 1 ? 1 : 0;
        o->m_inDraw = 0;
        o->draw_rank_[slot] = i;
        o->rank_stamp_[slot] = stamp_;
    }
    slots_.resize(entries_.size());
    entries_.clear();
}

stuffobject* draw_order::pick(point p) const {
    stuffobject* fallback = nullptr;
    for (const draw_entry& e : entries_) {
        if (e.object->Disable) continue;
        if (!hit_test_at(e.object, p, 1)) continue;
        if (fallback == nullptr) fallback = e.object;
        if (hit_test_at(e.object, p, 0)) return e.object;
    }
    return fallback;
}

void draw_order::draw(gfx::WCanvas* canvas) const {
    for (const draw_entry& e : entries_) {
        if (e.pass < 0)
            draw_stuff(e.object, canvas);
        else
            draw_stuff_pass(e.object, canvas, e.pass);
    }
}

}  // namespace game::world
