// The factory's world object types on the registry and the software canvas:
// store signs over their figure, ghost trails, world labels, particle
// effects through a recording renderer, and animations with their frames,
// alpha, shifted palettes and furniture footprints; with the instance counts
// after creating and releasing each.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gfx/fontres.h"
#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxfont.h"
#include "engine/gfx/gxglcanvas.h"
#include "engine/sprite/furniture.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/wpalproject.h"
#include "game/gui/label.h"
#include "game/map/gamemap.h"
#include "game/misc/argument.h"
#include "game/misc/frame_rates.h"
#include "game/world/stuff_counts.h"
#include "game/world/stuff_factory.h"
#include "game/world/wanimate.h"
#include "game/world/wcreature.h"
#include "game/world/wparticle.h"
#include "game/world/wstore.h"
#include "game/world/world_view.h"
#include "tests/game/world/figure_fixture.h"
#include "tests/sprite/sprite_stand_ins.h"
#include "tests/support/dejavu.h"

namespace {

using namespace game::world;
using figure_test::gz_file;
using figure_test::gz_spec;
using figure_test::open_canvas;
using figure_test::palette_colour;
using sprite_test::Events;
using sprite_test::Files;
namespace gw = gamengine::world;

using vell_test::dejavu_reader;
using vell_test::kDejaVu;

// A w x h single-frame picture of one palette index with key (kx, ky).
std::vector<std::uint8_t> solid(int w, int h, int index, int kx = 0, int ky = 0) {
    return figure_test::one_frame_gz(w, h, kx, ky, [index](int, int) { return index; });
}

// Records the particle calls and answers "finished" for the ids in `ended`.
struct particle_recorder : gfx::RendererCalls {
    // The font and mesh calls answer 0 and leave no trace, so `calls` holds nothing but particle
    // traffic and can be compared as a whole.
    int gl_regist_font(int, int, int, int) override { return 0; }
    int gl_mesh_creategrid(int, int, int, int, bool) override { return 0; }
    int gl_mesh_setaction(int, const char*, int) override { return 0; }
    int gl_mesh_isend(int) override { return 0; }
    int gl_mesh_delete(int) override { return 0; }
    // Writes the arguments as one line in their order, so "create 30 3 300 200 snow" reads as
    // total, size, width, height and preset, and hands out a new id for the system.
    int gl_particle_create(int total, int size, int w, int h, const char* preset) override {
        calls.push_back("create " + std::to_string(total) + " " + std::to_string(size) + " " + std::to_string(w) +
                        " " + std::to_string(h) + " " + preset);
        return ++last_id;
    }
    // The question is answered from `ended` and not recorded, so a draw that asks whether its
    // system has finished does not disturb an exact comparison of `calls`.
    int gl_particle_isend(int id) override { return ended.count(id) ? 1 : 0; }
    int gl_particle_delete(int id) override {
        calls.push_back("delete " + std::to_string(id));
        return 0;
    }
    // Joins texture, frame, the target rectangle and the system id into one line. The rectangle is
    // the one the canvas passes on replay, so the view origin is already taken off.
    int gl_render_particle(const char* texture, int frame, const objStruct* dst, int id) override {
        calls.push_back(std::string("render ") + texture + " " + std::to_string(frame) + " " +
                        std::to_string(dst->x) + " " + std::to_string(dst->y) + " " + std::to_string(dst->w) + " " +
                        std::to_string(dst->h) + " " + std::to_string(id));
        return 0;
    }
    std::vector<std::string> calls;
    std::set<int> ended;
    // Raised before it is returned: the first system gets 41, and after any create this is still
    // the id of the newest system, which a test can read back.
    int last_id = 40;
};

class StuffTypes : public ::testing::Test {
protected:
    void SetUp() override {
        // The three rates are globals, so their values are kept here and put back in TearDown;
        // otherwise the fixed rates set below would leak into other tests.
        saved_fps_[0] = org_fps, saved_fps_[1] = cur_fps, saved_fps_[2] = render_fps;
        org_fps = 30, cur_fps = 30, render_fps = 60;
        sprite::set_frame_rate_scale(1.0f);
        // The group has to exist before the first frame(), which goes through g_Group without a
        // check.
        gw::create_group();
        Files::all()["gui/sign.zgp"] = solid(64, 32, 5);
        Files::all()["gui/dot.zgp"] = solid(4, 4, 9, 2, 2);
        // One spec is reused for the three animation files and keeps its fields between them, so
        // each line changes what differs from the file before.
        gz_spec s;
        s.dirs = 2, s.frames = 8;
        Files::all()["ani/eight.zgp"] = gz_file(s);
        s.dirs = 1, s.frames = 1;
        Files::all()["ani/one.zgp"] = gz_file(s);
        s.dirs = 2, s.frames = 4, s.banks = 3;
        Files::all()["ani/four.zgp"] = gz_file(s);
        // Back to the defaults, as the two directions and three banks of four.zgp would otherwise
        // carry over into the creature's shape.
        s = gz_spec{};
        s.frames = 2;
        Files::all()["shape/char/0012/stand.zgp"] = gz_file(s);
    }
    void TearDown() override {
        // First the pending commands and releases run out, then whatever still lives is released,
        // and one more frame collects it before the group is deleted. The recorder of a particle
        // test is a local of the test body and is gone by now, so such a test must have its
        // particle objects collected before it returns.
        for (int i = 0; i < 2; ++i) frame();
        gw::g_Group->for_each([](gw::stuff* o) { o->release(); });
        frame();
        gw::delete_group();
        // The caches are cleared once the objects that draw from them are gone, so sprites loaded
        // under these file names do not stay for the next test.
        sprite::sprite_cache().Clear();
        sprite::graph_cache().Clear();
        set_world_view_hooks({});
        gfx::set_renderer_calls(nullptr);
        org_fps = saved_fps_[0], cur_fps = saved_fps_[1], render_fps = saved_fps_[2];
    }
    // The cast gives null both when the creation failed and when the object is of another class,
    // so one ASSERT_NE on the result covers both cases.
    template <class T = stuffobject>
    T* make(const char* type, const std::string& args) {
        return dynamic_cast<T*>(create_stuff_by_type(argument(args), type));
    }
    // Runs one turn of the group: queued commands, then deferred releases, then the deletion of
    // released objects. With this order an object whose release was deferred is gone after a
    // single call. The live counts are compared after it, not straight after release().
    static void frame() {
        gw::g_Group->execute_stuff_command();
        gw::g_Group->release_deferred();
        gw::g_Group->release_garbage();
    }
    // Calls on_command directly instead of queueing it with the group, so the effect and the
    // result can be checked without a frame(). The argument text has the same form as the one used
    // for creation.
    static var ask(stuffobject* o, std::uint32_t id, const std::string& args = "") {
        o->on_command(int(id), argument(args));
        return o->result();
    }
    sprite_test::Environment env_{false};
    int saved_fps_[3] = {};
};

// ---- the factory and the counts ------------------------------------------------

TEST_F(StuffTypes, EveryTypeNameMakesItsClassAndCountsGoUpAndBackDown) {
    struct Case {
        const char* type;
        std::string args;
        int creatures;  // creature pair change while it lives
    } cases[] = {
        {"wimage", "filename='gui/dot.zgp'", 0},
        {"wcreature", "shape=12", 1},
        {"wanimate", "filename='ani/eight.zgp'", 0},
        {"wlabel", "text='hi' font=0", 0},
        {"wgswitch", "type=0", 0},
        {"wstore", "fn='sign.zgp' path='gui' text='shop'", 0},
        {"wparticle", "num=5 type='rain' w=10 h=10", 0},
        {"wghost", "parent=@", 0},  // the parent id is filled in below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::string args = c.args;
        stuffobject* holder = nullptr;
        // The ghost needs a living creature as parent, so one is made first and its automatic id
        // takes the place of the '@' in a copy of the arguments.
        if (args.find('@') != std::string::npos) {
            holder = make("wcreature", "shape=12");
            ASSERT_NE(holder, nullptr);
            args.replace(args.find('@'), 1, std::to_string(holder->id()));
        }
        // Taken after the holder was made, so the holder is part of the baseline and the
        // differences right after the creation belong to the tested object alone.
        const instance_pair stuff0 = stuff_counts(), creature0 = creature_counts();
        stuffobject* o = make(c.type, args);
        ASSERT_NE(o, nullptr);
        EXPECT_GT(o->id(), 0) << "no ID: an automatic id";
        EXPECT_EQ(stuff_counts().live, stuff0.live + 2) << "root and scriptable levels";
        EXPECT_EQ(creature_counts().live, creature0.live + c.creatures);
        o->release();
        if (holder) holder->release();
        frame();
        // For the ghost the baseline L holds the holder's 2: the ghost raises it to L + 2, and
        // releasing both leaves L - 2. Without a holder the count returns to L. The created count
        // does not fall on release, so it stays 2 higher.
        EXPECT_EQ(stuff_counts().live, stuff0.live - (holder ? 2 : 0));
        EXPECT_EQ(stuff_counts().created, stuff0.created + 2);
        EXPECT_EQ(creature_counts().live, creature0.live - (holder ? 1 : 0));
    }
    // The render log's text has the counts in their order.
    char expect[160];
    // The third stuff number is a fixed 0 in the expected text; the other numbers are live and
    // created pairs, read at this moment rather than written as constants because earlier tests
    // have raised the created counts.
    std::snprintf(expect, sizeof expect, "stuff %d %d 0 createure %d %d walker %d %d warrior %d %d",
                  stuff_counts().live, stuff_counts().created, creature_counts().live, creature_counts().created,
                  walker_counts().live, walker_counts().created, warrior_counts().live, warrior_counts().created);
    EXPECT_EQ(stuff_count_text(), expect);
}

TEST_F(StuffTypes, NamesMatchExactlyAndAFailedInitCountsBackDown) {
    // Near misses of real names: other capitals, a trailing blank, one letter more. They show that
    // a name is neither trimmed nor case-folded nor matched by its beginning.
    for (const char* type : {"ui_transform", "WImage", "wimage ", "", "wlabels"})
        EXPECT_EQ(create_stuff_by_type(argument("X=1"), type), nullptr) << type;
    // A ghost without parent fails its init: deleted, the live count back,
    // created raised.
    const instance_pair before = stuff_counts();
    // The count below rises by 2 although null comes back, because both counted levels of the
    // object were constructed before its init refused.
    EXPECT_EQ(make("wghost", "X=1"), nullptr);
    EXPECT_EQ(stuff_counts().live, before.live);
    EXPECT_EQ(stuff_counts().created, before.created + 2);
    // A given id is taken; the switch stands in front.
    stuffobject* s = make("wgswitch", "ID=77 type=0");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id(), 77);
    EXPECT_EQ(s->depth, k_depth_front);
    // A registration by name replaces the table's creator; the table puts it back.
    register_stuff_type("wlabel", []() -> gw::stuff* { return new wstore; });
    // The cast to wstore succeeds only if the replaced creator ran, so the check proves the class
    // and not merely that something was made.
    EXPECT_NE(make<wstore>("wlabel", "fn='sign.zgp' path='gui'"), nullptr);
    // This call also cleans up for later tests: neither SetUp nor TearDown registers the types
    // again, so nothing in the fixture would undo the swap.
    register_stuff_types();
    EXPECT_NE(make<wlabel>("wlabel", "text='a'"), nullptr);
}

