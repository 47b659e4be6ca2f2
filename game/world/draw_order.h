#pragma once
// The frame's draw order of the world objects: every live, shown object of
// the registry sorted by y of its sort position plus depth / 10000, larger
// first; among equal keys registration order holds. Objects of depth 10000
// keep registration order among themselves: the places their keys give them
// go to them earliest registered first (so the order is a well-defined one
// even where their keys and the others' interleave). The software canvas
// gets an object of depth 1234 twice, at depths 1234 and -1234, through its
// two-pass draw (pass 0 for the first entry met in the walk, the front one;
// pass 1 for the back one). Objects in the order are marked in-draw, so the
// registry deletes none of them before clear().
#include <cstdint>
#include <vector>

#include "game/world/stuffobject.h"

namespace game::world {

struct draw_entry {
    std::int64_t key;     // y * 10000 + depth: the order of y + depth / 10000, exactly
    std::uint32_t walk;   // position in the registry walk
    std::int32_t pass;    // -1 one plain draw; 0 and 1 the two entries of depth 1234
    stuffobject* object;
};

// Objects move little from frame to frame: the build starts from the last
// build's order and sorts by insertion, falling back to a full sort when
// the order changed too much (a new scene).
class draw_order {
public:
    void build(gamengine::world::group& registry, bool software_canvas);
    void clear();
    const std::vector<draw_entry>& entries() const { return entries_; }

    // Hit test of the order, first to last, skipping disabled objects: the
    // first object hit on a drawn pixel, else the first hit on its
    // rectangle, else null.
    stuffobject* pick(point p) const;
    // Draws every entry, first to last (the canvas paints them in reverse).
    void draw(gfx::WCanvas* canvas) const;

private:
    void keep_front_objects_in_registry_order();

    std::vector<draw_entry> entries_;
    std::vector<std::uint32_t> front_;  // places of depth-10000 entries
    std::vector<draw_entry> moved_;
    std::vector<draw_entry> fresh_;     // this build's entries in walk order
    std::vector<std::uint32_t> ranks_;  // their ranks in the last build (none: ~0)
    std::vector<std::uint32_t> slots_;  // last rank -> index into fresh_
    std::uint32_t stamp_ = 0;           // this order's last build
};

// The key of a sort y and a depth.
inline std::int64_t draw_key(int sort_y, int depth) {
    return static_cast<std::int64_t>(sort_y) * 10000 + depth;
}

}  // namespace game::world
