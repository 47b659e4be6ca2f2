// Creatures: a figure world object commanded by name hashes, with its
// shadow trail run on a fake clock of drawn frames.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/sprite/sptcache.h"
#include "game/misc/argument.h"
#include "game/misc/frame_rates.h"
#include "game/misc/resource_info.h"
#include "game/world/sprite_loaded.h"
#include "game/world/wcreature.h"
#include "game/world/world_view.h"
#include "tests/game/world/figure_fixture.h"
#include "tests/sprite/sprite_stand_ins.h"

namespace {

using namespace game::world;
using figure_test::gz_file;
using figure_test::gz_spec;
using figure_test::open_canvas;
using sprite_test::Files;
namespace c = creature_cmd;

// Objects outside the registry are released before they are deleted.
struct release_delete {
    void operator()(wcreature* w) const {
        w->release();
        delete w;
    }
};
using creature_ptr = std::unique_ptr<wcreature, release_delete>;

class Creatures : public ::testing::Test {
protected:
    // The three rates are globals shared by the whole test program, so they are saved here and put
    // back in TearDown. The trail tests count in drawn frames and hold only at these values.
    void SetUp() override {
        saved_[0] = org_fps, saved_[1] = cur_fps, saved_[2] = render_fps;
        org_fps = 30, cur_fps = 30, render_fps = 60;  // one logic frame per drawn frame
        gz_spec s;
        // The three files differ in frame count (3, 4 and 2), so a get_frame_number answer tells
        // which file an action was loaded from.
        s.frames = 3;
        Files::all()["shape/char/0012/stand.zgp"] = gz_file(s);
        s.frames = 4;
        Files::all()["shape/char/0012/walk.zgp"] = gz_file(s);
        s.frames = 2;
        Files::all()["shape/char/0013/stand.zgp"] = gz_file(s);
    }
    void TearDown() override {
        // Creatures made in a test body are already destroyed here, so no figure is left using the
        // sprites when the cache is emptied.
        sprite::sprite_cache().Clear();
        set_world_view_hooks({});
        org_fps = saved_[0], cur_fps = saved_[1], render_fps = saved_[2];
    }
    static creature_ptr make(const char* args) {
        creature_ptr w(new wcreature);
        EXPECT_EQ(w->init(argument(args)), 0);
        return w;
    }
    // Sends a command and reads the creature's result straight after. For commands that only set
    // something, callers ignore the return value.
    static int ask(wcreature& w, std::uint32_t id, const char* args = "") {
        w.on_command(int(id), argument(args));
        return w.result().as_int();
    }
    // One drawn frame.
    static void frame(wcreature& w) {
        // Drawing is what moves the shadow trail on. The pixels are not needed, so the queued
        // commands are dropped instead of rendered.
        open_canvas cv(64, 64);
        w.draw(&cv.canvas);
        cv.canvas.DropFrame();
    }