TEST_F(StuffTypes, PropertyTextsAreCheckedNamingTheProperty) {
    struct Case {
        const char* text;
        const char* bad;  // "" when the text reads whole
    } cases[] = {
        {"", ""},
        {"X=1 Y=-2 text='a b=c' w=1.5", ""},
        {"  X = 3\tY=4 ", ""},
        {"X=1 Y", "Y"},
        {"X=1 text='open", "text"},
        {"X=5px Y=1", "X"},
        {"=5", "="},
        {"X=abc", ""},  // a bare word ends the text (named below)
        {"X=", "X"},
        {"shadow=1 font=", "font"},
    };
    for (const Case& c : cases) EXPECT_EQ(malformed_property(c.text), c.bad) << c.text;
    // The bare word FFEE00 is no number and no quoted text, so reading stops there without an
    // error: the answer is "", the property where it stopped lands in `stopped`, and height=3
    // after it is not reached.
    std::string stopped;
    EXPECT_EQ(malformed_property("name='chat' width=200 color=FFEE00 height=3", &stopped), "");
    EXPECT_EQ(stopped, "color");
    // `stopped` still holds "color" from the call before, so the empty string expected next shows
    // that a text read to its end clears the output.
    EXPECT_EQ(malformed_property("X=1", &stopped), "");
    EXPECT_EQ(stopped, "");
    // Out of range: negative counts and sizes of a particle effect.
    gfx::set_renderer_calls(nullptr);
    struct Range {
        const char* text;
        const char* bad;
    } ranges[] = {
        {"num=-1 size=2 w=10 h=10 type='rain'", "num"},
        {"num=5 size=-1 w=10 h=10 type='rain'", "size"},
        {"num=5 size=2 w=-1 h=10 type='rain'", "w"},
        {"num=5 size=2 w=10 h=-1 type='rain'", "h"},
        {"num=5 w=10 h=10 frame=-1", "frame"},
    };
    for (const Range& r : ranges) {
        const std::string text = r.text;
        const char* bad = r.bad;
        // A refused range is different from a failed init: the values are checked before
        // construction, so even the created count must stay as it was, while the ghost without a
        // parent raised it.
        const instance_pair before = stuff_counts();
        // The capture is closed before the first check on the text, as a failure message printed
        // while it runs would end up in the captured string.
        testing::internal::CaptureStdout();
        EXPECT_EQ(create_stuff_by_type(argument(text), "wparticle"), nullptr) << text;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("property ") + bad + " out of range (-1)"), std::string::npos) << out;
        EXPECT_EQ(stuff_counts().created, before.created) << "nothing constructed";
    }
    // An unknown name is ignored and reported once for the type.
    testing::internal::CaptureStdout();
    EXPECT_NE(make("wlabel", "text='a' colour=5"), nullptr);
    EXPECT_NE(make("wlabel", "text='b' colour=6"), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "create_stuff wlabel: property colour is not read, ignored";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    // Both creations ran within the same capture, so a second search that starts one character
    // past the first hit would find the line again if the second label had reported it too.
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << "once: " << out;
}

