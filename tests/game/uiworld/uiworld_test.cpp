// Character previews, panel transforms and speech bubbles on the software
// canvas: created by name from property text (the world types through the
// scripts' world module in embedded Python), drawn against hand-computed
// pixels, and run frame by frame with the frame rates set by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/gxbitmap.h"
#include "game/gui/frame.h"
#include "game/gui/label.h"
#include "game/gui/panel.h"
#include "game/gui/rich_label.h"
#include "game/misc/resource_info.h"
#include "game/python/handles.h"
#include "game/uiworld/character.h"
#include "game/uiworld/ui_transform.h"
#include "game/uiworld/wbubble.h"
#include "game/world/stuffobject.h"
#include "game/world/waction.h"
#include "tests/game/uiworld/uiworld_fixture.h"

namespace {

using namespace uiworld_test;
using gamengine::gui::ui_ref;
using gamengine::world::g_Group;
namespace gui = gamengine::gui;
namespace world = game::world;

// ---- character preview -------------------------------------------------------------

class Character : public UiWorld {
protected:
    ui_ref<gui::character> make(const std::string& props) {
        return ui_ref<gui::character>(static_cast<gui::character*>(gui::create_character(argument(props))));
    }
};

TEST_F(Character, DrawsTheFigureAtItsAbsolutePositionAndTakesTheFrameSize) {
    ui_ref<gui::panel> dialog(new gui::panel("dialog", false, false));
    dialog->_x = 10, dialog->_y = 20;
    auto c = make("action='stand.zgp' shape=120 direction=2 weapon=0");
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->type_name(), "character");
    EXPECT_EQ(c->_shape_path, "shape/char/0120");
    c->_x = 5, c->_y = 6;
    gui::attach_child(dialog.get(), c.get());
    EXPECT_EQ(c->_w, 8);
    EXPECT_EQ(c->_h, 8);
    EXPECT_TRUE((c->_rect.x == 0 && c->_rect.y == 0 && c->_rect.w == 8 && c->_rect.h == 8));
    EXPECT_EQ(dialog->get_rect()->w, 5 + 8) << "the dialog's rectangle grows over the preview";

    // The anchor is the widget's absolute position (15, 26): the 8 x 8 frame
    // around it, its left half opaque, in direction 2's colour.
    for (int dir : {2, 5}) {
        SCOPED_TRACE(dir);
        c->set_direction(dir);
        c->action()->set_frame(0);
        canvas_frame f(64, 48);
        dialog->render(&f.canvas);
        f.render();
        EXPECT_TRUE(f.solid(11, 22, 4, 8, figure_colour(dir, 1))) << "drawn after one step of the action";
        EXPECT_TRUE(f.solid(15, 22, 4, 8, 0));
        EXPECT_EQ(f.bounds(), (std::vector<int>{11, 22, 14, 29}));
    }
    // Hit tests in widget coordinates, through the panel in its parent's.
    EXPECT_TRUE(c->is_cover_abs({-4, -4}));
    EXPECT_TRUE(c->is_cover_abs({-1, 3}));
    EXPECT_FALSE(c->is_cover_abs({0, 0})) << "the right half is transparent";
    EXPECT_FALSE(c->is_cover_abs({-5, 0}));
    gui::hover_list hovered;
    EXPECT_EQ(dialog->hit_test({10 + 5 - 3, 20 + 6}, hovered), c.get());
    hovered.clear();
    EXPECT_EQ(dialog->hit_test({10 + 5 + 2, 20 + 6}, hovered), nullptr) << "a transparent pixel";
    hovered.clear();
    c->release(0);  // leaves the dialog; the holders delete both
}

TEST_F(Character, EachCompletedLoopPostsOne2063) {
    auto c = make("action='stand.zgp' shape=120");
    scripted(c.get(), "ch");
    canvas_frame f(32, 32);
    // Three frames of one logic frame each: frames 1, 2, then back to 0.
    std::vector<int> seen;
    for (int drawn = 0; drawn < 9; ++drawn) {
        c->render(&f.canvas);
        seen.push_back(c->action()->position());
        gui::dispatch_posted_messages();
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1, 2, 0, 1, 2, 0}));
    EXPECT_EQ(codes(), "ch:2063 ch:2063 ch:2063");
    // Hidden: not drawn, not advanced, nothing posted.
    c->_hide = 1;
    for (int drawn = 0; drawn < 6; ++drawn) c->render(&f.canvas);
    EXPECT_EQ(gui::posted_message_count(), 0u);
    f.render();
}