    // With false, sprites are ready once init returns. The loading tests below pass true and start
    // with a figure that is not loaded.
    sprite_test::Environment env_{false};
    int saved_[3] = {};
};

TEST_F(Creatures, SetUpAndQuestions) {
    // The live count covers the whole process, so the test compares against its starting value
    // rather than zero.
    const int live = creature_counts().live;
    auto w = make("shape=12 direction=2 X=40 Y=30");
    EXPECT_EQ(creature_counts().live, live + 1);
    EXPECT_EQ(w->shape_path, "shape/char/0012");
    EXPECT_EQ(w->heading, 2);
    EXPECT_EQ(ask(*w, c::get_direction), 2);
    EXPECT_EQ(ask(*w, c::get_cur_direction_2), 2);
    EXPECT_EQ(ask(*w, c::get_amount_dir), 8);
    EXPECT_EQ(ask(*w, c::get_frame_number), 3);
    w->action->advance(false);
    w->action->advance(false);
    // The answer is the zero-based frame within the direction: two advances from frame 0 give 2,
    // whatever the direction.
    EXPECT_EQ(ask(*w, c::get_cur_frame), 2) << "the third frame of direction 2";
    ask(*w, c::direction, "direction=5");
    EXPECT_EQ(w->facing, 5);
    EXPECT_EQ(ask(*w, c::get_direction_2), 5);
    // Alpha is clamped, not wrapped or refused: 300 is stored as 255.
    ask(*w, c::set_alpha, "alpha=300");
    EXPECT_EQ(ask(*w, c::get_alpha), 255);
    ask(*w, c::set_alpha_2, "alpha=100");
    EXPECT_EQ(w->action->draw_mode, 6);
    ask(*w, c::draw_ex, "drawex=1");
    EXPECT_EQ(w->action->fine_style, 1);
    EXPECT_EQ(w->covers_off, 0);
    ask(*w, c::covers_off_2);
    EXPECT_EQ(w->covers_off, 1);
    const int before = w->action->layer(layer_body)->palette_id;
    ask(*w, c::set_pal_hsv, "part=0 h=10 s=10 v=10");
    EXPECT_EQ(w->action->layer(layer_body)->palette_id, before);

    // Another shape reloads the current action from its folder.
    w->set_action("walk.zgp");
    EXPECT_EQ(ask(*w, c::get_frame_number), 4);
    // A shape change keeps the action's file name and swaps only the folder. There is no fallback
    // to stand.zgp, which would have answered 2.
    ask(*w, c::shape, "shape=13");
    EXPECT_EQ(w->action->shape_path, "shape/char/0013");
    EXPECT_EQ(ask(*w, c::get_frame_number), 0) << "no walk.zgp in 0013";
    w.reset();
    EXPECT_EQ(creature_counts().live, live);
}

// "init/shape.ini" pairs replace a shape id by the one drawn.
TEST_F(Creatures, ShapeSubstitution) {
    namespace fs = std::filesystem;
    const fs::path old = fs::current_path();
    // The process id keeps test programs running side by side out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("vell_shape_ini_" + std::to_string(::getpid()));
    fs::create_directories(dir / "init");
    if (std::FILE* f = std::fopen((dir / "init/shape.ini").c_str(), "w")) {
        std::fputs("7 12\n", f);
        std::fclose(f);
    }
    // The ini file is found relative to the working directory, so the directory is switched only
    // around the load and restored before anything else runs.
    fs::current_path(dir);
    load_shape_ini();
    fs::current_path(old);
    // Starting from 13, which has no walk.zgp, means the 4 frames seen later can only come from
    // the reload out of folder 0012.
    auto w = make("shape=13");
    w->set_action("walk.zgp");
    ask(*w, c::shape, "shape=7");
    EXPECT_EQ(w->shape_id, 12);
    EXPECT_EQ(w->shape_path, "shape/char/0012");
    EXPECT_EQ(ask(*w, c::get_frame_number), 4) << "the current action loaded again from the new folder";
    // The 7 to 12 pair lives in a global registry and would otherwise carry over into later tests.
    reset_resource_registries();
    fs::remove_all(dir);
}

TEST_F(Creatures, HitTestAndDrawInViewCoordinates) {
    world_view_hooks h;
    // With this origin, the world position (140, 230) appears at (40, 30) in the view, which is
    // the space hit_test and draw work in.
    h.view_origin = [] { return point{100, 200}; };
    set_world_view_hooks(h);
    auto w = make("shape=12 X=140 Y=230");
    EXPECT_TRUE(w->hit_test({40, 30}, 0));
    EXPECT_TRUE(w->hit_test({43, 33}, 0));
    // The position is not the figure's left edge: 8 pixels starting at 40 would reach 47, yet 45
    // is already a miss.
    EXPECT_FALSE(w->hit_test({45, 30}, 1));
    EXPECT_EQ(w->get_size(), (point{8, 8}));
    open_canvas cv(64, 64);
    w->draw(&cv.canvas);
    // Drawing only queues commands; pixels can be read after the render.
    cv.render();
    EXPECT_NE(cv.at(40, 30), 0);
    EXPECT_EQ(cv.at(45, 30), 0);
    // The war map shows the world without the view origin.
    h.game_state = [] { return 3; };
    set_world_view_hooks(h);
    // The origin hook is still set, but in state 3 it is no longer subtracted, so the figure is
    // hit at its plain world position.
    EXPECT_FALSE(w->hit_test({40, 30}, 0));
    EXPECT_TRUE(w->hit_test({140, 230}, 0));
}

// c = 2, d = 1, e = 10, a = 64: a copy every second frame for ten frames,
// each fading by 64 per frame and going on the frame it reaches 0.
TEST_F(Creatures, ShadowTrailOnDrawnFrames) {
    auto w = make("shape=12 X=20 Y=20");
    ask(*w, c::start_shadow, "c=2 d=1 e=10 a=64");
    std::string counts, first_alpha;
    // Copies appear on frames 2, 4, 6, 8 and 10. Each shows alpha 255, 191, 127 and 63, then goes
    // on its fifth frame, so two overlap at a time. The last one stays through frame 13, which
    // gives the closing 1100.
    for (int f = 1; f <= 15; ++f) {
        frame(*w);
        counts += std::to_string(w->trail.copies.size());
        if (f <= 6) first_alpha += (w->trail.copies.empty() ? std::string("-") : std::to_string(w->trail.copies.front().copy->action->alpha)) + " ";
    }
    EXPECT_EQ(counts, "011222222221100");
    EXPECT_EQ(first_alpha, "- 255 191 127 63 127 ") << "the first copy, then the second (made on frame 4) once the first is gone";

    // Without end, one copy a frame; close stops new ones and the old fade out.
    ask(*w, c::start_shadow_2, "c=0 d=1 e=0 a=128");
    for (int f = 0; f < 20; ++f) frame(*w);
    EXPECT_EQ(w->trail.copies.size(), 2u) << "made one a frame, gone after two";
    ask(*w, c::close_shadow);
    for (int f = 0; f < 4; ++f) frame(*w);
    EXPECT_TRUE(w->trail.copies.empty());

    // A new start drops the old copies at once.
    ask(*w, c::start_shadow, "c=1 d=100 e=0 a=1");
    for (int f = 0; f < 5; ++f) frame(*w);
    EXPECT_EQ(w->trail.copies.size(), 5u);
    ask(*w, c::start_shadow, "c=1 d=100 e=0 a=1");
    // Checked before another frame is drawn, so the command itself must have emptied the list.
    EXPECT_TRUE(w->trail.copies.empty());

    // A copy keeps the look and place the owner had and is drawn translucent.
    frame(*w);
    // This reference points into the trail's list, so no frame or start command may come between
    // here and its last use.
    wcreature& copy = *w->trail.copies.front().copy;
    EXPECT_EQ(copy.x, 20);
    // The owner's trail was started with c=1, so -1 shows that a copy does not inherit the running
    // trail and spawn copies of its own.
    EXPECT_EQ(copy.trail.spawn_period, -1);
    EXPECT_EQ(copy.action->current_frame, w->action->current_frame);
    EXPECT_EQ(copy.action->shape_path, w->action->shape_path);
}

TEST(CreaturesLoading, TrailWaitsForTheSprite) {
    sprite_test::Environment env(true);
    // Only the header is registered, not the file's contents, so the sprite stays in its loading
    // state for the whole test.
    sprite_test::Tables::zgp()["shape/char/0012/stand.zgp"] = {8, 3, 8, 8, 4, 4, {0, 0, 0, 0}};
    {
        creature_ptr w(new wcreature);
        w->init(argument("shape=12"));
        w->on_command(int(creature_cmd::start_shadow), argument("c=1 d=1 e=0 a=10"));
        for (int f = 0; f < 5; ++f) {
            open_canvas cv(32, 32);
            w->draw(&cv.canvas);
            EXPECT_TRUE(cv.canvas.commands().empty());
            cv.canvas.DropFrame();
        }
        // Had the trail's clock run, c=1 would have left five copies. It stands still until the
        // figure can be drawn.
        EXPECT_EQ(w->trail.frames_run, 0);
        EXPECT_TRUE(w->trail.copies.empty());
        EXPECT_EQ(w->result().as_int(), 0);
        w->on_command(int(creature_cmd::get_amount_dir), argument(""));
        // Until the file is in, the direction count falls back to 1, while the frame count already
        // comes from the header.
        EXPECT_EQ(w->result().as_int(), 1);
        w->on_command(int(creature_cmd::get_frame_number), argument(""));
        EXPECT_EQ(w->result().as_int(), 3) << "the header of the file on its way";
    }
    // The inner scope has ended, so the creature is gone before the cache is cleared.
    sprite::sprite_cache().Clear();
}

}  // namespace