// ---- store ------------------------------------------------------------------------

TEST_F(StuffTypes, StoreSitsOverItsParentAndFollowsItWhileStarted) {
    // The plain object is given no picture here, so its key height is set by hand on the next
    // line; the store needs it to find the top of its parent.
    stuffobject* parent = make("stuffobject", "ID=3 X=500 Y=400");
    parent->key_y = 90;
    wstore* st = make<wstore>("wstore", "fn='sign.zgp' path='gui' parent=3 X=10 Y=20 Dx=4 Dy=6 text='x'");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->w, 64);
    EXPECT_EQ(st->h, 32);
    // The sign is centred over the parent and moved by its own offset: x = 500 - 64/2 - 10 = 458,
    // and y = 400 - 90 - 32 - 20 = 258, with 90 as the parent's key_y and 32 as the sign's height.
    // Dx and Dy do not enter.
    EXPECT_EQ((point{st->x, st->y}), (point{458, 258}));
    EXPECT_EQ(ask(st, cmd::get_size).as_point(), (point{64, 32}));
    // Not started: the parent moves alone.
    parent->set_pos(510, 400);
    frame();
    EXPECT_EQ(st->x, 458);
    // Starting places the sign anew from where the parent is now, so the 10 pixels it missed while
    // it was not started are caught up: 510 - 32 - 10 = 468.
    ask(st, store_cmd::start_store);
    EXPECT_EQ(st->start_counter, 1);
    EXPECT_EQ((point{st->x, st->y}), (point{468, 258}));
    // The parent goes from (510, 400) to (530, 390), a step of (20, -10), and the sign takes the
    // same step in the next frame: (468, 258) becomes (488, 248).
    parent->set_pos(530, 390);
    frame();
    EXPECT_EQ((point{st->x, st->y}), (point{488, 248})) << "moved by the parent's step";
    ask(st, store_cmd::stop_store);
    parent->set_pos(600, 300);
    frame();
    EXPECT_EQ((point{st->x, st->y}), (point{488, 248})) << "stopped";
    // Without a parent it keeps the position its arguments gave.
    wstore* alone = make<wstore>("wstore", "fn='sign.zgp' path='gui' X=10 Y=20");
    EXPECT_EQ((point{alone->x, alone->y}), (point{10, 20}));
    // With no parent to follow, starting leaves the counter at 0, so the hundred stops below begin
    // their round from 0.
    ask(alone, store_cmd::start_store);
    EXPECT_EQ(alone->start_counter, 0);
    // The counter wraps to 0 after 99: 100 stops bring it round.
    for (int i = 0; i < 100; ++i) ask(alone, store_cmd::stop_store_2);
    EXPECT_EQ(alone->start_counter, 0);

    // Drawn at its map position minus the view origin; the hit test is the picture's.
    world_view_hooks h;
    // The sign now stands at (488, 248) on the map. Less the origin (400, 200) its corner lands at
    // (88, 48), and 64 x 32 pixels cover x 88 to 151 and y 48 to 79; the pixels tested are both
    // corners and one neighbour outside each.
    h.view_origin = [] { return point{400, 200}; };
    set_world_view_hooks(h);
    open_canvas c(200, 120);
    st->draw(&c.canvas);
    c.render();
    EXPECT_EQ(c.at(88, 48), palette_colour(5));
    EXPECT_EQ(c.at(151, 79), palette_colour(5));
    EXPECT_EQ(c.at(87, 48), 0);
    EXPECT_EQ(c.at(152, 80), 0);
    // The point is in canvas coordinates, like the pixels above: 90 lies within 88 to 151, while
    // 80 is left of the sign.
    EXPECT_TRUE(st->hit_image({90, 50}));
    EXPECT_FALSE(st->hit_image({80, 50}));
}