TEST_F(Character, SubstituteFigureMissingSpritesAndTheFrameRectangle) {
    std::filesystem::create_directories("init");
    vell_test::write_text(std::filesystem::path("init") / "shape.ini", "7 120\n");
    load_shape_ini();
    auto c = make("action='stand.zgp' shape=7 direction=1");
    EXPECT_EQ(c->_figure, 120);
    EXPECT_EQ(c->_shape_path, "shape/char/0120");
    EXPECT_EQ(c->_w, 8) << "the size follows the substitute's frame";
    reset_resource_registries();

    // Without sprites: nothing drawn, size and rectangle zero until a refresh.
    auto missing = make("action='stand.zgp' shape=33");
    EXPECT_EQ(missing->_shape_path, "shape/char/0033");
    EXPECT_EQ(missing->_w, 0);
    EXPECT_EQ(missing->_h, 0);
    canvas_frame f(16, 16);
    missing->render(&f.canvas);
    f.render();
    EXPECT_EQ(f.bounds()[2], -1);
    EXPECT_FALSE(missing->is_cover_abs({0, 0}));

    // A click rectangle cleared to zero is answered by the frame's rectangle.
    c->_rect = gui::ui_rect{};
    const gfx::Rect r = c->action()->get_frame_rect();
    const gui::ui_rect* got = c->get_rect();
    EXPECT_EQ(r.w, 8);
    EXPECT_TRUE((got->x == r.x && got->y == r.y && got->w == r.w && got->h == r.h));
}

