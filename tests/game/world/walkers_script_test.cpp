// Walkers and warriors driven from embedded Python through pyworld: the
// hero created by its type name walks an A* route of a written obstacle
// file, its script object gets the end, step and error reports with their
// ints, the scripts' gamemap.trace_path gets the route, and a warrior's
// key-frame callbacks arrive in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sprite/sptcache.h"
#include "game/map/gamemap.h"
#include "game/misc/frame_rates.h"
#include "game/world/figure_calls.h"
#include "game/world/stuff.h"
#include "game/world/waction.h"
#include "tests/game/python/script_fixture.h"
#include "tests/game/world/figure_fixture.h"
#include "tests/sprite/sprite_stand_ins.h"
#include "tools/map/map_writer.h"

namespace vell_test {
namespace {

// Gives each test a fresh figure group, map and script host. Figures are created and commanded by
// Python source, and their reports gather in the Python list events, which the tests read back as
// printed text.
class WalkersFromScripts : public ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        // These rates are globals shared with other tests, so TearDown puts them back. A current
        // rate of 30 against a target of 30, with the drawn rate just above, keeps the frame scale
        // at 1.
        saved_[0] = org_fps, saved_[1] = cur_fps, saved_[2] = render_fps;
        org_fps = 30, cur_fps = 30, render_fps = 31;
        figure_test::gz_spec s;
        s.frames = 3;
        sprite_test::Files::all()["shape/char/0012/stand.zgp"] = figure_test::gz_file(s);
        s.frames = 4;
        sprite_test::Files::all()["shape/char/0012/walk.zgp"] = figure_test::gz_file(s);
        s.frames = 6;
        sprite_test::Files::all()["shape/char/0012/attack.zgp"] = figure_test::gz_file(s);
        write_script("gamemap", "routes = []\ndef trace_path(t):\n    routes.append(t)\n");
        // With no recording hooks installed, the reports go to the script objects and to the
        // gamemap module written above.
        game::world::set_figure_call_hooks(nullptr);
        game::world::set_hero_id(0);
        ASSERT_EQ(start(), 0);
        gamengine::world::create_group();
        game::map::g_map = new game::map::gamemap;
        game::map::g_map->set_screen_size(640, 480);
        // 80 x 30 cells, a wall in column 10 over rows 0..20; everything
        // from column 30 on blocked.
        std::vector<std::uint8_t> cells(80 * 30, 0);
        // Cells are row-major, so row 20 of the wall is index 20 * 80 + 10 = 1610. Rows 21 to 29
        // stay open in column 10 and are the only way past it.
        for (int r = 0; r <= 20; ++r) cells[size_t(r * 80 + 10)] = 1;
        for (int r = 0; r < 30; ++r)
            for (int c = 30; c < 80; ++c) cells[size_t(r * 80 + c)] = 1;
        const std::vector<std::uint8_t> blk = maptool::write_blk(80, 30, cells);
        ASSERT_EQ(game::map::g_map->obstacles().load_blk_bytes(1001, blk.data(), blk.size()), 0);
        // Python calls __getattr__ only for names Fig lacks, so every on_ callback and
        // release_addon gets a recorder without being declared, while other names fail as missing
        // attributes. Steps are stored as a bare 'move' because their number and positions would
        // swamp the exact comparisons.
        ASSERT_TRUE(run("import pyworld, gamemap\nevents = []\n"
                        "class Fig:\n"
                        "    def __getattr__(self, name):\n"
                        "        if not name.startswith('on_') and name != 'release_addon':\n"
                        "            raise AttributeError(name)\n"
                        "        def call(*a):\n"
                        "            if name != 'on_player_move': events.append((name,) + a)\n"
                        "            else: events.append('move')\n"
                        "        return call\n"));
    }
    // The group goes while the script host is still up, because figures hold script objects and
    // call them on release.
    void TearDown() override {
        gamengine::world::release_garbage();
        gamengine::world::delete_group();
        ScriptHost::TearDown();
        delete game::map::g_map;
        game::map::g_map = nullptr;
        game::world::set_hero_id(0);
        sprite::sprite_cache().Clear();
        org_fps = saved_[0], cur_fps = saved_[1], render_fps = saved_[2];
    }
    static void frame() {
        gamengine::world::execute_stuff_command();
        gamengine::world::release_deferred();
        gamengine::world::release_garbage();
    }
    // Returns the reports since the last call without the steps, then empties the whole list,
    // steps included. A check on the number of moves therefore has to come before it.
    std::string take_events() {
        const std::string out = eval("[e for e in events if e != 'move']");
        EXPECT_TRUE(run("events.clear()"));
        return out;
    }