// ---- ghost --------------------------------------------------------------------------

TEST_F(StuffTypes, GhostTakesACopyEverySecondUpdateAndDrawsOnlyWhilePlaying) {
    wcreature* hero = make<wcreature>("wcreature", "ID=4 shape=12 X=0 Y=20");
    ASSERT_NE(hero, nullptr);
    wghost* g = make<wghost>("wghost", "parent=4");
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(g->hit_test({0, 20}, 1));
    open_canvas idle(64, 64);
    g->draw(&idle.canvas);
    EXPECT_TRUE(idle.canvas.commands().empty()) << "not playing: nothing";
    // Each canvas in these tests ends with a render or, as here, with its frame dropped because
    // the check was about the queued commands and not about pixels.
    idle.canvas.DropFrame();

    // The hero is a creature too and is already in this number, so the copies are counted on top
    // of it.
    const int creatures = creature_counts().live;
    ask(g, store_cmd::play);
    EXPECT_EQ(creature_counts().live, creatures + 5) << "five copies";
    for (wcreature* c : g->copies()) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->x, 0);
        EXPECT_EQ(c->covers_off, 1);
    }
    // The ghost is updated directly, without frame(). Copies are taken at t = 2, 4, 6, 8, 10 and
    // 12 into five places with the newest last, so the one from t = 2 has dropped out at the end
    // and 4 to 12 remain.
    for (int t = 1; t <= 12; ++t) {
        hero->set_pos(t, 20);
        g->update();
        if (t == 1) {
            EXPECT_EQ(g->copies()[4]->x, 0) << "nothing on the first update";
        }
        if (t == 2) {
            EXPECT_EQ(g->copies()[4]->x, 2);
        }
    }
    std::vector<int> xs;
    for (wcreature* c : g->copies()) xs.push_back(c->x);
    EXPECT_EQ(xs, (std::vector<int>{4, 6, 8, 10, 12})) << "oldest first, two updates apart";
    // Six copies were taken since play, yet five creatures are alive: the trail keeps its length
    // however long it runs.
    EXPECT_EQ(creature_counts().live, creatures + 5);

    // The trail: every copy at its position, the newest on top.
    {
        open_canvas c(64, 64);
        g->draw(&c.canvas);
        EXPECT_EQ(c.canvas.commands().size(), 5u);
        c.render();
        // The frame is 8 wide with its key at 4, so a copy at x covers x - 4 to x + 3. The oldest
        // at 4 begins at 0, the newest at 12 ends at 15, and 16 is already empty.
        EXPECT_EQ(c.at(4 - 4, 20), palette_colour(1)) << "oldest copy's left edge";
        EXPECT_EQ(c.at(12 + 3, 20), palette_colour(1)) << "newest copy's right edge";
        EXPECT_EQ(c.at(12 + 4, 20), 0);
    }
    // stop hides at once; play again copies the parent as it is now.
    ask(g, store_cmd::stop_2);
    open_canvas stopped(64, 64);
    g->draw(&stopped.canvas);
    EXPECT_TRUE(stopped.canvas.commands().empty());
    stopped.canvas.DropFrame();
    hero->set_pos(30, 20);
    ask(g, store_cmd::play_2);
    // All five start again at 30; none of the positions of the earlier trail survives a new play.
    for (wcreature* c : g->copies()) EXPECT_EQ(c->x, 30);
    // A dead parent ends the play.
    hero->release();
    // The hero has to be really gone before the update, so the frame collects it first; the ghost
    // then finds no parent and stops by itself.
    frame();
    g->update();
    EXPECT_EQ(g->playing, 0);
    g->release();
    frame();
    // Of the creatures counted before the play only the hero is missing, hence one less; the five
    // copies were on top of that number and must have left with their owner.
    EXPECT_EQ(creature_counts().live, creatures - 1) << "the copies went with the ghost";
}

TEST_F(StuffTypes, GhostOfANonCreatureReportsAndCopiesNothing) {
    make("stuffobject", "ID=9");
    wghost* g = make<wghost>("wghost", "parent=9");
    ASSERT_NE(g, nullptr);
    // Emptied so that an assert found below can only come from play. The ghost itself was created
    // without trouble, because its parent exists and is merely of the wrong class.
    Events::list().clear();
    ask(g, store_cmd::play);
    EXPECT_EQ(g->playing, 0);
    for (wcreature* c : g->copies()) EXPECT_EQ(c, nullptr);
    bool reported = false;
    for (const auto& e : Events::list()) reported |= e.rfind("assert:p|", 0) == 0;
    EXPECT_TRUE(reported);
    // A creature whose copies carry no action is skipped when drawn.
    wcreature* bare = make<wcreature>("wcreature", "ID=10 shape=12");
    // Removed before play, as the copies take over the state the parent has at that moment. The
    // copies are still made and the ghost counts as playing; the skipping happens in draw.
    bare->action.reset();
    wghost* g2 = make<wghost>("wghost", "parent=10");
    ask(g2, store_cmd::play);
    EXPECT_EQ(g2->playing, 1);
    open_canvas c(32, 32);
    g2->draw(&c.canvas);
    EXPECT_TRUE(c.canvas.commands().empty());
    c.canvas.DropFrame();
}

