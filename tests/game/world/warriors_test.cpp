// Warriors on a fake clock: battle actions frame by frame with their key
// frame callbacks and end reports in order, the knock-back, hit, dodge and
// shake moves, timed moves scaled by the frame rate, and the arguments that
// used to divide by zero or never end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/world/wwarrior.h"
#include "tests/game/world/walker_fixture.h"

namespace {

using namespace game::world;
using walker_test::calls;
namespace c = warrior_cmd;

class Warriors : public walker_test::FigureWorld {
protected:
    wwarrior* warrior(const std::string& props = "X=100 Y=200") {
        return make<wwarrior>("wwarrior", "shape=12 direction=2 " + props);
    }
    // Frames until the state ends (at most limit): "<frame>:<call>" for each
    // script call, the frame counted from 1 after the command.
    std::vector<std::string> run(wwarrior* o, int limit = 200) {
        std::vector<std::string> out;
        for (int f = 1; f <= limit && o->state != 0; ++f) {
            calls().clear();
            frame();
            for (const auto& s : calls()) out.push_back(std::to_string(f) + ":" + s.substr(s.find(':') + 1));
        }
        return out;
    }
};

// Raise frame 2 and key frame 4 of a six-frame attack: the points on the
// frames that show them, the end with 1 after the last frame; an attack cut
// off by the next one reports the points it missed and 0 first.
TEST_F(Warriors, AttackSequenceWithKeyFrameCallbacksInOrder) {
    wwarrior* o = warrior();
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_EQ(o->action->position(), 0) << "a new warrior does not animate";
    EXPECT_EQ(o->kind, wwarrior::kind_stand);

    command(o, c::attack, "raiseframe=2 keyframe=4 direction=3");
    EXPECT_EQ(o->action->action_name, "attack.zgp");
    EXPECT_EQ(o->action->direction, 3);
    EXPECT_EQ(run(o), (std::vector<std::string>{"2:on_raise_point()", "4:on_attack_point()", "6:on_end_attack(1)"}));
    EXPECT_EQ(o->action->position(), 5) << "held on the last frame";
    EXPECT_EQ(o->kind, 0);

    command(o, c::attack_2, "raiseframe=2 keyframe=4");
    frame();
    frame();  // the raise point
    calls().clear();
    command(o, c::attack, "raiseframe=1 keyframe=1");
    const std::string id = std::to_string(o->id());
    EXPECT_EQ(calls(), (std::vector<std::string>{id + ":on_attack_point()", id + ":on_end_attack(0)"}));
    EXPECT_EQ(run(o), (std::vector<std::string>{"1:on_raise_point()", "1:on_attack_point()", "6:on_end_attack(1)"}));

    // The magic point and its end, the same way.
    command(o, c::magic, "keyframe=3");
    EXPECT_EQ(run(o), (std::vector<std::string>{"4:on_magic_point()", "6:on_end_magic(1)"}));
}

// Offsets (2, 0): 10 pixels out in five pushes (the first at once, then
// every other frame), back in five, the end with 1 on the 17th frame.
TEST_F(Warriors, DefendKnockBack) {
    wwarrior* o = warrior();
    command(o, c::defend, "offsetx=2 offsety=0");
    EXPECT_EQ(o->x, 102) << "the first push at once";
    int furthest = 0;
    std::vector<std::string> r;
    for (int f = 1; f <= 30 && o->state != 0; ++f) {
        calls().clear();
        frame();
        furthest = std::max(furthest, o->x - 100);
        for (const auto& s : calls()) r.push_back(std::to_string(f) + ":" + s.substr(s.find(':') + 1));
    }
    EXPECT_EQ(furthest, 10);
    EXPECT_EQ(r, std::vector<std::string>{"17:on_end_defend(1)"});
    EXPECT_EQ(o->x, 100);
}

// Hits: the steps out and back, the hit point, the end at the origin with
// 1; no return stays out and reports 0; no count, a negative one or a
// huge one, and an action speed of 0 all end.
TEST_F(Warriors, HitSteps) {
    wwarrior* o = warrior();
    struct row {
        const char* name;
        std::string args;
        int action_speed;
        bool back_home;
        std::string end;
    } const rows[] = {
        {"three steps", "max_cnt=3 step0_x=4 step1_x=3 step2_x=2 keyframe=2", 1, true, "on_end_hit(1)"},
        {"no count: three", "step0_x=4 step1_x=3 step2_x=2 keyframe=2", 1, true, "on_end_hit(1)"},
        {"negative count: three", "max_cnt=-7 step0_x=4 step1_x=3 step2_x=2 keyframe=2", 1, true, "on_end_hit(1)"},
        {"no return", "max_cnt=3 step0_x=4 step1_x=3 step2_x=2 no_return=1 keyframe=2", 1, false, "on_end_hit(0)"},
        {"action speed 0", "max_cnt=3 step0_x=4 step1_x=3 step2_x=2 keyframe=2", 0, true, "on_end_hit(1)"},
        {"huge count", "max_cnt=2000000000 step0_x=4 keyframe=2", 1, true, "on_end_hit(1)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        o->set_pos(100, 200);
        o->action->speed = r.action_speed;
        command(o, c::hit, r.args);
        EXPECT_EQ(o->x, 104) << "pushed by the first step at once";
        const std::vector<std::string> got = run(o, 3000);
        EXPECT_EQ(o->state, 0);
        ASSERT_GE(got.size(), 2u);
        EXPECT_NE(got.front().find("on_hit_point()"), std::string::npos);
        EXPECT_NE(got.back().find(r.end), std::string::npos) << got.back();
        if (r.back_home) {
            EXPECT_EQ(o->x, 100);
        } else {
            EXPECT_EQ(o->x, 113) << "the push, then all three steps out, none back";
        }
        EXPECT_EQ(o->y, 200);
    }
}

// Shake: "last" 26 at scale 1 jolts for 20 frames, then puts the warrior
// back and reports 1; a hit during it starts from the shake origin.
TEST_F(Warriors, ShakeAndHitDuringIt) {
    wwarrior* o = warrior();
    command(o, c::shake, "last=26 range=3 direction=0");
    int moved = 0;
    std::vector<std::string> r;
    for (int f = 1; f <= 40 && o->state != 0; ++f) {
        calls().clear();
        frame();
        moved += o->x != 100 ? 1 : 0;
        for (const auto& s : calls()) r.push_back(std::to_string(f) + ":" + s.substr(s.find(':') + 1));
    }
    EXPECT_EQ(r, std::vector<std::string>{"21:on_end_shake(1)"});
    EXPECT_EQ(moved, 20);
    EXPECT_EQ(o->x, 100);
    EXPECT_EQ(o->y, 200);

    command(o, c::shake, "last=26 range=3 speed=0 random=1");  // speed 0 counts as 1
    frame();
    frame();
    calls().clear();
    command(o, c::hit, "max_cnt=1 step0_x=5");
    const std::string id = std::to_string(o->id());
    EXPECT_EQ(calls(), std::vector<std::string>{id + ":on_end_shake(0)"});
    EXPECT_EQ(o->x, 105) << "from the shake origin";
    run(o);
    EXPECT_EQ(o->x, 100);
}

// Flash "number" 3: hidden for 5 frames, visible for 5, three times, then
// the end with 0; 0 blinks without end.
TEST_F(Warriors, Flash) {
    wwarrior* o = warrior();
    command(o, c::flash, "number=3");
    std::string hidden;
    std::vector<std::string> r;
    for (int f = 1; f <= 40 && o->state != 0; ++f) {
        calls().clear();
        frame();
        hidden += o->action->hidden ? 'h' : '.';
        for (const auto& s : calls()) r.push_back(std::to_string(f) + ":" + s.substr(s.find(':') + 1));
    }
    EXPECT_EQ(hidden, "....hhhhh.....hhhhh.....hhhhh.");
    EXPECT_EQ(r, std::vector<std::string>{"30:on_end_flash(0)"});
    command(o, c::flash_2, "number=0");
    for (int f = 0; f < 200; ++f) frame();
    EXPECT_EQ(o->state, wwarrior::state_flash);

    // Cut off while hidden, by another command or by a new flash that is cut
    // off in its turn: the warrior shows again.
    for (std::uint32_t next : {c::stand, c::attack, c::flash}) {
        SCOPED_TRACE(next);
        command(o, c::flash, "number=3");
        for (int f = 0; f < 5; ++f) frame();
        ASSERT_TRUE(o->action->hidden);
        command(o, next, "");
        EXPECT_FALSE(o->action->hidden);
        if (next == c::flash) command(o, c::stand, "");
        frame();
        EXPECT_FALSE(o->action->hidden);
        EXPECT_GT(drawn_pixels(o), 0);
    }
}

// Timed moves take "speed" logic frames: twice the drawn frames at 60
// frames a second; each ends on its end point with 1.
TEST_F(Warriors, TimedMovesScaleWithTheFrameRate) {
    struct row {
        const char* name;
        std::uint32_t cmd;
        const char* args;
        int fps;
        int frames;
        const char* end;
    } const rows[] = {
        {"walk 30", c::walk, "endx=160 endy=230 speed=12", 30, 12, "on_end_walk(1)"},
        {"walk 60", c::walk, "endx=160 endy=230 speed=12", 60, 24, "on_end_walk(1)"},
        {"walk speed 0", c::walk, "endx=160 endy=230 speed=0", 30, 1, "on_end_walk(1)"},
        {"rush 30", c::rush, "endx=160 endy=230 speed=13", 30, 10, "on_end_rush(1)"},
        {"rush 60", c::rush, "endx=160 endy=230 speed=13", 60, 20, "on_end_rush(1)"},
        {"rotate 30", c::rotate, "endx=160 endy=230 speed=13 freq=2 number=50", 30, 10, "on_end_rotate(1)"},
        {"rotate negative speed", c::rotate, "endx=160 endy=230 speed=-13 freq=2 number=2", 30, 0, "on_end_rotate(0)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_rate(r.fps);
        wwarrior* o = warrior();
        command(o, r.cmd, r.args);
        const std::vector<std::string> got = run(o, 500);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].substr(got[0].find(':') + 1), r.end);
        if (r.frames > 0) {
            EXPECT_EQ(got[0].substr(0, got[0].find(':')), std::to_string(r.frames));
            EXPECT_EQ(o->x, 160);
            EXPECT_EQ(o->y, 230);
        }
        o->release();
        frame();
    }
}

// Looping actions: set_action counts its cycles, guard and guard_end loop,
// create_emote starts the action it names, relife plays die backwards.
TEST_F(Warriors, LoopsGuardsEmotesAndRelife) {
    wwarrior* o = warrior();
    command(o, c::set_action, "action='stand.zgp' loop_num=2");
    EXPECT_EQ(run(o), std::vector<std::string>{"6:on_end_action(1)"}) << "two cycles of three frames";
    command(o, c::set_action, "action='stand.zgp' loop_num=-1");
    for (int f = 0; f < 50; ++f) frame();
    EXPECT_EQ(o->state, wwarrior::state_set_action);

    // guard_end after guard (kind 4) only changes the action.
    command(o, c::guard);
    EXPECT_EQ(o->state, wwarrior::state_guard);
    command(o, c::guard_end);
    EXPECT_EQ(o->state, wwarrior::state_guard);
    // After an action that ran to its end (kind 0) it starts the loop.
    command(o, c::die);
    run(o);
    EXPECT_EQ(o->kind, 0);
    command(o, c::guard_end_2);
    EXPECT_EQ(o->state, wwarrior::state_guard_end);
    EXPECT_EQ(o->kind, wwarrior::kind_guard);

    // create_emote: kind 4 takes "die.zgp" but not a second guard.
    testing::internal::CaptureStdout();
    command(o, c::create_emote, "emote='guard.zgp' dir=1");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "create_emote guard.zgp 4\n");
    EXPECT_EQ(o->state, wwarrior::state_guard_end);
    testing::internal::CaptureStdout();
    command(o, c::create_emote, "emote='die.zgp' dir=1");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(o->state, wwarrior::state_die);
    EXPECT_EQ(o->action->direction, 1);
    run(o);