TEST_F(Character, PropertyTexts) {
    struct Case {
        const char* props;
        bool made;
        const char* line;  // what the refusal names
    } cases[] = {
        {"action='stand.zgp' shape=120 direction=7 weapon=3", true, nullptr},
        {"", true, nullptr},                                // figure 0, direction 0
        {"shape=120 direction 3", true, nullptr},          // the text stops at the missing '='
        {"shape=120 direction=8", false, "direction 8"},
        {"shape=120 direction=-1", false, "direction -1"},
        {"shape=-4", false, "shape -4"},
        {"shape=120 weapon=-2", false, "weapon -2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.props);
        gui::uiobject* w = nullptr;
        const std::string out = console_of([&] { w = gui::create_character(argument(k.props)); });
        EXPECT_EQ(w != nullptr, k.made);
        if (k.line) {
            EXPECT_NE(out.find(std::string("character: ") + k.line + " is out of range"), std::string::npos) << out;
        }
        if (w) {
            add_ref(w);
            w->release(0);
        }
    }
    auto c = make("action='stand.zgp' shape=120 direction=7 weapon=3");
    EXPECT_EQ(c->_direction, 7);
    EXPECT_EQ(c->action()->direction, 7);
    EXPECT_EQ(c->_weapon, 3);
    EXPECT_EQ(c->action()->layer(world::layer_weapon)->index, 3);
    EXPECT_EQ(c->action()->shadow_flag, 1);
    EXPECT_EQ(c->action()->fine_style, 1);
}

// ---- panel transforms --------------------------------------------------------------

class Transform : public UiWorld {
protected:
    void SetUp() override {
        UiWorld::SetUp();
        if (IsSkipped()) return;
        // A panel 40 x 20 at (30, 40): left half red, right half green.
        panel_ = new gui::panel("dlg", false, false);
        gui::add_ref(panel_);  // the creator's reference, which release drops
        panel_->_x = 30, panel_->_y = 40;
        panel_->_w = 40, panel_->_h = 20;
        auto* left = new gui::box(20, 20, 0xF800);
        auto* right = new gui::box(20, 20, 0x07E0);
        right->_x = 20;
        gui::attach_child(panel_, left);
        gui::attach_child(panel_, right);
        handle_ = gamepy::engine_handles().add(static_cast<gui::uiobject*>(panel_), gamepy::object_kind::widget);
    }
    void TearDown() override {
        if (handle_) gamepy::engine_handles().remove(handle_);
        if (panel_) panel_->release(0);
        panel_ = nullptr;
        UiWorld::TearDown();
    }
    world::ui_transform* make(const std::string& props = "") {
        return dynamic_cast<world::ui_transform*>(create("uitransform", props));
    }
    static void command(world::ui_transform* t, std::uint32_t id, const std::string& args) {
        t->on_command(int(id), argument(args));
    }
    static void named(world::ui_transform* t, const char* name, const std::string& args) {
        t->on_command(hash_string(name), argument(args));
    }
    // Handles are 64 bits wide: quoted, they pass through property text whole.
    std::string instance() const { return "instance='" + std::to_string(handle_) + "' "; }
    // A transform mirroring the panel, with its types set.
    world::ui_transform* mirror(const std::string& setup) {
        world::ui_transform* t = make();
        EXPECT_TRUE(world::attach_panel_transform(panel_, t->id()));
        named(t, "any", instance());
        if (!setup.empty()) {
            argument a(setup);
            if (a.has("zoom")) command(t, world::transform_cmd::zoom, "type=" + std::to_string(a.get("zoom").as_int()));
            if (a.has("clip")) command(t, world::transform_cmd::clip, "type=" + std::to_string(a.get("clip").as_int()));
            if (a.has("fade")) command(t, world::transform_cmd::alpha_type, "type=" + std::to_string(a.get("fade").as_int()));
            if (a.has("key")) command(t, world::transform_cmd::key, "key=" + std::to_string(a.get("key").as_int()));
        }
        return t;
    }
    // One frame of the world: updates, commands, deletions.
    void frame() {
        gamengine::world::execute_stuff_command();
        gamengine::world::release_deferred();
        gamengine::world::release_garbage();
    }
    static int bw(const gfx::WAlphaBitmap* b) { return b && b->bmp() ? b->bmp()->w : 0; }
    static int bh(const gfx::WAlphaBitmap* b) { return b && b->bmp() ? b->bmp()->h : 0; }

    gui::panel* panel_ = nullptr;
    std::int64_t handle_ = 0;
};

TEST_F(Transform, SnapshotKeysItsGreyAndTakesTheSizeRules) {
    // Without its own width the panel's rectangle gives the size; a grey
    // child becomes the colour key, empty pixels stay clear.
    gui::panel* p = new gui::panel("p", false, false);
    gui::add_ref(p);
    p->_x = 7, p->_y = 9;
    p->_hide = 1;
    auto* red = new gui::box(20, 10, 0xF800);
    auto* grey = new gui::box(10, 10, 0x6B6D);
    grey->_x = 10, grey->_y = 10;
    gui::attach_child(p, red);
    gui::attach_child(p, grey);
    std::unique_ptr<gfx::WAlphaBitmap> shot(world::render_panel_snapshot(p));
    ASSERT_TRUE(shot && shot->IsValid());
    EXPECT_EQ(bw(shot.get()), 20);
    EXPECT_EQ(bh(shot.get()), 20);
    EXPECT_EQ(p->_hide, 1) << "hidden again after the render";
    EXPECT_EQ(shot->Row(0)[0], 0xF800);
    EXPECT_GE(shot->AlphaRow(0)[0], 32) << "opaque";
    EXPECT_EQ(shot->Row(15)[15], 0xF81F);
    EXPECT_GE(shot->AlphaRow(15)[15], 32);
    EXPECT_EQ(shot->Row(15)[5], 0);
    EXPECT_EQ(shot->AlphaRow(15)[5], 0);
    // A panel fixed hidden (255) keeps its state; its children still draw.
    p->_hide = 255;
    shot.reset(world::render_panel_snapshot(p));
    EXPECT_EQ(shot->Row(0)[0], 0xF800);
    EXPECT_EQ(p->_hide, 255);
    p->_hide = 0;
    // Larger than 800 x 600 without its own size: the top-left 800 x 600.
    auto* big = new gui::box(1000, 700, 0x001F);
    gui::attach_child(p, big);
    shot.reset(world::render_panel_snapshot(p));
    EXPECT_EQ(bw(shot.get()), 800);
    EXPECT_EQ(bh(shot.get()), 600);
    EXPECT_EQ(shot->Row(599)[799], 0x001F);
    // Its own size wins when it has a width; an empty size gives nothing.
    p->_w = 50, p->_h = 30;
    shot.reset(world::render_panel_snapshot(p));
    EXPECT_EQ(bw(shot.get()), 50);
    EXPECT_EQ(bh(shot.get()), 30);
    p->_w = 50, p->_h = 0;
    EXPECT_EQ(world::render_panel_snapshot(p), nullptr);
    p->release(0);
}

TEST_F(Transform, ShrinkOverTenFramesKeepsTheAnchorPoint) {
    struct Case {
        int key;
        // the bitmap's corner for its size W x H, from the start (30, 40), 40 x 20
        int (*x)(int W);
        int (*y)(int H);
    } cases[] = {
        {4, [](int) { return 30; }, [](int) { return 40; }},
        {0, [](int) { return 30; }, [](int H) { return 40 + (20 - H) / 2; }},
        {6, [](int W) { return 30 + 40 - W; }, [](int H) { return 40 + 20 - H; }},
        {8, [](int W) { return 30 + 20 - W / 2; }, [](int H) { return 40 + 10 - H / 2; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        panel_->_hide = 0;
        world::ui_transform* t = mirror("zoom=2 key=" + std::to_string(k.key));
        const int id = t->id();
        EXPECT_EQ(t->x, 30);
        EXPECT_EQ(t->y, 40);
        named(t, "start", "frame=10 hide=2");
        EXPECT_EQ(panel_->_hide, 1) << "the panel hides while its picture plays";
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(g_Group->find_live(id), t);
            const int W = 4 * (10 - i), H = 2 * (10 - i);  // 100 %, 90 %, ... 10 %
            EXPECT_EQ(bw(t->bitmap()), W);
            EXPECT_EQ(bh(t->bitmap()), H);
            EXPECT_EQ(t->x, k.x(W));
            EXPECT_EQ(t->y, k.y(H));
            frame();
        }
        EXPECT_EQ(g_Group->find(id), nullptr) << "released at the end and deleted after the frame";
        EXPECT_EQ(panel_->_hide, 0) << "then the panel follows hide=2";
        EXPECT_EQ(panel_->_transform, nullptr);
    }
}

TEST_F(Transform, PanelDrawsTheShrunkPictureInItsPlace) {
    world::ui_transform* t = mirror("zoom=2 key=4");
    named(t, "start", "frame=10 hide=1");
    for (int i = 0; i < 5; ++i) frame();  // step 5: 50 %
    canvas_frame f(100, 80);
    panel_->render(&f.canvas);
    f.render(0x0001);
    EXPECT_TRUE(f.solid(30, 40, 10, 10, 0xF800));
    EXPECT_TRUE(f.solid(40, 40, 10, 10, 0x07E0));
    EXPECT_EQ(f.bounds(0x0001), (std::vector<int>{30, 40, 49, 49})) << "only the picture: the panel is hidden";
    // The effect over, the panel stays hidden (hide=1) and draws nothing.
    for (int i = 0; i < 6; ++i) frame();
    EXPECT_EQ(panel_->_transform, nullptr);
    canvas_frame g(100, 80);
    panel_->render(&g.canvas);
    g.render(0x0001);
    EXPECT_EQ(g.bounds(0x0001)[2], -1);
    EXPECT_EQ(panel_->_hide, 1);
}

TEST_F(Transform, FadeAndWipeSteps) {
    // Alpha 255 over 10 frames fading in: 0, 25, 50 ... 225.
    {
        world::ui_transform* t = mirror("fade=1");
        named(t, "start", "frame=10 hide=2");
        std::vector<int> seen;
        for (int i = 0; i < 10; ++i) {
            seen.push_back(t->bitmap()->alpha()->opacity);
            frame();
        }
        EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 75, 100, 125, 150, 175, 200, 225}));
    }
    // Fading out from alpha 100 over 4 frames: 100, 75, 50, 25; the picture
    // drawn at half opacity mixes with what is behind it.
    {
        world::ui_transform* t = mirror("fade=2");
        command(t, world::transform_cmd::alpha, "alpha=100");
        named(t, "start", "frame=4 hide=2");
        frame();
        EXPECT_EQ(t->bitmap()->alpha()->opacity, 75);
        canvas_frame f(100, 80);
        panel_->render(&f.canvas);
        f.render(0x0000);
        const std::uint16_t mixed = f.at(30, 40);
        EXPECT_NE(mixed, 0xF800);
        EXPECT_NE(mixed, 0x0000);
        EXPECT_GT(mixed >> 11, 0);
        for (int i = 0; i < 4; ++i) frame();
    }
    // Opening from each anchor at step 5 of 10: half the size, cut at the
    // anchor's side (dx = 40 - 20 - 1, dy = 20 - 10 - 1).
    struct Cut {
        int key, x, y, w, h;
    } cuts[] = {{0, 19, 0, 20, 20}, {1, 0, 9, 40, 10}, {2, 0, 0, 20, 20}, {3, 0, 0, 40, 10},
                {4, 19, 9, 20, 10}, {5, 0, 9, 20, 10}, {6, 0, 0, 20, 10}, {7, 19, 0, 20, 10}};
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.key);
        world::ui_transform* t = mirror("clip=1 key=" + std::to_string(c.key));
        std::unique_ptr<gfx::WAlphaBitmap> whole(world::render_panel_snapshot(panel_));
        named(t, "start", "frame=10 hide=2");
        for (int i = 0; i < 5; ++i) frame();
        const gfx::WAlphaBitmap* b = t->bitmap();
        ASSERT_EQ(bw(b), c.w);
        ASSERT_EQ(bh(b), c.h);
        for (int y : {0, c.h - 1})
            for (int x : {0, c.w - 1}) EXPECT_EQ(b->Row(y)[x], whole->Row(c.y + y)[c.x + x]) << x << "," << y;
        for (int i = 0; i < 6; ++i) frame();
    }
    // Anchor 8 does not clip.
    world::ui_transform* t = mirror("clip=2 key=8");
    named(t, "start", "frame=10 hide=2");
    frame();
    EXPECT_EQ(bw(t->bitmap()), 40);
    EXPECT_EQ(t->bitmap(), t->snapshot());
}

