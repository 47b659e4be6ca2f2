// Walkers on a fake clock: path walks along A* routes of a written obstacle
// file at 30 and 60 frames a second, their end reports (arrived, cut off,
// failed, the hero's walk errors), a follower trailing the hero around a
// wall, emotes, the scripted moves and their bad arguments, and the hero id.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "game/world/wwalker.h"
#include "tests/game/world/walker_fixture.h"

namespace {

using namespace game::world;
using walker_test::calls;
using walker_test::calls_of;
namespace w = walker_cmd;

constexpr int k_cols = 80, k_rows = 30;

// 80 x 30 cells: a wall in column 10 over rows 0..20, and everything from
// column 40 on blocked but the pocket cell (75, 15).
std::vector<std::uint8_t> wall_grid() {
    std::vector<std::uint8_t> g(size_t(k_cols * k_rows), 0);
    for (int r = 0; r <= 20; ++r) g[size_t(r * k_cols + 10)] = 1;
    for (int r = 0; r < k_rows; ++r)
        for (int c = 40; c < k_cols; ++c) g[size_t(r * k_cols + c)] = 1;
    g[size_t(15 * k_cols + 75)] = 0;
    return g;
}
bool blocked_at(const std::vector<std::uint8_t>& g, int x, int y) {
    const int c = x / 20, r = y / 20;
    if (x < 0 || y < 0 || c >= k_cols || r >= k_rows) return true;
    return g[size_t(r * k_cols + c)] != 0;
}

class Walkers : public walker_test::FigureWorld {
protected:
    // A walker that has taken its first frame (the stand emote started).
    wwalker* walker(const std::string& props, const char* type = "wwalker") {
        wwalker* o = make<wwalker>(type, "shape=12 " + props);
        frame();
        return o;
    }
    // Frames until the walker's move ends (at most limit); its positions
    // after each frame.
    std::vector<point> run_walk(wwalker* o, int limit = 2000) {
        std::vector<point> out;
        for (int i = 0; i < limit && o->move_state != 0; ++i) {
            frame();
            out.push_back(point{o->x, o->y});
        }
        return out;
    }
};

// A straight segment in the open takes (int) sqrt (squared length, rows
// counted 1.25 times, / speed + 1) steps at scale 1, twice as many at 60
// frames a second; the position moves along it every frame and the end is
// reported on the frame after the last step.
TEST_F(Walkers, PathWalkStepsPerFrameAtThirtyAndSixtyFps) {
    load_obstacles(k_cols, k_rows, std::vector<std::uint8_t>(size_t(k_cols * k_rows), 0));
    struct row {
        int fps;
        int dx, dy;
        int steps;
    } const rows[] = {
        {30, 60, 0, 10},
        {60, 60, 0, 20},
        {30, 0, 60, 12},
        {60, 0, 60, 25},  // 12.54 / 0.5
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.fps) + " fps, " + std::to_string(r.dx) + "," + std::to_string(r.dy));
        set_rate(r.fps);
        calls().clear();
        wwalker* o = walker("X=105 Y=105");
        char cmd[160];
        std::snprintf(cmd, sizeof cmd, "start_x=-1 start_y=-1 end_x=%d end_y=%d speed=36 walk_index=7", 105 + r.dx, 105 + r.dy);
        command(o, w::walk, cmd);
        EXPECT_EQ(o->pose, 2) << "walking";
        const std::vector<point> p = run_walk(o);
        ASSERT_EQ(int(p.size()), r.steps + 1);
        for (int i = 0; i < r.steps; ++i) {
            const float k = float(r.steps - 1 - i) / float(r.steps);
            EXPECT_EQ(p[size_t(i)].x, int(float(105 + r.dx) - float(r.dx) * k)) << "frame " << i;
            EXPECT_EQ(p[size_t(i)].y, int(float(105 + r.dy) - float(r.dy) * k)) << "frame " << i;
        }
        EXPECT_EQ(p.back().x, 105 + r.dx);
        EXPECT_EQ(p.back().y, 105 + r.dy);
        EXPECT_EQ(calls_of("on_end_walk"), std::vector<std::string>{std::to_string(o->id()) + ":on_end_walk(1,7)"});
        o->release();
        frame();
    }
}

