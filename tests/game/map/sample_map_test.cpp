// The sample's map, written by mapmake and packed into "scene" by the sample
// packer, read back through the pack library as the game reads it.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>

#include "engine/gfx/gxfilex.h"
#include "game/map/gamemap.h"
#include "tests/game/map/map_fixture.h"

using namespace game::map;

// Builds the packs with the real tools, then opens them through gfx and checks map 1001 in layers:
// size, loaded blocks, pixel colours, cover and obstacles. Each ASSERT guards a step the later
// ones depend on, while EXPECT lets the remaining checks still run.
TEST(SampleMap, PackedAndReadThroughThePacks) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "sample_map";
    // A scene.pak left from an earlier run would satisfy the exists check below, so the folder
    // starts empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string command = std::string("/usr/bin/python3 ") + VELL_SOURCE_DIR +
                                "/tools/pack/pack_sample.py --vellpack " + VELL_VELLPACK + " --mapmake " +
                                VELL_MAPMAKE + " --out " + (dir / "data").string() + " --sample " + VELL_SOURCE_DIR +
                                "/sample >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(fs::exists(dir / "data" / "scene.pak"));
    const fs::path here = fs::current_path();
    // The packer wrote to data/ under dir, so dir becomes the current folder before the packs are
    // opened. This setting belongs to the whole process, and the saved folder is put back at the
    // end.
    fs::current_path(dir);
    ASSERT_TRUE(gfx::init_file_system("0"));
    {
        int w = 0, h = 0;
        ASSERT_TRUE(get_map_size(1001, &w, &h));
        EXPECT_EQ(w, 1500);
        EXPECT_EQ(h, 1100);
        gamemap m;
        m.set_screen_size(1024, 768);
        ASSERT_TRUE(m.load(1001));
        m.move_to({400, 300});
        m.update_view();
        int masks = 0;
        for (int s = 0; s < 9; ++s)
            if (const mapblock* b = m.grid_block(s)) {
                // Counted per block, so a mask lying in four blocks adds four; reaching 5 needs at
                // least one more entry.
                masks += int(b->masks.size());
                EXPECT_NE(b->Row(240)[320], 0);
            }
        EXPECT_GE(masks, 5);  // the first mask lies in four blocks
        // The pictures show the map: stone where the grid blocks (a light rim
        // towards open ground), the cover mask's canopy, open ground elsewhere.
        auto colour = [&](int x, int y) {
            for (int s = 0; s < 9; ++s) {
                const mapblock* b = m.grid_block(s);
                const map_point at = m.grid_pos(s);
                // The far edges are exclusive: a block at x 0 holds 0 to 639, and x 640 belongs to
                // its neighbour.
                if (b && x >= at.x && x < at.x + 640 && y >= at.y && y < at.y + 480) {
                    const uint16_t p = b->Row(y - at.y)[x - at.x];
                    // The shifts leave the low bits zero, so full red gives 31 << 3 = 248, not
                    // 255; the tolerance of 24 in near absorbs this.
                    return std::array<int, 3>{(p >> 11) << 3, ((p >> 5) & 63) << 2, (p & 31) << 3};
                }
            }
            ADD_FAILURE() << "no block holds " << x << "," << y;
            return std::array<int, 3>{-1, -1, -1};
        };
        auto near = [](std::array<int, 3> c, int r, int g, int b) {
            return std::abs(c[0] - r) <= 24 && std::abs(c[1] - g) <= 24 && std::abs(c[2] - b) <= 24;
        };
        struct Spot {
            int x, y;
            const char* what;
            int r, g, b;
            // False turns the row round: the colour must not be near the one given.
            bool is;
        };
        const Spot spots[] = {
            {110, 610, "stone inside a blocked row", 0x18, 0x18, 0x1C, true},
            {110, 600, "the rim towards open ground above", 0xC8, 0xC8, 0xD0, true},
            {640, 450, "the canopy of the mask over the first obstacle", 0x10, 0x90, 0x10, true},
            {900, 700, "open ground: no stone", 0x18, 0x18, 0x1C, false},
            {900, 700, "open ground: no canopy", 0x10, 0x90, 0x10, false},
            {440, 610, "beside the blocked row: no stone", 0x18, 0x18, 0x1C, false},
        };
        for (const Spot& s : spots) {
            const std::array<int, 3> c = colour(s.x, s.y);
            EXPECT_EQ(near(c, s.r, s.g, s.b), s.is) << s.what << " at " << s.x << "," << s.y << ": " << c[0] << ","
                                                     << c[1] << "," << c[2];
        }
        EXPECT_TRUE(m.is_covered(600, 400));
        EXPECT_TRUE(m.is_covered(700, 500));
        EXPECT_FALSE(m.is_covered(900, 700));
        // Obstacles: cells 28..35 x 19..25 are blocked; a path goes round them.
        EXPECT_TRUE(m.obstacles().blocked(30 + 2, 20 + 2));
        EXPECT_FALSE(m.obstacles().blocked(40 + 2, 20 + 2));
        // Both ends have y 440, and 640,450, probed above as over the first obstacle, lies between
        // them in x.
        const path_cell* p = m.get_path(500, 440, 780, 440);
        ASSERT_NE(p->column, 0);
        EXPECT_GT(m.obstacles().path_cost(), 14);
    }
    fs::current_path(here);
}