TEST_F(Transform, StartStopTypesOnceAndRefusedValues) {
    // frame=0 hide=2: the panel shown at once, the transform gone.
    panel_->_hide = 1;
    world::ui_transform* t = mirror("");
    const int id = t->id();
    named(t, "start", "frame=0 hide=2");
    EXPECT_EQ(panel_->_hide, 0);
    EXPECT_TRUE(t->released());
    EXPECT_EQ(panel_->_transform, nullptr);
    frame();
    EXPECT_EQ(g_Group->find(id), nullptr);

    // stop: the effect ends at the next update; the panel keeps its state.
    t = mirror("zoom=1");
    named(t, "start", "frame=10 hide=2");
    frame();
    named(t, "stop", "");
    EXPECT_FALSE(t->released());
    t->update();
    EXPECT_TRUE(t->released());
    EXPECT_EQ(panel_->_hide, 1) << "stop leaves the panel hidden";
    frame();

    // A type is set once; values out of range are refused with a line
    // naming the property, and change nothing.
    t = mirror("zoom=2 clip=1 fade=1 key=3");
    command(t, world::transform_cmd::zoom, "type=1");
    command(t, world::transform_cmd::clip, "type=2");
    command(t, world::transform_cmd::alpha_type, "type=2");
    EXPECT_EQ(t->zoom_type, 2);
    EXPECT_EQ(t->clip_type, 1);
    EXPECT_EQ(t->alpha_type, 1);
    struct Bad {
        std::uint32_t id;
        const char* args;
        const char* line;
    } bad[] = {
        {world::transform_cmd::key, "key=9", "key 9"},
        {world::transform_cmd::key, "key=-1", "key -1"},
        {world::transform_cmd::alpha, "alpha=256", "alpha 256"},
        {world::transform_cmd::alpha, "alpha=-3", "alpha -3"},
        {world::transform_cmd::start, "frame=-5", "frame -5"},
        {world::transform_cmd::start, "frame=3 hide=7", "hide 7"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args);
        const std::string out = console_of([&] { command(t, b.id, b.args); });
        EXPECT_NE(out.find(std::string(": ") + b.line + " is outside"), std::string::npos) << out;
    }
    EXPECT_EQ(t->anchor, 3);
    EXPECT_EQ(t->alpha, 255);
    EXPECT_EQ(t->running, 0);
    auto* fresh = make();
    command(fresh, world::transform_cmd::zoom, "type=3");
    EXPECT_EQ(fresh->zoom_type, 0);
    // An instance that names no live panel is reported and ignored.
    const std::string out = console_of([&] { named(fresh, "any", "instance=12345"); });
    EXPECT_NE(out.find("instance 12345 is no live panel"), std::string::npos) << out;
    EXPECT_EQ(fresh->panel(), nullptr);
    fresh->release();
}