// Around a wall on a written obstacle file: no position per frame in a
// blocked cell, no jump bigger than a step, the end reached exactly and
// reported with 1; at 60 frames a second the same route takes about twice
// the frames. "getpath" hands the route to the scripts once.
TEST_F(Walkers, WalksAroundAWallOnAWrittenObstacleFile) {
    const std::vector<std::uint8_t> g = wall_grid();
    load_obstacles(k_cols, k_rows, g);
    size_t frames[2] = {};
    for (int pass = 0; pass < 2; ++pass) {
        set_rate(pass == 0 ? 30 : 60);
        calls().clear();
        walker_test::traces().clear();
        wwalker* o = walker("X=105 Y=105");
        command(o, w::walk, "start_x=-1 start_y=-1 end_x=305 end_y=105 speed=100 walk_index=3 getpath=1");
        const std::vector<point> p = run_walk(o);
        ASSERT_FALSE(p.empty());
        frames[pass] = p.size();
        point last{105, 105};
        for (const point& q : p) {
            EXPECT_FALSE(blocked_at(g, q.x, q.y)) << q.x << "," << q.y;
            EXPECT_LE(std::abs(q.x - last.x) + std::abs(q.y - last.y), 40) << q.x << "," << q.y;
            last = q;
        }
        EXPECT_EQ(p.back().x, 305);
        EXPECT_EQ(p.back().y, 105);
        int lowest = 0;
        for (const point& q : p) lowest = std::max(lowest, q.y);
        EXPECT_GT(lowest, 20 * 20) << "went round the wall's foot";
        EXPECT_EQ(calls_of("on_end_walk"), std::vector<std::string>{std::to_string(o->id()) + ":on_end_walk(1,3)"});
        ASSERT_EQ(walker_test::traces().size(), 1u);
        const auto& t = walker_test::traces()[0];
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.back().x, 305);
        EXPECT_EQ(t.back().y, 105);
        o->release();
        frame();
    }
    EXPECT_GT(frames[1], frames[0] * 18 / 10);
    EXPECT_LT(frames[1], frames[0] * 22 / 10);
}

// What ends a path walk and what it reports.
TEST_F(Walkers, CutOffAndShortWalks) {
    load_obstacles(k_cols, k_rows, wall_grid());
    wwalker* o = walker("X=105 Y=105");
    const std::string id = std::to_string(o->id());

    // A new walk cuts off the running one: (0, -1) first.
    command(o, w::walk, "start_x=-1 start_y=-1 end_x=305 end_y=305 speed=36 walk_index=1");
    frame();
    frame();
    command(o, w::walk, "start_x=-1 start_y=-1 end_x=105 end_y=305 speed=36 walk_index=2");
    EXPECT_EQ(calls(), std::vector<std::string>{id + ":on_end_walk(0,-1)"});
    // A straight run breaks it too and reports its own end with (1, -1).
    calls().clear();
    command(o, w::gone, "x=200 y=200 s=10");
    EXPECT_EQ(o->move_state, 4);
    run_walk(o);
    EXPECT_EQ(calls_of("on_end_walk"),
              (std::vector<std::string>{id + ":on_end_walk(0,-1)", id + ":on_end_walk(1,-1)"}));
    EXPECT_EQ(o->x, 200);
    EXPECT_EQ(o->y, 200);

    // stop: the next step sees the emote pose and reports (0, walk index).
    calls().clear();
    command(o, w::walk, "start_x=-1 start_y=-1 end_x=305 end_y=105 speed=36 walk_index=4");
    frame();
    command(o, w::stop);
    frame();  // one more step; the queued emote takes the pose
    frame();
    EXPECT_EQ(calls_of("on_end_walk"), std::vector<std::string>{id + ":on_end_walk(0,4)"});
    EXPECT_EQ(o->move_state, 0);

    // The end in the walker's own cell: (1, walk index) at once, no move.
    calls().clear();
    o->set_pos(105, 105);
    command(o, w::walk, "start_x=-1 start_y=-1 end_x=110 end_y=118 walk_index=5 speed=36");
    EXPECT_EQ(calls(), std::vector<std::string>{id + ":on_end_walk(1,5)"});
    EXPECT_EQ(o->x, 105);

    // Neither the walker nor the end on the screen: a jump and (1, index).
    calls().clear();
    o->set_pos(1000, 700);
    command(o, w::walk, "start_x=-1 start_y=-1 end_x=900 end_y=600 walk_index=6 speed=36");
    EXPECT_EQ(calls(), std::vector<std::string>{id + ":on_end_walk(1,6)"});
    EXPECT_EQ(o->x, 900);
    EXPECT_EQ(o->y, 600);

    // "dist": ends as soon as the distance to the end is below it.
    frame();  // the stand emote the reports above queued
    calls().clear();
    o->set_pos(105, 105);
    command(o, w::walk, "start_x=-1 start_y=-1 end_x=105 end_y=305 walk_index=8 speed=36 dist=40");
    run_walk(o);
    EXPECT_EQ(calls_of("on_end_walk"), std::vector<std::string>{id + ":on_end_walk(1,8)"});
    EXPECT_LT(std::abs(305 - o->y), 40);
    EXPECT_GT(std::abs(305 - o->y), 0);

    // unfollow during a path walk reports (0, -1); during a run it does not.
    calls().clear();
    command(o, w::walk, "start_x=-1 start_y=-1 end_x=305 end_y=105 walk_index=9 speed=36");
    command(o, w::unfollow);
    command(o, w::gone, "x=0 y=0 s=5");
    command(o, w::unfollow_2);
    EXPECT_EQ(calls(), std::vector<std::string>{id + ":on_end_walk(0,-1)"});
    EXPECT_EQ(o->move_state, 0);
}