    // As a member it is built before SetUp adds sprites and outlives the cache clearing in
    // TearDown.
    sprite_test::Environment env_{false};
    int saved_[3] = {};
};

TEST_F(WalkersFromScripts, TheHeroWalksAndIsTold) {
    ASSERT_TRUE(run("h = pyworld.create_stuff('whwalker', 'ID=3 shape=12 X=105 Y=105', Fig())"));
    EXPECT_EQ(eval("h[1]"), "3");
    EXPECT_EQ(game::world::hero_id(), 3);
    frame();
    // create_command only queues the walk, so it starts in a later frame(). A start of -1, -1
    // means the walker's own position.
    ASSERT_TRUE(run("pyworld.create_command(3, 'walk', 'start_x=-1 start_y=-1 end_x=305 end_y=105 speed=100 "
                    "walk_index=4 getpath=1', 0)"));
    for (int i = 0; i < 400; ++i) frame();
    EXPECT_EQ(eval("pyworld.get_attr(3, 'get_pos', '')"), "(305, 105)");
    EXPECT_EQ(eval("events.count('move') > 20"), "True");
    EXPECT_EQ(take_events(), "[('on_end_walk', 1, 4)]");
    EXPECT_EQ(eval("len(gamemap.routes)"), "1");
    EXPECT_EQ(eval("gamemap.routes[0][-1]"), "(305, 105)");
    EXPECT_EQ(eval("all(isinstance(p, tuple) and len(p) == 2 for p in gamemap.routes[0])"), "True");
    // Cells are 20 pixels high, so wall row 20 ends at y = 419 and the first open row, 21, starts
    // at 420.
    EXPECT_EQ(eval("max(y for x, y in gamemap.routes[0]) >= 420"), "True") << "round the wall's foot";

    // Into the blocked side: the failed walk, then the hero's error.
    ASSERT_TRUE(run("pyworld.do_command(3, 'walk', 'start_x=-1 start_y=-1 end_x=1210 end_y=300 speed=36 "
                    "walk_index=5')"));
    // do_command runs at once, so the reports are there without a frame. The end lies in column
    // 1210 / 20 = 60, which is blocked, hence error 1.
    EXPECT_EQ(take_events(), "[('on_end_walk', 0, 5), ('on_hero_walk_error', 1, 1210, 300)]");

    // Released by the script: told, then the hero id is no more.
    ASSERT_TRUE(run("pyworld.do_command(3, 'walk', 'start_x=-1 start_y=-1 end_x=105 end_y=105 speed=36 "
                    "walk_index=6')"));
    // One frame leaves the 200 pixel walk unfinished, so the release has a running walk to break
    // off and report as (0, -1).
    frame();
    ASSERT_TRUE(run("pyworld.release_stuff(3, 'hero')"));
    EXPECT_EQ(take_events(), "[('on_release',), ('on_end_walk', 0, -1), ('release_addon',)]");
    EXPECT_EQ(game::world::hero_id(), 0);
}

TEST_F(WalkersFromScripts, AWarriorsAttackReportsItsKeyFramesInOrder) {
    // No ID is given, so the later commands take the figure's id from the second item create_stuff
    // returns.
    ASSERT_TRUE(run("w = pyworld.create_stuff('wwarrior', 'shape=12 X=50 Y=90', Fig())\n"
                    "pyworld.create_command(w[1], 'attack', 'raiseframe=2 keyframe=4 direction=1', 0)\n"));
    // Ten frames are enough for the six-frame attack to pass both key frames and end by itself,
    // which is reported as 1.
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(take_events(), "[('on_raise_point',), ('on_attack_point',), ('on_end_attack', 1)]");
    ASSERT_TRUE(run("pyworld.create_command(w[1], 'attack', 'raiseframe=2 keyframe=4', 0)\n"));
    frame();
    frame();
    // The defend cuts the attack off after two frames. The raise and attack points must still
    // arrive once each and in order, ahead of an end report of 0.
    ASSERT_TRUE(run("pyworld.do_command(w[1], 'defend', 'offsetx=2')\n"));
    EXPECT_EQ(take_events(), "[('on_raise_point',), ('on_attack_point',), ('on_end_attack', 0)]");
}

}  // namespace
}  // namespace vell_test
