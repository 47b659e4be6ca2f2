#include "game/world/draw_order.h"

#include <algorithm>

namespace game::world {

void draw_order::build(gamengine::world::group& registry, bool software_canvas) {
    clear();
    std::uint32_t walk = 0;
    registry.for_each([&](gamengine::world::stuff* s) {
        if (!s->scriptable() || s->released()) return;
        auto* o = static_cast<stuffobject*>(s);
        if (o->Hide) return;
        const int y = o->get_sort_pos().y;
        o->m_inDraw = 1;
        marked_.push_back(o);
        if (software_canvas && o->depth == k_depth_twice) {
            entries_.push_back({draw_key(y, k_depth_twice), walk++, 0, o});
            entries_.push_back({draw_key(y, -k_depth_twice), walk++, 1, o});
        } else {
            entries_.push_back({draw_key(y, o->depth), walk++, -1, o});
        }
    });
    std::sort(entries_.begin(), entries_.end(), [](const draw_entry& a, const draw_entry& b) {
        return a.key != b.key ? a.key > b.key : a.walk < b.walk;
    });
}

void draw_order::clear() {
    for (stuffobject* o : marked_) o->m_inDraw = 0;
    marked_.clear();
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