TEST_F(Transform, NewPictureWhileTheEffectRuns) {
    world::ui_transform* t = mirror("zoom=2 key=4");
    named(t, "start", "frame=10 hide=2");
    frame();
    frame();
    ASSERT_EQ(bw(t->bitmap()), 32);
    // The panel changes while it shrinks: the refresh of its ancestors'
    // transforms (what an image widget does) photographs it again, and the
    // next steps shrink the new picture from the panel's new place.
    auto* blue = new gui::box(60, 30, 0x001F);
    gui::attach_child(panel_, blue);
    gui::set_zorder(blue, -1);  // in front of the two halves
    panel_->_w = 60, panel_->_h = 30;
    panel_->_x = 10;
    gui::refresh_parent_transforms(panel_);
    EXPECT_EQ(t->x, 10);
    EXPECT_EQ(bw(t->bitmap()), 60) << "the new picture, whole, until the next step";
    frame();  // step 3: 70 %
    EXPECT_EQ(bw(t->bitmap()), 42);
    EXPECT_EQ(bh(t->bitmap()), 21);
    EXPECT_EQ(t->bitmap()->Row(0)[0], 0x001F) << "shrunk from the new picture";
    canvas_frame f(100, 80);
    panel_->render(&f.canvas);
    f.render();
    EXPECT_TRUE(f.solid(10, 40, 42, 21, 0x001F));
    // A panel released meanwhile is let go at the next step, which ends
    // the effect.
    const int id = t->id();
    panel_->_released = 1;
    t->update();
    EXPECT_TRUE(t->released());
    EXPECT_EQ(t->panel(), nullptr);
    EXPECT_EQ(panel_->_transform, nullptr);
    frame();
    EXPECT_EQ(g_Group->find(id), nullptr);
    panel_->_released = 0;  // the fixture releases it for real
}

TEST_F(Transform, PanelAndTransformLetGoOfEachOther) {
    const int live = gui::counts().live_panels;
    // A second transform replaces the first: the first pauses and goes.
    world::ui_transform* first = mirror("zoom=2");
    named(first, "start", "frame=10 hide=2");
    const int refs = panel_->m_ref;
    world::ui_transform* second = mirror("");
    EXPECT_TRUE(first->released());
    EXPECT_EQ(first->paused, 1);
    EXPECT_EQ(first->panel(), nullptr);
    EXPECT_EQ(panel_->_transform, second);
    EXPECT_EQ(panel_->m_ref, refs) << "one reference from the live transform, none from the old one";
    frame();
    // Releasing the panel releases its transform, which lets the panel be deleted.
    const int second_id = second->id();
    gamepy::engine_handles().remove(std::exchange(handle_, 0));
    panel_->release(0);
    panel_ = nullptr;
    EXPECT_TRUE(second->released());
    EXPECT_EQ(second->panel(), nullptr);
    EXPECT_EQ(gui::counts().live_panels, live - 1) << "deleted with its last reference";
    frame();
    EXPECT_EQ(g_Group->find(second_id), nullptr);

    // A released world object or a wrong type is no transform.
    gui::panel* p = new gui::panel("p", false, false);
    gui::add_ref(p);
    auto* s = create("stuffobject", "");
    EXPECT_FALSE(world::attach_panel_transform(p, s->id()));
    EXPECT_FALSE(world::attach_panel_transform(p, 999));
    EXPECT_EQ(p->_transform, nullptr);
    // The picture handed away (the image widget takes it): the effect ends.
    world::ui_transform* t = make();
    ASSERT_TRUE(world::attach_panel_transform(p, t->id()));
    t->rebuild_snapshot();
    std::unique_ptr<gfx::WAlphaBitmap> taken;
    p->_w = 10, p->_h = 10;
    t->rebuild_snapshot();
    taken.reset(t->take_bitmap());
    EXPECT_EQ(bw(taken.get()), 10);
    EXPECT_EQ(t->bitmap(), nullptr);
    named(t, "start", "frame=5 hide=2");
    EXPECT_TRUE(t->released()) << "nothing to play";
    p->release(0);
}