// ---- label --------------------------------------------------------------------------

class StuffLabels : public StuffTypes {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        // The group and the files come first, then the fonts. Fonts left from before are released
        // and the reader is set ahead of init_font, so that the fonts are loaded through it.
        StuffTypes::SetUp();
        gfx::release_fonts();
        gfx::set_font_file_reader(dejavu_reader);
        gfx::init_font();
    }
    void TearDown() override {
        // The objects go first and the fonts after them, so no label outlives the fonts it draws
        // with.
        StuffTypes::TearDown();
        gfx::release_fonts();
        gfx::set_font_file_reader(nullptr);
    }
    // Bounding box of the pixels of colour c: x0, y0, x1, y1.
    static std::vector<int> box_of(const open_canvas& cv, int w, int h, std::uint16_t c) {
        // The start values lie outside any canvas used here. If the colour does not occur they
        // stay, giving x1 = -1 below x0, which is how the caller notices that nothing was drawn.
        // The bounds found are inclusive.
        int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (cv.at(x, y) == c) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        return {x0, y0, x1, y1};
    }
};

TEST_F(StuffLabels, ShadowLabelDrawsOnePixelRightAndDownUnderTheText) {
    // The plain label gets the parent's place plus its own offset, (40 + 5, 30 + 6) = (45, 36),
    // which is exactly where the shaded one stands without a parent. The two pictures can
    // therefore be compared pixel by pixel.
    make("stuffobject", "ID=2 X=40 Y=30");
    wlabel* plain = make<wlabel>("wlabel", "text='Wg' color=16777215 parent=2 X=5 Y=6");
    wlabel* shaded = make<wlabel>("wlabel", "text='Wg' color=16777215 shadow=1 X=45 Y=36");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(shaded, nullptr);
    ASSERT_NE(shaded->shadow_widget, nullptr);
    EXPECT_EQ(plain->shadow_widget, nullptr);
    plain->label_widget->_edge_color = 0, shaded->label_widget->_edge_color = 0;
    shaded->shadow_widget->_edge_color = 0;
    EXPECT_EQ(plain->get_attr(1).as_int(), 1);
    // get_size answers the text's size, not the (absent) image's.
    const point size = ask(plain, store_cmd::set_text, "text='Wg'").type == var::type_none
                           ? plain->get_text_size()
                           : point{};
    // `size` is the empty point if set_text answered with a value, so the check for a positive
    // width just below also proves that set_text has no result.
    EXPECT_EQ(ask(plain, cmd::get_size).as_point(), size);
    EXPECT_GT(size.x, 0);
    EXPECT_EQ(plain->w, 0);

    // On grey, so that the black shadow shows.
    const auto draw = [](wlabel* l) {
        // The grey is written straight into the canvas rows before anything is drawn. Drawing then
        // only queues the label, and render puts it over the grey.
        auto c = std::make_unique<open_canvas>(120, 80);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x) c->canvas.Row(y)[x] = 0x8410;
        l->draw(&c->canvas);
        c->render();
        return c;
    };
    const auto a = draw(plain), b = draw(shaded);
    // The label colour 16777215 is 0xFFFFFF, which becomes 0xFFFF in the canvas's 16-bit format.
    // Pixels of the letters' soft edges have other values and are not counted.
    const std::vector<int> text = box_of(*a, 120, 80, 0xFFFF);
    ASSERT_GE(text[2], text[0]) << "white text drawn";
    EXPECT_EQ(box_of(*b, 120, 80, 0xFFFF), text) << "parent + own offset = the same place";
    // The shadow is black under white: every white pixel of the plain label
    // stays white, and some pixel right-below a white one now is the shadow's.
    int covered = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            if (a->at(x, y) == 0xFFFF) {
                EXPECT_EQ(b->at(x, y), 0xFFFF) << x << "," << y;
            }
        }
    // The loops end one row and one column early because each step reads the pixel at x + 1, y +
    // 1. It counts where that neighbour is not white in the plain picture and differs in the
    // shaded one; a single such pixel is enough, as much of the shadow lies hidden under the
    // letters.
    for (int y = 0; y + 1 < 80; ++y)
        for (int x = 0; x + 1 < 120; ++x)
            covered += a->at(x, y) == 0xFFFF && a->at(x + 1, y + 1) != 0xFFFF && b->at(x + 1, y + 1) != a->at(x + 1, y + 1);
    EXPECT_GT(covered, 0) << "the shadow shows right and below";
    // set_color and set_text reach the label.
    ask(plain, store_cmd::set_color, "color=16711680");
    EXPECT_EQ(plain->label_widget->_color, 0xF800);
    // The shadow is a widget of its own with its own text, so a new text has to reach both;
    // otherwise the old word would stay visible beneath the new one.
    ask(shaded, store_cmd::set_text_2, "text='longer text'");
    EXPECT_EQ(shaded->shadow_widget->_text, "longer text");
    EXPECT_GT(shaded->get_text_size().x, size.x);
}

// ---- particles ------------------------------------------------------------------------