// A walk to an end point the route cannot come within 300 pixels of fails
// with (0, index); the hero is also told why: 1 when the end cell is
// blocked, 2 when it is free but out of reach. Other walkers are not.
TEST_F(Walkers, BlockedPathsReportTheHerosWalkError) {
    load_obstacles(k_cols, k_rows, wall_grid());
    struct row {
        const char* type;
        int ex, ey;
        std::vector<std::string> expected;  // with "#" for the id
    } const rows[] = {
        {"whwalker", 1210, 210, {"#:on_end_walk(0,5)", "#:on_hero_walk_error(1,1210,210)"}},
        {"whwalker", 1510, 310, {"#:on_end_walk(0,5)", "#:on_hero_walk_error(2,1510,310)"}},
        {"wwalker", 1210, 210, {"#:on_end_walk(0,5)"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.ex));
        wwalker* o = walker("X=105 Y=105 ID=40", r.type);
        calls().clear();
        char cmd[160];
        std::snprintf(cmd, sizeof cmd, "start_x=-1 start_y=-1 end_x=%d end_y=%d speed=36 walk_index=5", r.ex, r.ey);
        command(o, w::walk, cmd);
        std::vector<std::string> expected;
        for (std::string e : r.expected) expected.push_back(e.replace(0, 1, std::to_string(o->id())));
        EXPECT_EQ(calls(), expected);
        EXPECT_EQ(o->move_state, 0);
        EXPECT_EQ(o->x, 105) << "did not move";
        o->release();
        frame();
    }
    // Without a map the walk fails with error 0: no error report.
    delete game::map::g_map;
    game::map::g_map = nullptr;
    wwalker* hero = walker("X=105 Y=105 ID=41", "whwalker");
    calls().clear();
    command(hero, w::walk, "start_x=-1 start_y=-1 end_x=305 end_y=105 speed=36 walk_index=2");
    EXPECT_EQ(calls(), std::vector<std::string>{"41:on_end_walk(0,2)"});
}

// A speed of 0 (or below) walks at the slowest pace instead of dividing by
// zero; the walk still arrives.
TEST_F(Walkers, ZeroAndNegativePathSpeedsStillArrive) {
    load_obstacles(k_cols, k_rows, std::vector<std::uint8_t>(size_t(k_cols * k_rows), 0));
    for (const char* speed : {"speed=0", "speed=-50", ""}) {
        SCOPED_TRACE(speed);
        calls().clear();
        wwalker* o = walker("X=105 Y=105");
        command(o, w::walk, std::string("start_x=-1 start_y=-1 end_x=145 end_y=105 walk_index=1 ") + speed);
        const std::vector<point> p = run_walk(o);
        // Speed 1: (int) sqrt (1600 + 1) = 40 steps of one pixel.
        EXPECT_EQ(p.size(), 41u);
        EXPECT_EQ(o->x, 145);
        EXPECT_EQ(calls_of("on_end_walk").size(), 1u);
        o->release();
        frame();
    }
}