// ---- speech bubbles ----------------------------------------------------------------

class Bubble : public UiWorld {
protected:
    void SetUp() override {
        UiWorld::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(run("import pyworld, recorder\n"
                        "class B:\n"
                        "    def __init__(self, n): self.n = n\n"
                        "    def on_end_bubble(self): recorder.log.append(self.n + ':end')\n"
                        "    def on_release(self): recorder.log.append(self.n + ':release')\n"));
        parent_ = static_cast<world::stuffobject*>(create("stuffobject", "X=100 Y=80"));
        parent_->key_y = 30;
    }
    // A bubble created by the scripts; null when refused.
    world::wbubble* script_bubble(const std::string& props, const char* name = "b") {
        const std::string r = eval("pyworld.create_stuff('wbubble', " + quoted(props) + ", B('" + name + "'))");
        if (r == "None") return nullptr;
        const int n = std::stoi(r.substr(r.find(',') + 1));
        return dynamic_cast<world::wbubble*>(g_Group->find_live(n));
    }
    world::wbubble* make(const std::string& props) { return dynamic_cast<world::wbubble*>(create("wbubble", props)); }
    std::string with_parent(const std::string& props) const {
        return "parent=" + std::to_string(parent_->id()) + " " + props;
    }
    static void command(world::wbubble* b, std::uint32_t id, const std::string& args) {
        b->on_command(int(id), argument(args));
    }
    void emote(int number, int w, int h, std::uint16_t c) {
        char name[32];
        std::snprintf(name, sizeof name, "emote/%03d.zgp", number);
        sprite_test::Files::all()[name] = solid_zgp(w, h, c);
    }

    world::stuffobject* parent_ = nullptr;
};

TEST_F(Bubble, TextWidthsGiveTheMarginsAndTheFrameWidth) {
    struct Case {
        int text_w, margin, frame_w;
    } cases[] = {{120, 15, 150}, {100, 25, 150}, {148, 5, 158}, {40, 5, 50}, {1, 24, 49}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text_w);
        emote(c.text_w, c.text_w, 10, 0x07E0);
        world::wbubble* b = make(with_parent("path='emote/' width=400 text='#" + std::to_string(c.text_w) + "'"));
        ASSERT_NE(b, nullptr);
        const int th = b->label()->get_text_size().height;
        EXPECT_EQ(b->label()->get_text_size().width, c.text_w);
        EXPECT_EQ(b->margin_x, c.margin);
        EXPECT_EQ(b->margin_y, 6);
        EXPECT_EQ(b->skin_frame()->_w, c.frame_w);
        EXPECT_EQ(b->skin_frame()->_h, th + 12);
        EXPECT_EQ(b->get_size(), (world::point{c.frame_w, th + 12}));
        b->release();
    }
}

TEST_F(Bubble, DrawsTheTextOverTheSkinAboveTheParentsHead) {
    emote(1, 40, 10, 0x07E0);
    world::wbubble* b = make(with_parent("path='emote/' width=300 X=0 Y=10 text='#1#cFFFF00Hi' color='FFFFFF'"));
    ASSERT_NE(b, nullptr);
    const int tw = b->label()->get_text_size().width, th = b->label()->get_text_size().height;
    const int fw = b->skin_frame()->_w, fh = b->skin_frame()->_h;
    EXPECT_EQ(fw, tw + 2 * b->margin_x);
    // Centred over the parent, its lower edge 10 above the key height.
    const int x0 = 100 - fw / 2, y0 = 80 - 30 - 10 - fh;
    EXPECT_EQ(b->x, x0);
    EXPECT_EQ(b->y, y0);
    canvas_frame f(240, 120);
    world::draw_stuff(b, &f.canvas);
    f.render();
    EXPECT_EQ(f.bounds(), (std::vector<int>{x0, y0, x0 + fw - 1, y0 + fh - 1})) << "the frame's outline";
    EXPECT_TRUE(f.solid(x0, y0, 5, 5, kSkin[0]));
    EXPECT_TRUE(f.solid(x0 + fw - 5, y0 + fh - 5, 5, 5, kSkin[8]));
    EXPECT_TRUE(f.solid(x0 + 5, y0, fw - 10, 5, kSkin[1]));
    // The emote and the text lie inside the label's place, on top of the skin.
    const int lx = x0 + b->margin_x, ly = y0 + b->margin_y;
    int green = 0, text = 0, bg = 0;
    for (int y = y0; y < y0 + fh; ++y)
        for (int x = x0; x < x0 + fw; ++x) {
            const std::uint16_t p = f.at(x, y);
            const bool in_label = x >= lx && x < lx + tw && y >= ly && y < ly + th;
            if (p == 0x07E0) {
                ++green;
                EXPECT_TRUE(in_label) << x << "," << y;
            }
            if (p == 0xFFE0) {
                ++text;
                EXPECT_TRUE(in_label) << x << "," << y;
            }
            bg += p == kSkin[4];
        }
    EXPECT_EQ(green, 400);
    EXPECT_GT(text, 10) << "the yellow text is drawn";
    EXPECT_GT(bg, 0);
    EXPECT_FALSE(b->changed()) << "drawing clears the changed mark";
    // Hidden: not drawn.
    b->Hide = 1;
    canvas_frame g(240, 120);
    b->draw(&g.canvas);
    g.render();
    EXPECT_EQ(g.bounds()[2], -1);
    b->release();
}