TEST_F(StuffTypes, ParticleEffectLivesUntilItsSystemEnds) {
    particle_recorder gl;
    // Set before the object is made, because the particle system is created together with it.
    gfx::set_renderer_calls(&gl);
    wparticle* p = make<wparticle>("wparticle",
                                   "num=30 size=3 type='snow' frame=2 filename='fx/snow.png' w=300 h=200 fullscreen=1 "
                                   "X=10 Y=20");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gl.calls, (std::vector<std::string>{"create 30 3 300 200 snow"}));
    // fullscreen=1 changes the drawn size only: the system itself was still created with the 300 x
    // 200 from the arguments.
    EXPECT_EQ(p->drawable.GetW(), k_fullscreen_size);
    EXPECT_EQ(p->drawable.GetH(), k_fullscreen_size);
    EXPECT_EQ(p->drawable.GetDataSize(), 20);
    EXPECT_EQ(p->drawable.serial, 2);
    EXPECT_STREQ(p->drawable.name_tag, "fx/snow.png");
    const int id = p->drawable.rec.particle_id;

    // Software canvas: queued, nothing on screen.
    world_view_hooks h;
    h.view_origin = [] { return point{4, 5}; };
    set_world_view_hooks(h);
    {
        open_canvas c(64, 64);
        p->draw(&c.canvas);
        EXPECT_EQ(c.canvas.commands().size(), 1u);
        c.render();
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(c.at(x, y), 0) << x << "," << y;
    }
    // OpenGL canvas: replayed as a particle item at the position minus the origin.
    {
        gfx::WGLCanvas c(64, 64);
        c.BeginRender();
        p->draw(&c);
        // Cleared between queueing and replay, so the list shows what Render alone causes: one
        // call at (10 - 4, 20 - 5) = (6, 15), with frame 2 and the fullscreen size.
        gl.calls.clear();
        c.Render();
        EXPECT_EQ(gl.calls, (std::vector<std::string>{"render fx/snow.png 2 6 15 999999 999999 " +
                                                      std::to_string(id)}));
    }
    // Ended: not drawn, released after the frame, the system deleted with the object.
    gl.ended.insert(id);
    open_canvas c(64, 64);
    p->draw(&c.canvas);
    EXPECT_TRUE(c.canvas.commands().empty());
    c.canvas.DropFrame();
    EXPECT_FALSE(p->released());
    gl.calls.clear();
    frame();
    EXPECT_EQ(gl.calls, (std::vector<std::string>{"delete " + std::to_string(id)}));
    // Released by hand before its end: the same deletion.
    wparticle* q = make<wparticle>("wparticle", "num=1 type='Rain' w=5 h=6");
    EXPECT_EQ(q->drawable.GetW(), 5);
    q->release();
    gl.calls.clear();
    frame();
    // The object was the last to create a system, so last_id is its id. One deletion and no more
    // is expected, whichever way the object ended.
    EXPECT_EQ(gl.calls, (std::vector<std::string>{"delete " + std::to_string(gl.last_id)}));
}

// ---- animations --------------------------------------------------------------------------

TEST_F(StuffTypes, AnimationFramesDirectionsAndAlpha) {
    wanimate* a = make<wanimate>("wanimate", "filename='ani/eight.zgp'");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->w, 8);
    EXPECT_EQ(a->key_x, 4);
    EXPECT_EQ(ask(a, animate_cmd::get_amount_frame).as_int(), 8);
    EXPECT_EQ(ask(a, animate_cmd::get_direction).as_int(), 2);
    // Frame numbers are held within 0 to count - 1: with 8 frames 99 becomes 7 and -3 becomes 0.
    // Setting a frame also restarts its time, so elapsed is 0.
    ask(a, animate_cmd::set_frame, "frame=99");
    EXPECT_EQ(a->pair.current, 7);
    EXPECT_EQ(a->pair.elapsed, 0.0f);
    ask(a, animate_cmd::set_frame_2, "frame=-3");
    EXPECT_EQ(a->pair.current, 0);
    // This is not a clamp, or -1 would give 0: the values other than 0 tried here all select
    // direction 1.
    struct Dir {
        int value, expect;
    } dirs[] = {{1, 1}, {2, 1}, {-1, 1}, {0, 0}};
    for (const Dir& d : dirs) {
        ask(a, animate_cmd::set_direction, "direction=" + std::to_string(d.value));
        EXPECT_EQ(a->direction, d.expect) << d.value;
    }
    ask(a, animate_cmd::set_direction, "direction=1");
    EXPECT_EQ(ask(a, animate_cmd::get_direction_2).as_int(), 2) << "the count, not the current one";
    // Alpha is held within 0 to 255, and the palette's alpha has to follow it, whether or not a
    // shifted palette is in use.
    for (auto [in, out] : {std::pair{-5, 0}, {300, 255}, {128, 128}}) {
        ask(a, animate_cmd::set_alpha, "alpha=" + std::to_string(in));
        EXPECT_EQ(a->alpha, out);
        EXPECT_EQ(a->palette_alpha, out);
    }
    // Frame (direction 1, frame 3) has index 1 + 8 + 3; drawn half-transparent
    // it blends with the background.
    ask(a, animate_cmd::set_frame, "frame=3");
    // With the key at 4 the 8 x 8 frame covers 16 to 23 in both directions, so (24, 24) is just
    // outside.
    a->set_pos(20, 20);
    {
        ask(a, animate_cmd::set_alpha, "alpha=255");
        open_canvas c(40, 40);
        a->draw(&c.canvas);
        c.render();
        EXPECT_EQ(c.at(16, 16), palette_colour(12));
        EXPECT_EQ(c.at(23, 23), palette_colour(12));
        EXPECT_EQ(c.at(24, 24), 0);
    }
    {
        ask(a, animate_cmd::set_alpha, "alpha=128");
        open_canvas c(40, 40);
        a->draw(&c.canvas);
        c.render();
        // Neither the full colour nor the empty background's 0: a value different from both can
        // only come from mixing the two.
        EXPECT_NE(c.at(16, 16), palette_colour(12));
        EXPECT_NE(c.at(16, 16), 0);
    }
    // The hit test looks at direction 0's frame whatever the direction.
    EXPECT_TRUE(a->hit_test({16, 16}, 0));
    EXPECT_FALSE(a->hit_test({25, 16}, 0));
    // Without a pack nothing changes and the answers are 0.
    testing::internal::CaptureStdout();
    // A file that cannot be loaded does not fail the creation: the object exists without a pack
    // and the error goes to the standard output. A missing filename is reported as an assert event
    // instead.
    wanimate* none = make<wanimate>("wanimate", "filename='ani/missing.zgp'");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(none, nullptr);
    EXPECT_NE(out.find("wanimate::set_image error! ani/missing.zgp"), std::string::npos) << out;
    Events::list().clear();
    wanimate* nameless = make<wanimate>("wanimate", "X=1");
    ASSERT_NE(nameless, nullptr);
    bool asserted = false;
    for (const auto& e : Events::list()) asserted |= e.rfind("assert:file|", 0) == 0;
    EXPECT_TRUE(asserted);
    // Both kinds of animation without a pack go through the same commands, and each command has to
    // leave the state as it was after creation.
    for (wanimate* n : {none, nameless}) {
        EXPECT_EQ(ask(n, animate_cmd::get_amount_frame).as_int(), 0);
        EXPECT_EQ(ask(n, animate_cmd::get_direction).as_int(), 0);
        ask(n, animate_cmd::set_frame, "frame=3");
        ask(n, animate_cmd::play_animate, "play_once=2");
        ask(n, animate_cmd::set_pal, "color=11822101");
        ask(n, animate_cmd::add_furniture, "type=1");
        EXPECT_EQ(n->pair.current, 0);
        EXPECT_EQ(n->play_once_on, 0);
        EXPECT_EQ(n->palette, nullptr);
        EXPECT_FALSE(n->hit_test({0, 0}, 1));
        open_canvas c(8, 8);
        n->draw(&c.canvas);
        EXPECT_TRUE(c.canvas.commands().empty());
        c.canvas.DropFrame();
    }
}