namespace {

// The background load of a figure's file reaches the creatures of the
// registry: they draw once it is in.
TEST(CreaturesLoading, RegistryFiguresPickUpTheirFile) {
    sprite_test::Environment env(true);
    const std::string path = "shape/char/0012/stand.zgp";
    sprite_test::Tables::zgp()[path] = {8, 3, 8, 8, 4, 4, {0, 0, 0, 0}};
    gamengine::world::create_group();
    // The group manages this creature's lifetime, so it is not held in a creature_ptr, which would
    // delete it a second time.
    auto* w = static_cast<wcreature*>(gamengine::world::g_Group->add(new wcreature, 0, argument("shape=12 direction=3 X=16 Y=16")));
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->action->is_loaded());
    // The contents must be in place before the download is completed below, since that is when the
    // file is read.
    Files::all()[path] = gz_file(gz_spec{});
    // Copies the current hooks and replaces one, so the others set up by the environment keep
    // working.
    sprite::set_resource_hooks([] {
        sprite::resource_hooks h = sprite::hooks();
        h.on_sprite_loaded = &world_sprite_loaded;
        return h;
    }());
    ASSERT_EQ(sprite_test::Downloads::complete(path, 1), 1);
    EXPECT_TRUE(w->action->is_loaded());
    EXPECT_EQ(w->action->direction, 0) << "the direction given while loading is lost";
    // Loading reset the direction to 0, so it has to be sent again before the picture for
    // direction 3 can be expected.
    w->on_command(int(creature_cmd::direction), argument("direction=3"));
    open_canvas cv(32, 32);
    w->draw(&cv.canvas);
    cv.render();
    EXPECT_EQ(cv.at(16, 16), figure_test::palette_colour(1 + 24));
    // Order matters: release first, then the garbage pass while the group still exists, then the
    // group, and the sprites last. The pointer must not be used after the garbage pass.
    w->release();
    gamengine::world::g_Group->release_garbage();
    gamengine::world::delete_group();
    sprite::sprite_cache().Clear();
}

}  // namespace