TEST_F(Bubble, LapseCountsFramesAtTheRealFrameRate) {
    // Lapse 3 at a real rate of 20: 60 counted frames, then the hiding one.
    struct Rate {
        int cur, render, real;
    } rates[] = {{20, 30, 20}, {20, 5, 10}, {20, 15, 16}};
    for (const Rate& r : rates) {
        SCOPED_TRACE(r.render);
        cur_fps = r.cur, render_fps = r.render;
        ASSERT_EQ(world::real_frame_rate(), r.real);
        world::wbubble* b = script_bubble(with_parent("text='hello' lapse=3"));
        ASSERT_NE(b, nullptr);
        command(b, world::bubble_cmd::start_bubble, "");
        EXPECT_EQ(b->life, 3 * r.real);
        int updates = 0;
        while (codes().empty() && updates < 1000) {
            gamengine::world::execute_stuff_command();
            ++updates;
            if (updates <= 3 * r.real) {
                EXPECT_EQ(b->Hide, 0);
            }
        }
        EXPECT_EQ(updates, 3 * r.real + 1);
        EXPECT_EQ(b->Hide, 1) << "the bubble hides itself when its time is up";
        gamengine::world::execute_stuff_command();
        EXPECT_EQ(codes(), "") << "once";
        b->release();
        codes();
    }
    // '1.5' as text gives a fraction; a lapse of 0 hides at the first update.
    cur_fps = 20, render_fps = 30;
    world::wbubble* b = script_bubble(with_parent("text='x' lapse='1.5'"));
    command(b, world::bubble_cmd::start_bubble, "");
    EXPECT_EQ(b->life, 30);
    command(b, world::bubble_cmd::set_lapse, "lapse=0");
    command(b, world::bubble_cmd::start_bubble, "");
    b->Hide = 0;
    b->update();
    EXPECT_EQ(b->Hide, 1);
    EXPECT_EQ(codes(), "b:end");
}

TEST_F(Bubble, StopParentLossAndFollowingTheParent) {
    world::wbubble* b = script_bubble(with_parent("text='hi' lapse=10"));
    command(b, world::bubble_cmd::start_bubble, "");
    b->update();
    EXPECT_EQ(codes(), "");
    // The parent walks: the bubble moves by as much, each time.
    const int x = b->x, y = b->y;
    for (int step = 1; step <= 3; ++step) {
        parent_->x += 1;
        parent_->y -= 2;
        b->update();
        EXPECT_EQ(b->x, x + step);
        EXPECT_EQ(b->y, y - 2 * step);
    }
    EXPECT_EQ(b->get_sort_pos(), (world::point{parent_->x, parent_->y})) << "sorted with its parent";
    // stop_bubble: on_end_bubble at the next update; it stays visible.
    command(b, world::bubble_cmd::stop_bubble, "");
    b->update();
    EXPECT_EQ(codes(), "b:end");
    EXPECT_EQ(b->Hide, 0);
    b->update();
    EXPECT_EQ(codes(), "");
    // The serial wraps from 99 to 0.
    b->serial = 99;
    command(b, world::bubble_cmd::stop_bubble, "");
    EXPECT_EQ(b->serial, 0);
    // The parent deleted: the countdown ends with on_end_bubble.
    command(b, world::bubble_cmd::start_bubble, "");
    b->update();
    parent_->release();
    gamengine::world::release_garbage();
    b->update();
    EXPECT_EQ(codes(), "b:end");
    EXPECT_EQ(b->get_sort_pos(), (world::point{b->x, b->y}));
    // Without a parent it is neither placed nor started.
    command(b, world::bubble_cmd::start_bubble, "");
    EXPECT_EQ(b->active, 0);
    b->release();
    EXPECT_EQ(codes(), "b:release");
}

