// mapmake: writes a map and its obstacle file from a text description.
//
//     mapmake <description> <out folder>
//
// Lines (# starts a comment):
//     map <id>                        the map id (files scene/<id>.map, .blk)
//     size <width> <height>           in pixels
//     mask <x> <y> <w> <h>            a cover mask; an ellipse that occludes (3)
//                                     inside a rectangle that is in front (1)
//     block <c0> <r0> <c1> <r1>       blocked obstacle cells, inclusive
//     cell <c0> <r0> <c1> <r1>        marked overlay cells (map cells), inclusive
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/map/map_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mapmake <description> <out folder>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "mapmake: cannot read %s\n", argv[1]);
        return 1;
    }
    maptool::map_source_data map;
    int id = 0;
    struct rect {
        int c0, r0, c1, r1;
    };
    std::vector<rect> blocked, marked;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream s(line);
        std::string word;
        if (!(s >> word)) continue;
        bool ok = true;
        if (word == "map") {
            ok = bool(s >> id);
        } else if (word == "size") {
            ok = bool(s >> map.width >> map.height) && map.width > 0 && map.height > 0;
        } else if (word == "mask") {
            maptool::mask_source m;
            ok = bool(s >> m.x >> m.y >> m.w >> m.h) && m.w > 0 && m.h > 0;
            if (ok) {
                const double cx = m.w / 2.0, cy = m.h / 2.0;
                m.coverage = maptool::make_coverage(m.w, m.h, [&](int x, int y) {
                    const double dx = (x - cx) / cx, dy = (y - cy) / cy;
                    return dx * dx + dy * dy <= 1.0 ? 3 : 1;
                });
                map.masks.push_back(std::move(m));
            }
        } else if (word == "block" || word == "cell") {
            rect r{};
            ok = bool(s >> r.c0 >> r.r0 >> r.c1 >> r.r1);
            (word == "block" ? blocked : marked).push_back(r);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "mapmake: %s:%d: bad line\n", argv[1], number);
            return 1;
        }
    }
    if (map.width <= 0 || id <= 0) {
        std::fprintf(stderr, "mapmake: %s: no map id or size\n", argv[1]);
        return 1;
    }
    const int cols = maptool::columns_of(map.width);
    maptool::fill_blocks(map, [&](int block, int k) {
        const int c = (block % cols) * 32 + k % 32, r = (block / cols) * 24 + k / 32;
        for (const rect& m : marked)
            if (c >= m.c0 && c <= m.c1 && r >= m.r0 && r <= m.r1) return 1;
        return 0;
    });
    const int w = (map.width + 19) / 20, h = (map.height + 19) / 20;
    std::vector<uint8_t> cells(size_t(w) * size_t(h), 0);
    for (const rect& b : blocked)
        for (int r = std::max(0, b.r0); r <= std::min(h - 1, b.r1); ++r)
            for (int c = std::max(0, b.c0); c <= std::min(w - 1, b.c1); ++c) cells[size_t(r) * w + c] = 1;
    char name[64];
    std::snprintf(name, sizeof name, "%s/scene/%04d", argv[2], id);
    const std::string base = name;
    if (!maptool::write_file(base + ".map", maptool::write_map(map)) ||
        !maptool::write_file(base + ".blk", maptool::write_blk(w, h, cells))) {
        std::fprintf(stderr, "mapmake: cannot write %s.map/.blk\n", base.c_str());
        return 1;
    }
    return 0;
}