    // relife from the last frame backwards, the reverse flag cleared at
    // the end.
    command(o, c::relife);
    EXPECT_EQ(o->action->position(), 5);
    EXPECT_EQ(o->action->reverse, 1);
    const std::vector<std::string> got = run(o);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_NE(got.back().find("on_end_relife(1)"), std::string::npos);
    EXPECT_EQ(o->action->reverse, 0);

    // set_speed refuses 0.
    command(o, c::set_speed, "speed=0");
    EXPECT_EQ(o->action->speed, 1);
}

// The rectangle test needs no frames: a box above the feet.
TEST_F(Warriors, RectangleHitTest) {
    wwarrior* o = warrior();
    EXPECT_TRUE(o->hit_test(point{110, 150}, 1));
    EXPECT_TRUE(o->hit_test(point{68, 116}, 1));
    EXPECT_FALSE(o->hit_test(point{110, 180}, 1)) << "below the box";
    EXPECT_FALSE(o->hit_test(point{140, 150}, 1)) << "beside it";
}

// Release reports the running action with 0 (cut off) and then
// release_addon; a second release does nothing.
TEST_F(Warriors, ReleaseEndsTheRunningAction) {
    wwarrior* o = warrior();
    command(o, c::attack, "raiseframe=2 keyframe=4");
    frame();
    calls().clear();
    o->release();
    o->release();
    const std::string id = std::to_string(o->id());
    EXPECT_EQ(calls(), (std::vector<std::string>{id + ":on_raise_point()", id + ":on_attack_point()",
                                                 id + ":on_end_attack(0)", id + ":release_addon()"}));
}

}  // namespace
