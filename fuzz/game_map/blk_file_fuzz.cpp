// ".blk" obstacle files: the loader, searches across the grid, marks.
#include <cstddef>
#include <cstdint>

#include "game/map/pathfind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    game::map::path_finding_ex pf;
    // A refused file still gets one search, so find_path also runs on an object whose load failed.
    if (pf.load_blk_bytes(1, data, size) != 0) {
        pf.find_path(3, 3, 10, 10, 0, 0, 0);
        return 0;
    }
    const int w = pf.width(), h = pf.height();
    // Nothing checks the size first: a grid 1 cell wide makes w - 3 equal -2.
    pf.find_path(2, 2, w - 3, h - 3, 5, 7, 0);
    pf.find_path(w - 1, 0, 0, h - 1, 19, 0, 0);
    pf.set_obs(-3, 1, w, 2, -1);
    pf.mark_quad({0, 0}, {0, 100}, {100, 100}, {100, 0}, -40, -40, true);
    // Starts outside the grid at -5 and heads for its middle.
    pf.find_path(-5, h * 2, w / 2, h / 2, 0, 0, 0);
    int c = w / 2, r = h / 2;
    pf.find_nearest_notblock(&c, &r, 5);
    pf.find_patrol_cell(3, w / 2, h / 2);
    return 0;
}