TEST_F(StuffTypes, AnimationPlayOnceModes) {
    // Mode 0 goes on without an end, mode 1 releases the object when the last frame is done, and
    // mode 2 stops there and keeps it. Four frames end on the fourth update, a single frame on the
    // first.
    struct Case {
        const char* file;
        int mode;
        int pause;
        int updates_to_end;  // -1: never within 20
        bool releases;
    } cases[] = {
        {"ani/four.zgp", 0, 0, -1, false},
        {"ani/four.zgp", 1, 0, 4, true},
        {"ani/four.zgp", 2, 0, 4, false},
        {"ani/one.zgp", 2, 0, 1, false},
        {"ani/one.zgp", 1, 0, 1, true},
        {"ani/four.zgp", 2, 1, 1, false},  // paused at frame 0: ends at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(c.mode) + " pause " + std::to_string(c.pause));
        wanimate* a = make<wanimate>("wanimate", std::string("filename='") + c.file + "'");
        ASSERT_NE(a, nullptr);
        // Given before play, so that the pause already holds for the first update; in mode 2 the
        // standing frame then counts as the end.
        ask(a, animate_cmd::pause_animate, "pause=" + std::to_string(c.pause));
        ask(a, animate_cmd::play_animate_2, "play_once=" + std::to_string(c.mode));
        ASSERT_EQ(a->play_once_on, 1);
        int ended = -1;
        // Stops at the first update after which play_once_on has dropped; `ended` stays -1 if that
        // does not happen within 20 updates.
        for (int t = 1; t <= 20 && ended < 0; ++t) {
            a->update();
            if (!a->play_once_on) ended = t;
        }
        EXPECT_EQ(ended, c.updates_to_end);
        EXPECT_EQ(a->released(), c.releases);
        // In mode 1 the animation has released itself already, so only the others are released by
        // hand before the frame collects them.
        if (!a->released()) a->release();
        frame();
    }
}

TEST_F(StuffTypes, AnimationShiftedPaletteForEveryBank) {
    wanimate* a = make<wanimate>("wanimate", "filename='ani/four.zgp' X=10 Y=10");
    ASSERT_NE(a, nullptr);
    ask(a, animate_cmd::set_pal, "color=" + std::to_string(0xB46415));  // brightness 1
    ASSERT_NE(a->palette, nullptr);
    EXPECT_EQ(a->palette_banks, 3);
    EXPECT_GT(a->palette_id, 0);
    // The low byte 0x15 is one above the 0x14 in the colour that removes the palette further down,
    // so the matrix has a brightness of 1 and no other shift.
    const sprite::ColorMatrix& m = sprite::MakeColorMatrix(0, 0, 1);
    // Each bank takes 256 entries in a row, so colour 1 of the three banks sits at 1, 257 and 513.
    // All three start from the same colour here and must come out equally shifted.
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(a->palette[size_t(256 * b + 1)], sprite::TransformColor565(palette_colour(1), m, 0xFFFF, 0)) << b;
    const int first_id = a->palette_id;
    ask(a, animate_cmd::set_pal_2, "color=" + std::to_string(0xB46418));
    EXPECT_GT(a->palette_id, first_id) << "a new palette, a new id";
    {
        open_canvas c(24, 24);
        a->draw(&c.canvas);
        c.render();
        // Drawn through the shifted palette (the blend of style 9 at full
        // alpha keeps it within a step of the palette's colour).
        const std::uint16_t got = c.at(10, 10), want = a->palette[1];
        EXPECT_NE(got, palette_colour(1));
        // The colours are compared part by part, 5 bits of red, 6 of green and 5 of blue, since a
        // difference of one step in red would be a large one in the whole 16-bit number.
        EXPECT_LE(std::abs((got >> 11) - (want >> 11)), 1);
        EXPECT_LE(std::abs(((got >> 5) & 63) - ((want >> 5) & 63)), 1);
        EXPECT_LE(std::abs((got & 31) - (want & 31)), 1);
    }
    // The neutral colour drops the palette altogether instead of building an unshifted one, and
    // the picture below is back to the file's own colours.
    ask(a, animate_cmd::set_pal, "color=" + std::to_string(0xB46414));
    EXPECT_EQ(a->palette, nullptr);
    open_canvas c(24, 24);
    a->draw(&c.canvas);
    c.render();
    EXPECT_EQ(c.at(10, 10), palette_colour(1));
    // A released animation lets its palette go.
    ask(a, animate_cmd::set_pal, "color=" + std::to_string(0xB46415));
    // The palette is gone straight after release(), without waiting for the frame that deletes the
    // object.
    a->release();
    EXPECT_EQ(a->palette, nullptr);
}