// The hero reports its steps; at 60 frames a second only on odd frames.
TEST_F(Walkers, HeroStepsReachTheScripts) {
    load_obstacles(k_cols, k_rows, std::vector<std::uint8_t>(size_t(k_cols * k_rows), 0));
    set_rate(60);
    wwalker* hero = walker("X=105 Y=105 ID=9", "whwalker");
    EXPECT_EQ(hero_id(), 9);
    command(hero, w::walk, "start_x=-1 start_y=-1 end_x=165 end_y=105 speed=36 walk_index=1");
    run_walk(hero);
    const auto moves = calls_of("on_player_move");
    EXPECT_EQ(moves.size(), 10u) << "20 steps, every other frame";
    EXPECT_EQ(moves.back(), "9:on_player_move(165,105," + std::to_string(hero->facing) + ")");
}

// A follower trails the hero along the hero's route round the wall: never
// in a blocked cell, never an end report, and close behind once the hero
// stands.
TEST_F(Walkers, FollowerTrailsTheHeroAroundAWall) {
    const std::vector<std::uint8_t> g = wall_grid();
    load_obstacles(k_cols, k_rows, g);
    wwalker* hero = walker("X=105 Y=105 ID=1", "whwalker");
    wwalker* follower = walker("X=65 Y=105 ID=2");
    command(follower, w::follow, "leader=1 dist=40 side=1 speed=5");
    EXPECT_EQ(follower->move_state, 2);
    command(hero, w::walk, "start_x=-1 start_y=-1 end_x=305 end_y=105 speed=100 walk_index=1 run=1");
    EXPECT_EQ(hero->pose, 3) << "running";
    command(hero, w::is_walking_2);
    EXPECT_EQ(hero->result().as_int(), 1);
    int lowest = 0;
    for (int i = 0; i < 400; ++i) {
        frame();
        EXPECT_FALSE(blocked_at(g, follower->x, follower->y)) << "frame " << i << " " << follower->x << ","
                                                              << follower->y;
        lowest = std::max(lowest, follower->y);
    }
    EXPECT_EQ(hero->x, 305);
    EXPECT_GT(lowest, 20 * 20) << "went round the wall's foot behind the hero";
    EXPECT_LE(std::abs(follower->x - hero->x) + std::abs(follower->y - hero->y), 60);
    EXPECT_GT(follower->x, 10 * 20) << "on the hero's side of the wall";
    EXPECT_EQ(follower->move_state, 2) << "a follow has no end of its own";
    EXPECT_EQ(follower->pose, 1) << "stands behind the standing leader";
    command(follower, w::is_walking);
    EXPECT_EQ(follower->result().as_int(), 0);
    EXPECT_EQ(calls_of("on_end_walk"), std::vector<std::string>{"1:on_end_walk(1,1)"});

    // A lost leader: one console line a frame, the follow stays on.
    hero->release();
    frame();
    testing::internal::CaptureStdout();
    frame();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "follow not find leader_id \n");
    EXPECT_EQ(follower->move_state, 2);
    // A leader that is not a walker: nothing happens at all.
    command(follower, w::unfollow);
    command(follower, w::follow, "leader=77 dist=40");
    EXPECT_EQ(follower->move_state, 0);
}

// The hero id follows the live hero: set by its creation, cleared by its
// release, kept when another hero took its id over.
TEST_F(Walkers, HeroIdIsClearedWhenTheHeroGoes) {
    wwalker* hero = walker("X=105 Y=105 ID=5", "whwalker");
    EXPECT_EQ(hero_id(), 5);
    EXPECT_EQ(hero_walker(), hero);
    EXPECT_TRUE(hero->is_hero());
    hero->release();
    EXPECT_EQ(hero_id(), 0);
    EXPECT_EQ(hero_walker(), nullptr);
    frame();

    wwalker* first = walker("X=105 Y=105 ID=6", "whwalker");
    wwalker* second = walker("X=105 Y=105 ID=6", "whwalker");  // replaces the first
    EXPECT_NE(first, second);
    EXPECT_EQ(gamengine::world::g_Group->find(6), second);
    EXPECT_EQ(hero_id(), 6);
    EXPECT_EQ(hero_walker(), second);
    frame();
    // A plain walker under the hero's id is no hero once the hero is gone.
    second->release();
    frame();
    wwalker* plain = walker("X=105 Y=105 ID=6");
    EXPECT_EQ(hero_id(), 0);
    EXPECT_FALSE(plain->is_hero());
    // A hero whose set-up fails leaves the hero id as it was.
    walker("X=1 Y=1 ID=8", "whwalker");
    EXPECT_EQ(create_stuff_by_type(argument("shape=12 ID=9 PyObj=1234"), "whwalker"), nullptr);
    EXPECT_EQ(hero_id(), 8);
}

