#pragma once
// Maps written by the map writer for the tests: odd sizes that do not divide
// by the block size, masks across block edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gfx/gxfilex.h"
#include "game/map/map_file.h"
#include "game/map/mapdata.h"
#include "tools/map/map_writer.h"

namespace map_fixture {

// Coverage: 3 (occludes) on even rows, 1 (in front) on odd rows.
inline std::vector<uint8_t> striped(int w, int h) {
    return maptool::make_coverage(w, h, [](int, int y) { return y % 2 == 0 ? 3 : 1; });
}

// 1000 x 500: 2 x 2 blocks. Mask 0 crosses all four blocks; mask 1 lies in
// block 3 only (x 700, y 500); mask 2 lies in block 0 only. Cells: bit 0 on
// cell k of block b when (k + b) % 7 == 0, the upper bits carry b.
inline maptool::map_source_data small_map() {
    maptool::map_source_data m;
    m.width = 1000;
    m.height = 500;
    m.reserved = 12345;
    m.masks.push_back({600, 400, 101, 97, striped(101, 97), {}});
    m.masks.push_back({700, 500, 30, 20, striped(30, 20), {}});
    m.masks.push_back({10, 10, 5, 7, striped(5, 7), {}});
    maptool::fill_blocks(m, [](int b, int k) { return ((k + b) % 7 == 0 ? 1 : 0) | (b << 4); });
    return m;
}

// Serves the given bytes as scene/<id>.map (any id) and nothing else.
inline void serve_map(std::vector<uint8_t> bytes) {
    game::map::set_file_opener([bytes = std::move(bytes)](const std::string& path, bool) {
        return path.size() > 4 && path.compare(path.size() - 4, 4, ".map") == 0 ? game::map::memory_source(bytes)
                                                                                : nullptr;
    });
}

// Unreadable-file reports answer at once instead of showing a box.
struct quiet_reports : ::testing::Environment {
    static bool ask(const std::string&) { return false; }
    static void open(const std::string&) {}
    void SetUp() override { gfx::set_file_access_hooks({ask, open, nullptr}); }
};
inline ::testing::Environment* const quiet_env = ::testing::AddGlobalTestEnvironment(new quiet_reports);

struct opener_reset {
    ~opener_reset() { game::map::set_file_opener({}); }
};

}  // namespace map_fixture
