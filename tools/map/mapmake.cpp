// mapmake: writes a map and its obstacle file from a text description.
//
//     mapmake <description> <out folder>
//
// Lines (# starts a comment):
//     map <id>                        the map id (files scene/<id>.map, .blk)
//     size <width> <height>           in pixels
//     mask <x> <y> <w> <h>            a cover mask; an ellipse that occludes (3)
//                                     inside a rectangle that is in front (1),
//                                     drawn as a green canopy
//     block <c0> <r0> <c1> <r1>       blocked obstacle cells, inclusive, drawn
//                                     as dark stone with a light rim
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
    // The block pictures show what the map holds: the ground, the blocked
    // cells as dark stone with a light rim where they meet open ground, and
    // over them each cover mask's ellipse as a green canopy, which the
    // figures walk behind.
    auto blocked_at = [&](int c, int r) {
        return c >= 0 && r >= 0 && c < w && r < h && cells[size_t(r) * w + c] != 0;
    };
    for (int br = 0; br < maptool::rows_of(map.height); ++br)
        for (int bc = 0; bc < cols; ++bc) {
            std::vector<uint8_t> rgb = maptool::block_rgb(bc, br);
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x) {
                    const int mx = bc * 640 + x, my = br * 480 + y;
                    uint8_t* p = &rgb[(size_t(y) * 640 + size_t(x)) * 3];
                    auto paint = [p](int r, int g, int b) {
                        p[0] = uint8_t(r);
                        p[1] = uint8_t(g);
                        p[2] = uint8_t(b);
                    };
                    const int c = mx / 20, r = my / 20, ix = mx % 20, iy = my % 20;
                    if (blocked_at(c, r)) {
                        const bool rim = (ix < 2 && !blocked_at(c - 1, r)) || (ix >= 18 && !blocked_at(c + 1, r)) ||
                                         (iy < 2 && !blocked_at(c, r - 1)) || (iy >= 18 && !blocked_at(c, r + 1));
                        if (rim)
                            paint(0xC8, 0xC8, 0xD0);
                        else
                            paint(0x18, 0x18, 0x1C);
                    }
                    for (const maptool::mask_source& m : map.masks) {
                        const double cx = m.w / 2.0, cy = m.h / 2.0;
                        const double dx = (mx - m.x - cx) / cx, dy = (my - m.y - cy) / cy;
                        const double d = dx * dx + dy * dy;
                        if (d <= 1.0) {
                            if (d > 0.8)
                                paint(0x08, 0x50, 0x08);
                            else
                                paint(0x10, 0x90, 0x10);
                        }
                    }
                }
            map.blocks[size_t(br * cols + bc)].jpeg = maptool::encode_jpeg(640, 480, rgb);
        }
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