TEST_F(Bubble, RiseClimbsBySpeedAndZeroTimeJumps) {
    world::wbubble* b = make(with_parent("text='up' lapse=10 Y=0"));
    command(b, world::bubble_cmd::start_bubble, "");
    b->update();
    const int y = b->y;
    const int base = parent_->y - b->box_h - parent_->key_y;
    // Offset raised by 40 over time 10: 4 pixels a frame, then still.
    command(b, world::bubble_cmd::rise, "dy=40 time=10");
    EXPECT_EQ(b->speed, 4);
    std::vector<int> climbed;
    for (int i = 0; i < 12; ++i) {
        b->update();
        climbed.push_back(base - b->y);
    }
    EXPECT_EQ(climbed, (std::vector<int>{4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 40, 40}));
    (void)y;
    // Time 0: no division; the bubble goes to its new height at once.
    const std::string quiet = console_of([&] { command(b, world::bubble_cmd::rise, "dy=10 time=0"); });
    EXPECT_EQ(b->rising_offset, 50);
    EXPECT_EQ(base - b->y, 50);
    EXPECT_EQ(b->speed, 4) << "the speed is left as it was";
    b->update();
    EXPECT_EQ(base - b->y, 50);
    // A negative time is refused with a line naming it.
    const std::string out = console_of([&] { command(b, world::bubble_cmd::rise, "dy=10 time=-2"); });
    EXPECT_NE(out.find("wbubble rise: time -2 is out of range"), std::string::npos) << out;
    EXPECT_EQ(b->target_y, 50);
    // Offsets that would leave the map's range are refused the same way.
    struct Bad {
        std::uint32_t id;
        const char* args;
        const char* line;
    } bad[] = {
        {world::bubble_cmd::rise, "dy=2000000 time=5", "rise: dy 2e+06"},
        {world::bubble_cmd::set_offset, "X=2147483647 Y=0", "set_offset: X 2.14748e+09"},
        {world::bubble_cmd::add_offset, "dx=0 dy=-2147483647", "add_offset: dy -2.14748e+09"},
        {world::bubble_cmd::set_speed, "speed=-1", "set_speed: speed -1"},
        {world::bubble_cmd::set_lapse, "lapse=-4", "set_lapse: lapse -4"},
    };
    for (const Bad& k : bad) {
        SCOPED_TRACE(k.args);
        const std::string line = console_of([&] { command(b, k.id, k.args); });
        EXPECT_NE(line.find(std::string("wbubble ") + k.line + " is out of range"), std::string::npos) << line;
    }
    EXPECT_EQ(b->target_y, 50);
    EXPECT_EQ(b->speed, 4);
    // set_offset places it anew; the results read back as points.
    command(b, world::bubble_cmd::set_offset, "X=3 Y=7");
    b->on_command(int(world::bubble_cmd::get_offset), argument());
    EXPECT_EQ(b->result().as_point(), (var_point{3, 7}));
    command(b, world::bubble_cmd::add_offset, "dx=2 dy=5");
    b->on_command(int(world::bubble_cmd::get_old_offset), argument());
    EXPECT_EQ(b->result().as_point(), (var_point{3, 7}));
    b->on_command(int(world::bubble_cmd::get_offset), argument());
    EXPECT_EQ(b->result().as_point(), (var_point{5, 12}));
    b->on_command(hash_string("get_size"), argument());
    EXPECT_EQ(b->result().as_point(), (var_point{b->w, b->h}));
    b->release();
}

TEST_F(Bubble, CreatedByNameFromPropertyText) {
    struct Case {
        std::string props;
        bool made;
        const char* line;
    } cases[] = {
        {with_parent("text='hello' lapse=3 speed=2 width=120 font=0 color='FF0000'"), true, nullptr},
        {"text='no parent'", true, nullptr},
        {"text='unclosed", false, nullptr},  // malformed text: refused by the factory
        {with_parent("width=-5 text='x'"), false, "init: width -5"},
        {with_parent("lapse=-1"), false, "init: lapse -1"},
        {with_parent("lapse='nan'"), false, "init: lapse nan"},
        {with_parent("lapse=100000"), false, "init: lapse 100000"},
        {with_parent("speed=-2"), false, "init: speed -2"},
        {with_parent("font=-1"), false, "init: font -1"},
        {with_parent("width=5000"), false, "init: width 5000"},
        {with_parent("speed=70000"), false, "init: speed 70000"},
        {with_parent("Y=2000000"), false, "init: Y 2e+06"},
        {with_parent("X=-2000000"), false, "init: X -2e+06"},
    };
    const int live = world::bubble_counts().live;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.props);
        std::string got;
        const std::string out = console_of([&] {
            got = eval("pyworld.create_stuff('wbubble', " + quoted(c.props) + ", B('c'))");
        });
        EXPECT_EQ(got != "None", c.made) << got;
        if (c.line) {
            EXPECT_NE(out.find(std::string("wbubble ") + c.line + " is out of range"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(world::bubble_counts().live, live + 2) << "refused ones are not kept";
    EXPECT_EQ(codes(), "") << "a refused bubble's script object hears nothing";
    // The other two types by name; the class name is no type name.
    EXPECT_NE(eval("pyworld.create_stuff('uitransform', '', None)"), "None");
    std::string none;
    console_of([&] { none = eval("pyworld.create_stuff('ui_transform', '', None)"); });
    EXPECT_EQ(none, "None");
    // Commands from the scripts reach the bubble through the queue.
    world::wbubble* b = script_bubble(with_parent("text='a' width=300"), "q");
    ASSERT_TRUE(run("pyworld.create_command(" + std::to_string(b->id()) + ", 'set_text', \"text='a longer text'\", 0)"));
    const int before = b->w;
    gamengine::world::execute_stuff_command();
    EXPECT_GT(b->w, before);
    EXPECT_EQ(eval("pyworld.get_attr(" + std::to_string(b->id()) + ", 'get_size', '')"),
              "(" + std::to_string(b->w) + ", " + std::to_string(b->h) + ")");
}

}  // namespace