TEST_F(StuffTypes, FurnitureFootprintsMarkTheObstacleGrid) {
    game::map::g_map = new game::map::gamemap;
    game::map::g_map->set_screen_size(640, 480);
    ASSERT_TRUE(game::map::g_map->load_mapex(3001, 640, 480));
    auto& grid = game::map::g_map->obstacles();
    ASSERT_TRUE(grid.grid_set());
    // A 200 x 100 frame, key (100, 50), whose opaque part is a lopsided
    // quadrilateral: its footprint is not symmetric, so mirroring shows.
    {
        const int cx[4] = {0, 150, 199, 60}, cy[4] = {50, 99, 40, 0};  // left, bottom, right, top
        const auto inside = [&](int x, int y) {
            for (int i = 0; i < 4; ++i) {
                const int j = (i + 1) % 4;
                // The cross product tells on which side of the edge from corner i to corner j the
                // point lies. For (100, 50) and the first edge it is 150 * 0 - 49 * 100 = -4900,
                // so the point is not rejected; a value of 0, on the edge itself, counts as
                // inside.
                if ((cx[j] - cx[i]) * (y - cy[i]) - (cy[j] - cy[i]) * (x - cx[i]) > 0) return false;
            }
            return true;
        };
        zgpw::GzSprite z;
        z.header.directions = 2, z.header.frames = 1;
        z.header.width = 200, z.header.height = 100, z.header.key_x = 100, z.header.key_y = 50;
        z.header.delays = {1};
        for (int i = 0; i < 256; ++i) z.palette[size_t(i)] = palette_colour(i);
        // Both directions get the same pixels, so a footprint that differs between them can only
        // come from mirroring in the code and not from the picture.
        for (int d = 0; d < 2; ++d) {
            zgpw::GzFrame f;
            f.present = true;
            f.x = 100, f.y = 50, f.w = 200, f.h = 100;
            f.pixels.resize(200 * 100);
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 200; ++x)
                    if (inside(x, y)) f.pixels[size_t(y * 200 + x)] = zgpw::Pixel{1, 0, 3, 0};
            z.frames.push_back(f);
        }
        Files::all()["ani/sofa.zgp"] = zgpw::write_gz(z);
    }
    wanimate* a = make<wanimate>("wanimate", "filename='ani/sofa.zgp' X=200 Y=200");
    ASSERT_NE(a, nullptr);
    const auto blocked = [&] {
        std::set<std::pair<int, int>> cells;
        for (int r = 0; r < grid.height(); ++r)
            for (int c = 0; c < grid.width(); ++c)
                if (grid.blocked(c, r)) cells.insert({c, r});
        return cells;
    };
    // The map blocks cells of its own; they are remembered once, before any furniture, and every
    // later comparison is made against them.
    const auto border = blocked();
    // The cells a command adds to the border, taken back by del_furniture.
    const auto marked = [&](int type, int direction) {
        // The field is written directly, so the direction is in force when the footprint is
        // computed by the command that follows.
        a->direction = direction;
        // The output of add_furniture is caught only to keep it out of the test log; the text is
        // thrown away.
        testing::internal::CaptureStdout();
        ask(a, animate_cmd::add_furniture, "type=" + std::to_string(type));
        testing::internal::GetCapturedStdout();
        std::set<std::pair<int, int>> added;
        // Cells the map already blocked are left out, so a footprint reaching into them shows only
        // its remaining cells. The deletion afterwards must bring back exactly the first state,
        // which also gives the next call a clean start.
        for (const auto& c : blocked())
            if (!border.count(c)) added.insert(c);
        ask(a, animate_cmd::del_furniture, "type=" + std::to_string(type));
        EXPECT_EQ(blocked(), border) << "type " << type << " freed again";
        return added;
    };
    for (int type : {2, 3, 7}) EXPECT_TRUE(marked(type, 0).empty()) << "type " << type << " leaves the grid";
    const auto edges = marked(4, 0);
    // The equalities below would hold for empty sets as well, so the footprint must first be shown
    // to mark something.
    EXPECT_FALSE(edges.empty());
    EXPECT_EQ(marked(4, 1), edges) << "type 4 is never mirrored";
    EXPECT_EQ(marked(1, 0), edges) << "type 1 uses the same edges";
    EXPECT_NE(marked(1, 1), edges) << "type 1 in direction 1 is mirrored";
    delete game::map::g_map;
    // The pointer is a global that outlives this test, so it is reset and no later code follows it
    // to the deleted map.
    game::map::g_map = nullptr;
}

}  // namespace
