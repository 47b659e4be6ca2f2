// The sample's map, written by mapmake and packed into "scene" by the sample
// packer, read back through the pack library as the game reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/gfx/gxfilex.h"
#include "game/map/gamemap.h"
#include "tests/game/map/map_fixture.h"

using namespace game::map;

TEST(SampleMap, PackedAndReadThroughThePacks) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "sample_map";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string command = std::string("/usr/bin/python3 ") + VELL_SOURCE_DIR +
                                "/tools/pack/pack_sample.py --vellpack " + VELL_VELLPACK + " --mapmake " +
                                VELL_MAPMAKE + " --out " + (dir / "data").string() + " --sample " + VELL_SOURCE_DIR +
                                "/sample >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(fs::exists(dir / "data" / "scene.pak"));
    const fs::path here = fs::current_path();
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
                masks += int(b->masks.size());
                EXPECT_NE(b->Row(240)[320], 0);
            }
        EXPECT_GE(masks, 5);  // the first mask lies in four blocks
        EXPECT_TRUE(m.is_covered(600, 400));
        EXPECT_TRUE(m.is_covered(700, 500));
        EXPECT_FALSE(m.is_covered(900, 700));
        // Obstacles: cells 28..35 x 19..25 are blocked; a path goes round them.
        EXPECT_TRUE(m.obstacles().blocked(30 + 2, 20 + 2));
        EXPECT_FALSE(m.obstacles().blocked(40 + 2, 20 + 2));
        const path_cell* p = m.get_path(500, 440, 780, 440);
        ASSERT_NE(p->column, 0);
        EXPECT_GT(m.obstacles().path_cost(), 14);
    }
    fs::current_path(here);
}