// Emotes: the stand loop from the second frame, counted emotes with one end
// report, a held frame, and a backward emote.
TEST_F(Walkers, Emotes) {
    wwalker* o = make<wwalker>("wwalker", "shape=12 X=10 Y=10 direction=2");
    EXPECT_EQ(o->emote_mode, 0);
    EXPECT_EQ(o->action->action_name, "stand.zgp");
    frame();  // the queued emote
    EXPECT_EQ(o->emote_mode, 1);
    EXPECT_EQ(o->pose, 4);
    for (int i = 0; i < 7; ++i) frame();
    EXPECT_EQ(o->emote_mode, 1) << "loops";
    const std::string id = std::to_string(o->id());

    // do_emote with two cycles of a four-frame action: the frames shown,
    // frame by frame, with the end report once after the second cycle.
    command(o, w::do_emote, "emote='bow.zgp' time_count=2");
    frame();  // the emote starts
    EXPECT_EQ(o->action->action_name, "bow.zgp");
    std::string shown;
    for (int i = 0; i < 12; ++i) {
        calls().clear();
        frame();
        shown += std::to_string(o->action->position());
        if (!calls().empty()) shown += "E";
    }
    EXPECT_EQ(shown, "12301233E3333") << "two cycles, then the last frame held";
    EXPECT_EQ(o->action->position(), 3) << "stays on the last frame";
    EXPECT_EQ(o->emote_mode, 0);
    calls().clear();

    // set_frame -1: the last frame of the direction, held.
    command(o, w::set_frame, "action='walk.zgp' frame=-1 direction=3");
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(o->action->position(), 3);
    EXPECT_EQ(o->action->direction, 3);
    EXPECT_EQ(o->emote_mode, 3);
    command(o, w::set_frame, "action='walk.zgp' frame=99");
    EXPECT_EQ(o->action->position(), 3) << "past the end: the last frame";

    // Backwards from frame 3 every speed + 1 frames; past the first frame
    // the end report and the emote given next.
    calls().clear();
    command(o, w::do_emoteback, "emote='stand.zgp' time_count=-1 speed=1");
    std::vector<int> positions;
    for (int i = 0; i < 9; ++i) {
        frame();
        positions.push_back(o->action->position());
    }
    EXPECT_EQ(positions, (std::vector<int>{3, 2, 2, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(calls(), std::vector<std::string>{id + ":on_end_emote()"}) << "once";
    EXPECT_EQ(o->action->action_name, "stand.zgp");
    EXPECT_EQ(o->emote_mode, 1);

    // Counts below -1 end after one cycle instead of never.
    command(o, w::set_frame, "action='walk.zgp' frame=0");
    calls().clear();
    command(o, w::do_emote, "emote='bow.zgp' time_count=-5");
    for (int i = 0; i < 8; ++i) frame();
    EXPECT_EQ(calls(), std::vector<std::string>{id + ":on_end_emote()"});

    // is_walking answers the pose.
    command(o, w::is_walking);
    EXPECT_EQ(o->result().as_int(), 0);
}

// A figure can always get back to a drawable state: a mount without any
// sprite is not mounted (a new shape shows as well), and getting off works
// even while the mount shows nothing (an action it has no sprite for).
TEST_F(Walkers, AMountThatShowsNothingNeverTakesTheFigureForGood) {
    wwalker* o = walker("X=100 Y=200");
    const int alone = drawn_pixels(o);
    ASSERT_GT(alone, 0);
    command(o, w::horse, "horse=77 offy=10");
    EXPECT_FALSE(o->action->mounted()) << "no sprite of mount 77";
    EXPECT_EQ(drawn_pixels(o), alone);
    command(o, creature_cmd::shape, "shape=12");
    EXPECT_EQ(drawn_pixels(o), alone);

    figure_test::gz_spec s;
    s.frames = 3;
    sprite_test::Files::all()["shape/char/40077/stand.zgp"] = figure_test::gz_file(s);
    command(o, w::horse, "horse=77 offy=10");
    EXPECT_TRUE(o->action->mounted());
    EXPECT_GT(drawn_pixels(o), 0);
    command(o, w::set_frame, "action='bow.zgp' frame=0");
    ASSERT_FALSE(o->action->is_loaded()) << "the mount has no bow";
    EXPECT_EQ(drawn_pixels(o), 0);
    command(o, w::horse, "horse=0");
    EXPECT_FALSE(o->action->mounted());
    EXPECT_TRUE(o->action->is_loaded());
    EXPECT_GT(drawn_pixels(o), 0);

}

// Scripted moves, with the arguments that used to divide by zero or take
// the square root of a negative number: every one ends, on the target,
// with one (1, -1).
TEST_F(Walkers, ScriptedMovesEndOnTheirTargets) {
    wwalker* o = walker("X=100 Y=100");
    const std::string id = std::to_string(o->id());
    struct row {
        const char* name;
        std::uint32_t cmd;
        const char* args;
        int x, y;
        int frames;  // frames to the report; 0: not checked
    } const rows[] = {
        {"rotate speed 0 over 50", w::rotate, "freq=2 endx=150 endy=100 speed=0", 145, 100, 10},
        {"rotate speed 0 over 5", w::rotate, "freq=2 endx=105 endy=100 speed=0", 100, 100, 10},
        {"rotate negative speed", w::rotate, "freq=2 endx=150 endy=100 speed=-3", 145, 100, 10},
        {"gone", w::gone, "x=130 y=140 s=10", 130, 140, 6},
        {"gone speed 0", w::gone, "x=130 y=140 s=0", 130, 140, 1},
        {"gone negative speed", w::gone, "x=130 y=140 s=-4", 130, 140, 1},
        {"drop", w::drop, "x=120 y=100 z=-50 a=2", 120, 135, 8},
        {"drop upwards", w::drop, "x=120 y=100 z=50 a=2", 120, 64, 1},
        {"drop no gravity", w::drop, "x=120 y=100 z=-50 a=0", 120, 135, 1},
        {"back speed 0", w::back, "x=140 y=100 speed=0 freq=1", 138, 100, 20},
        {"fly_to arc", w::fly_to, "dx=200 dy=100 dz=0 sx=100 sy=100 sz=0 topz=50 a=2 type=1", 200, 100, 0},
        {"fly_to arc no gravity", w::fly_to, "dx=200 dy=100 dz=0 sx=100 sy=100 sz=0 topz=50 a=0 type=1", 200, 100,
         -1},
        {"fly_to arc top below", w::fly_to, "dx=200 dy=100 dz=0 sx=100 sy=100 sz=0 topz=-80 a=2 type=1", 200, 100,
         -1},
        {"fly_to rise and drop", w::fly_to, "dx=160 dy=100 dz=0 sx=100 sy=100 sz=0 topz=40 a=2 type=2", 160, 100, 0},
        {"fly_to rise, no gravity", w::fly_to, "dx=160 dy=100 dz=0 sx=100 sy=100 sz=0 topz=40 a=0 type=2", 160, 100,
         0},
        {"fly_to other type", w::fly_to, "dx=160 dy=120 dz=0 type=0", 160, 120, -1},
        {"rusharound", w::rusharound, "x=100 y=100 dis=20 s=5", 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        o->set_pos(100, 100);
        calls().clear();
        command(o, r.cmd, r.args);
        int frames = 0;
        std::vector<point> seen;
        while (o->move_state != 0 && frames < 500) {
            frame();
            ++frames;
            seen.push_back(point{o->x, o->y});
        }
        EXPECT_EQ(o->move_state, 0);
        EXPECT_EQ(calls_of("on_end_walk"), std::vector<std::string>{id + ":on_end_walk(1,-1)"});
        if (r.cmd != w::rusharound) {
            EXPECT_EQ(o->x, r.x);
            EXPECT_EQ(o->y, r.y);
        } else {
            // The four corners of a 40 x 20 box.
            std::set<std::pair<int, int>> corners;
            for (const point& p : seen)
                if (std::abs(p.x - 100) == 20 && std::abs(p.y - 100) == 10) corners.insert({p.x, p.y});
            EXPECT_EQ(corners.size(), 4u);
        }
        if (r.frames > 0) {
            EXPECT_EQ(frames, r.frames);
        }
        if (r.frames < 0) {
            EXPECT_EQ(frames, 0) << "at once";
        }
        for (const point& p : seen) {
            EXPECT_LT(std::abs(p.x), 10000);
            EXPECT_LT(std::abs(p.y), 10000);
        }
    }
}

// The route handed to the scripts: a waypoint closer than path_dis as it
// is, one farther cut into pieces starting from the last traced point.
TEST_F(Walkers, RouteTraceForTheScripts) {
    load_obstacles(k_cols, k_rows, std::vector<std::uint8_t>(size_t(k_cols * k_rows), 0));
    struct row {
        int ex;
        const char* path_dis;
        std::vector<std::pair<int, int>> trace;
    } const rows[] = {
        {145, "path_dis=100", {{145, 105}}},
        {305, "path_dis=100", {{105, 105}, {205, 105}, {305, 105}}},
        {305, "", {{105, 105}, {205, 105}, {305, 105}}},
        {305, "path_dis=70", {{105, 105}, {172, 105}, {239, 105}, {305, 105}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.ex) + " " + r.path_dis);
        walker_test::traces().clear();
        wwalker* o = walker("X=105 Y=105");
        command(o, w::walk, "start_x=-1 start_y=-1 speed=36 getpath=1 end_y=105 end_x=" + std::to_string(r.ex) + " " +
                                r.path_dis);
        ASSERT_EQ(walker_test::traces().size(), 1u);
        std::vector<std::pair<int, int>> got;
        for (const point& p : walker_test::traces()[0]) got.emplace_back(p.x, p.y);
        EXPECT_EQ(got, r.trace);
        o->release();
        frame();
    }
}

// A drop of the drawn rate in the middle of a segment plans the rest of it
// again: half the frame rate, half the steps; the walk still ends on its
// end point.
TEST_F(Walkers, FrameRateDropReplansTheSegment) {
    load_obstacles(k_cols, k_rows, std::vector<std::uint8_t>(size_t(k_cols * k_rows), 0));
    set_rate(60);
    wwalker* o = walker("X=105 Y=105");
    command(o, w::walk, "start_x=-1 start_y=-1 end_x=165 end_y=105 speed=36 walk_index=1");
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(o->x, 135) << "half way after 10 of 20 steps";
    render_fps = 20;  // below half of 60: d = 30, scale 1
    const std::vector<point> rest = run_walk(o);
    // 30 pixels left at scale 1: (int) sqrt (900 / 36 + 1) = 5 steps, then the end frame.
    EXPECT_EQ(rest.size(), 6u);
    EXPECT_EQ(o->x, 165);
    EXPECT_EQ(walker_test::calls_of("on_end_walk").size(), 1u);
}

// "check": beside an object that shows no emote the walker waits; once it
// shows one, the walk ends there with (1, walk index).
TEST_F(Walkers, WalkStopsAtTheCheckedObject) {
    load_obstacles(k_cols, k_rows, std::vector<std::uint8_t>(size_t(k_cols * k_rows), 0));
    wwalker* o = walker("X=105 Y=105");
    wwalker* other = walker("X=185 Y=105 ID=30");
    command(other, w::set_frame, "action='stand.zgp' frame=0");
    other->pose = 2;  // walking on the spot: no emote
    command(o, w::walk, "start_x=-1 start_y=-1 end_x=305 end_y=105 speed=36 walk_index=2 check=30");
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_EQ(o->move_state, 1) << "waits";
    EXPECT_LT(std::abs(o->x / 20 - other->x / 20), 2);
    const int waited_at = o->x;
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(o->x, waited_at);
    other->pose = 4;
    frame();
    EXPECT_EQ(walker_test::calls_of("on_end_walk"),
              std::vector<std::string>{std::to_string(o->id()) + ":on_end_walk(1,2)"});
}

// Release: a running path walk reported as broken, then release_addon.
TEST_F(Walkers, ReleaseReportsARunningWalk) {
    load_obstacles(k_cols, k_rows, wall_grid());
    wwalker* o = walker("X=105 Y=105");
    const std::string id = std::to_string(o->id());
    command(o, w::walk, "start_x=-1 start_y=-1 end_x=305 end_y=105 speed=36 walk_index=3");
    frame();
    o->release();
    o->release();
    EXPECT_EQ(calls(), (std::vector<std::string>{id + ":on_end_walk(0,-1)", id + ":release_addon()"}));
}

}  // namespace
