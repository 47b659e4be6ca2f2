// Every world object type created by name from embedded Python through
// pyworld: good and bad property texts, the instance counts of the render
// log after creating and releasing each type, an animation's furniture
// block and end of play reaching the scripts, and a particle effect that
// ends and tells its script.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/sprite/furniture.h"
#include "engine/sprite/sptcache.h"
#include "engine/win32/main.h"
#include "game/map/gamemap.h"
#include "game/world/draw_order.h"
#include "game/world/stuff.h"
#include "game/world/stuff_counts.h"
#include "game/world/stuff_factory.h"
#include "game/world/waddon.h"
#include "game/world/wanimate.h"
#include "game/world/wcreature.h"
#include "game/world/wparticle.h"
#include "tests/game/python/script_fixture.h"
#include "tests/game/world/figure_fixture.h"
#include "tests/sprite/sprite_stand_ins.h"

namespace vell_test {
namespace {

using gamengine::world::g_Group;
using namespace game::world;
using figure_test::gz_file;
using figure_test::gz_spec;
using sprite_test::Files;

// Particle systems that end when the test says so.
struct particle_stub : gfx::RendererCalls {
    int gl_regist_font(int, int, int, int) override { return 0; }
    int gl_mesh_creategrid(int, int, int, int, bool) override { return 0; }
    int gl_mesh_setaction(int, const char*, int) override { return 0; }
    int gl_mesh_isend(int) override { return 0; }
    int gl_mesh_delete(int) override { return 0; }
    // Ids count up from 1, so each system has its own positive id and a test can end a chosen one
    // through the ended set.
    int gl_particle_create(int, int, int, int, const char*) override { return ++last; }
    int gl_particle_isend(int id) override { return ended.count(id) ? 1 : 0; }
    // Each deletion is recorded, repeats included, so a test can tell one deletion from two.
    int gl_particle_delete(int id) override {
        deleted.push_back(id);
        return 0;
    }
    int last = 0;
    std::set<int> ended;
    std::vector<int> deleted;
};

class StuffTypesScript : public ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        gz_spec s;
        s.dirs = 2, s.frames = 3;
        Files::all()["ani/lamp.zgp"] = gz_file(s);
        // The same spec is changed for the second file, so the picture differs from the lamp in
        // directions, frames and size. The figure below needs the defaults again, hence the fresh
        // spec.
        s.dirs = 1, s.frames = 1, s.half = 8;
        Files::all()["gui/pic.zgp"] = gz_file(s);
        s = gz_spec{};
        // The name matches shape=12 in the property texts: the shape number appears in the path
        // padded to four digits.
        Files::all()["shape/char/0012/stand.zgp"] = gz_file(s);
        write_script("furniture",
                     "blocks = []\n"
                     "def set_furniture_block(*a):\n"
                     "    blocks.append(a)\n");
        // The stub goes in before any object exists, so particle effects get their systems from it
        // from the first creation on.
        gfx::set_renderer_calls(&gl_);
        // The flag is a global that outlives a single test, so each one starts with it cleared.
        g_ExitRequest = false;
        ASSERT_EQ(start(), 0);
        gamengine::world::create_group();
        ASSERT_TRUE(run("import pyworld\nevents = []\n"
                        "class Obj:\n"
                        "    def __init__(self, n): self.n = n\n"
                        "    def on_release(self): events.append(self.n + ':release')\n"
                        "    def on_end_play(self): events.append(self.n + ':end')\n"));
    }
    // The order matters: objects are released and deleted while Python can still take their
    // callbacks and the stub can still take the deletion of particle systems. The stub is a member
    // of this fixture, so its pointer is withdrawn at the end.
    void TearDown() override {
        g_Group->for_each([](gamengine::world::stuff* s) { s->release(); });
        gamengine::world::release_garbage();
        gamengine::world::delete_group();
        ScriptHost::TearDown();
        sprite::sprite_cache().Clear();
        gfx::set_renderer_calls(nullptr);
    }
    // Drawing is part of the frame because it is what moves objects on: animations play, ended
    // particle systems are noticed and shadow trails grow here. Deletion comes last, after the
    // walk over the group.
    void frame() {
        gamengine::world::execute_stuff_command();
        gfx::WCanvas canvas(64, 64);
        canvas.BeginRender();
        g_Group->for_each([&](gamengine::world::stuff* s) {
            // Objects released by the commands just run are still in the group until the deletion
            // below, so they have to be skipped here.
            if (!s->released()) draw_stuff(static_cast<stuffobject*>(s), &canvas);
        });
        // The tests look at the objects and not at this picture, so the collected drawing is
        // thrown away unrendered.
        canvas.DropFrame();
        gamengine::world::release_deferred();
        gamengine::world::release_garbage();
    }
    // Gives null for an id that is unknown or already released, so callers check the result before
    // using it.
    stuffobject* object(int id) { return static_cast<stuffobject*>(g_Group->find_live(id)); }

    sprite_test::Environment env_{false};
    particle_stub gl_;
};

TEST_F(StuffTypesScript, EveryTypeByNameWithGoodAndBadPropertyTexts) {
    // The creature under id 50 stays for the whole test, as the parent that several of the texts
    // below name.
    ASSERT_TRUE(run("hero = pyworld.create_stuff('wcreature', 'ID=50 shape=12 X=100 Y=100', Obj('hero'))"));
    ASSERT_EQ(eval("hero[1]"), "50");
    // A row that leaves out created expects a refusal: None for the script and a line on the
    // console.
    struct Case {
        const char* type;
        const char* text;
        const char* console;  // the line the console must show ("" none)
        bool created = false;
    } cases[] = {
        {"wimage", "filename='gui/pic.zgp' parent=50 pos_type=1 frame=0", "", true},
        {"wcreature", "shape=12 direction=3", "", true},
        {"wanimate", "filename='ani/lamp.zgp' X=10 Y=10", "", true},
        {"wlabel", "text='name' color=16777215 shadow=1 parent=50", "", true},
        {"wgswitch", "type=0", "", true},
        {"wghost", "parent=50", "", true},
        {"wstore", "fn='pic.zgp' path='gui' text='stall' parent=50 X=4 Y=8 Dx=2 Dy=2", "", true},
        {"wparticle", "num=20 size=4 type='snow' filename='fx.png' w=640 h=480 fullscreen=1", "", true},
        {"ui_transform", "X=1", "pyworld.create_stuff error! ui_transform"},
        {"WLabel", "text='a'", "pyworld.create_stuff error! WLabel"},
        {"wlabel", "text='a' color", "pyworld.create_stuff error! wlabel bad property color"},
        {"wlabel", "text='unclosed", "pyworld.create_stuff error! wlabel bad property text"},
        {"wstore", "fn='pic.zgp' X=1O", "pyworld.create_stuff error! wstore bad property X"},
        // A bare word as a value ends the text; what came before counts.
        {"wlabel", "name='chat' width=200 color=FFEE00", "create_stuff wlabel: the property text ends at 'color'",
         true},
        {"wlabel", "text='unclosed color=FFEE00", "pyworld.create_stuff error! wlabel bad property text"},
        {"wparticle", "num=-20 type='snow'", "create_stuff wparticle: property num out of range (-20)"},
        {"wparticle", "num=2 w=-640 h=480", "create_stuff wparticle: property w out of range (-640)"},
        {"wghost", "X=5", "pyworld.create_stuff error! wghost"},  // no parent: init fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        const instance_pair before = stuff_counts();
        // The property text goes into double quotes because its own values are in single quotes.
        const std::string out =
            console_of(std::string("r = pyworld.create_stuff('") + c.type + "', \"" + c.text + "\", Obj('o'))");
        // An empty console text means that no line is looked for, not that the console has to be
        // silent.
        if (*c.console != 0) {
            EXPECT_NE(out.find(c.console), std::string::npos) << out;
        }
        if (c.created) {
            ASSERT_EQ(eval("type(r).__name__"), "tuple") << out;
            stuffobject* o = object(std::stoi(eval("r[1]")));
            ASSERT_NE(o, nullptr);
            // One new object raises the live count by two. The difference is taken from just
            // before the creation, because objects from earlier rows are still alive.
            EXPECT_EQ(stuff_counts().live, before.live + 2);
            EXPECT_NE(std::string(o->trace_name()).find(c.type), std::string::npos) << o->trace_name();
        } else {
            EXPECT_EQ(eval("r"), "None");
        }
    }
}

TEST_F(StuffTypesScript, RenderLogCountsAfterCreatingAndReleasingEachType) {
    // This creature is created before the first reading, so it is in every before value and
    // cancels out. It also serves as the parent for wghost.
    ASSERT_TRUE(run("hero = pyworld.create_stuff('wcreature', 'ID=50 shape=12', None)"));
    struct Case {
        const char* type;
        const char* text;
        // How far one object of the type moves the creature counts: 1 for wcreature, 0 for the
        // others.
        int creatures;
    } cases[] = {
        {"wimage", "filename='gui/pic.zgp'", 0},   {"wcreature", "shape=12", 1},
        {"wanimate", "filename='ani/lamp.zgp'", 0}, {"wlabel", "text='a'", 0},
        {"wgswitch", "type=0", 0},                  {"wghost", "parent=50", 0},
        {"wstore", "fn='pic.zgp' path='gui'", 0},   {"wparticle", "num=1 type='rain'", 0},
    };
    const auto numbers = [] {
        std::vector<int> v;
        const std::string t = stuff_count_text();
        int a[9];
        // The words in the format have to match the log's spelling letter for letter, since sscanf
        // stops at the first difference. Nine conversions mean the whole line was read.
        EXPECT_EQ(std::sscanf(t.c_str(), "stuff %d %d %d createure %d %d walker %d %d warrior %d %d", &a[0], &a[1],
                              &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8]),
                  9)
            << t;
        return std::vector<int>(a, a + 9);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::vector<int> before = numbers();
        ASSERT_TRUE(run(std::string("o = pyworld.create_stuff('") + c.type + "', \"" + c.text + "\", None)"));
        std::vector<int> live = numbers();
        // The first number follows the objects alive and the second all those created: both rise
        // by two here, and after the release only the first comes back. Numbers 3 and 4 behave the
        // same way for creatures, in steps of one.
        EXPECT_EQ(live[0], before[0] + 2);
        EXPECT_EQ(live[1], before[1] + 2);
        EXPECT_EQ(live[2], 0);
        EXPECT_EQ(live[3], before[3] + c.creatures);
        EXPECT_EQ(live[4], before[4] + c.creatures);
        ASSERT_TRUE(run("pyworld.release_stuff(o[1], 'o')"));
        // The release alone does not lower the counts; the object is deleted at the end of this
        // frame.
        frame();
        std::vector<int> after = numbers();
        EXPECT_EQ(after[0], before[0]);
        EXPECT_EQ(after[1], before[1] + 2);
        EXPECT_EQ(after[3], before[3]);
        EXPECT_EQ(after[4], before[4] + c.creatures);
        // Numbers 5 to 8 belong to walkers and warriors, which no row creates, so they must stay
        // as they were.
        EXPECT_EQ(std::vector<int>(after.begin() + 5, after.end()), std::vector<int>(before.begin() + 5, before.end()));
    }
}

TEST_F(StuffTypesScript, AnimationTellsTheFurnitureModuleAndItsScript) {
    ASSERT_TRUE(run("a = pyworld.create_stuff('wanimate', \"filename='ani/lamp.zgp' X=100 Y=50\", Obj('lamp'))"));
    auto* a = dynamic_cast<wanimate*>(object(std::stoi(eval("a[1]"))));
    ASSERT_NE(a, nullptr);
    // An 8 x 8 frame with key (4, 4) at (100, 50): its corner at (96, 46).
    ASSERT_TRUE(run("pyworld.create_command(a[1], 'add_furniture', 'type=3', 0)\n"
                    "pyworld.create_command(a[1], 'del_furniture', 'type=3', 0)\n"));
    // Both commands run in this one frame in the order they were queued, so the module gets the
    // block set with 1 first and cleared with 0 second.
    frame();
    sprite::SpriteFrameData* f = a->image_frame(0)->frame();
    sprite::furniture_poly q = sprite::GetFurniturePolyBox(*f);
    // Writes the call as Python prints it: the flag, then the four corners moved from the frame to
    // the world by (100 - 4, 50 - 4) = (96, 46).
    const auto tuple = [&](int flag) {
        char t[160];
        std::snprintf(t, sizeof t, "(%d, %d, %d, %d, %d, %d, %d, %d, %d)", flag, q.x0 + 96, q.y0 + 46, q.x1 + 96,
                      q.y1 + 46, q.x2 + 96, q.y2 + 46, q.x3 + 96, q.y3 + 46);
        return std::string(t);
    };
    const std::string want = "[" + tuple(1) + ", " + tuple(0) + "]";
    EXPECT_EQ(eval("__import__('furniture').blocks"), want);
    // Type 2 only prints; type 4 marks the grid only.
    ASSERT_TRUE(run("__import__('furniture').blocks.clear()\n"
                    "pyworld.create_command(a[1], 'add_furniture', 'type=2', 0)\n"
                    "pyworld.create_command(a[1], 'add_furniture', 'type=4', 0)\n"));
    // The capture keeps what type 2 prints out of the test output, and the second call is needed
    // to end it.
    testing::internal::CaptureStdout();
    frame();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(eval("__import__('furniture').blocks"), "[]");

    // Played once in mode 1: round to frame 0, then on_release, then on_end_play.
    ASSERT_TRUE(run("pyworld.create_command(a[1], 'play_animate', 'play_once=1', 0)"));
    // The lamp has three frames, so five rounds are enough to pass the last one, return to frame 0
    // and finish.
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(eval("events"), "['lamp:release', 'lamp:end']");
    EXPECT_EQ(g_Group->find_live(std::stoi(eval("a[1]"))), nullptr);
}

TEST_F(StuffTypesScript, ParticleEffectReleasesItselfWhenItsSystemEnds) {
    ASSERT_TRUE(run("p = pyworld.create_stuff('wparticle', \"num=4 type='dust' w=50 h=50\", Obj('dust'))"));
    const int id = std::stoi(eval("p[1]"));
    auto* p = dynamic_cast<wparticle*>(object(id));
    ASSERT_NE(p, nullptr);
    // Copied now because the object is deleted further down, and its system id is still needed
    // after that.
    const int system = p->drawable.rec.particle_id;
    frame();
    EXPECT_EQ(eval("events"), "[]");
    gl_.ended.insert(system);
    // One frame does it all: the draw finds the system ended, the object releases itself and tells
    // its script, and the deletion that follows gives the system back to the renderer.
    frame();
    EXPECT_EQ(eval("events"), "['dust:release']");
    EXPECT_EQ(g_Group->find(id), nullptr);
    // Exactly one entry: the system is deleted once, although it had already ended by itself.
    EXPECT_EQ(gl_.deleted, std::vector<int>{system});
}

// An image may hang on any object except one whose chain of parents comes
// back to it: the draw order and the positions follow the chain, and a loop
// would never end.
TEST_F(StuffTypesScript, ParentChainsNeverCloseIntoALoop) {
    // Builds the chain 32 on 31 on 30 with 33 standing apart. Each image is placed at (1, 2) from
    // its parent, so the positions add up along the chain.
    ASSERT_TRUE(run("for i, p in ((30, 0), (31, 30), (32, 31), (33, 0)):\n"
                    "    pyworld.create_stuff('wimage', \"ID=%d filename='gui/pic.zgp' parent=%d X=1 Y=2\" % (i, p),"
                    " Obj(str(i)))\n"));
    auto* top = dynamic_cast<wimage*>(object(30));
    auto* child = dynamic_cast<wimage*>(object(31));
    auto* grandchild = dynamic_cast<wimage*>(object(32));
    ASSERT_TRUE(top && child && grandchild && object(33));
    ASSERT_EQ(grandchild->get_parent(), child);
    // The rows run one after another on the same images. The last one starts with 30 hanging on 33
    // and expects no parent afterwards: a refused parent also undoes the link that was there.
    const struct {
        const char* parent;
        stuffobject* linked;  // what the top image hangs on afterwards
    } cases[] = {
        {"parent=31 pos_type=1", nullptr},  // its own child
        {"parent=32 pos_type=1", nullptr},  // further down its chain
        {"parent=30 pos_type=1", nullptr},  // itself
        {"parent=33 pos_type=1", object(33)},
        {"parent=32 pos_type=1", nullptr},  // refused again from a linked state
    };
    // With 30 unlinked, image 32 stands at three times (1, 2) = (3, 6); hung on 33 the chain has
    // four links and gives (4, 8).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parent);
        // do_command acts at once and not in the next frame, so the parent can be checked straight
        // after it.
        ASSERT_TRUE(run(std::string("pyworld.do_command(30, 'SetParent', '") + c.parent + "')"));
        EXPECT_EQ(top->get_parent(), c.linked);
        EXPECT_EQ(top->depth, 10000) << "the position type is still taken";
        // The chain ends: positions and the draw order come back.
        EXPECT_EQ(grandchild->get_pos(), (point{c.linked ? 4 : 3, c.linked ? 8 : 6}));
        draw_order order;
        order.build(*g_Group, true);
        order.clear();
        frame();
    }
    // A child may still move anywhere that makes no loop.
    ASSERT_TRUE(run("pyworld.do_command(32, 'SetParent', 'parent=30 pos_type=0')"));
    // Image 32 skips its old parent 31 and hangs directly on 30, which closes no loop because 30
    // has no parent now.
    EXPECT_EQ(grandchild->get_parent(), top);
}

// A shifted palette has as many banks as the pack it was made for: a new
// pack with more banks draws with its own colours, never past the old one.
TEST_F(StuffTypesScript, AnimationDropsItsShiftedPaletteWithANewPack) {
    Files::all()["ani/seven.zgp"] = figure_test::banked_frame_gz(7, 6, 200);
    // Object b uses the new pack from the start and is never recoloured, so it is the reference
    // for how that pack looks.
    ASSERT_TRUE(run("a = pyworld.create_stuff('wanimate', \"filename='ani/lamp.zgp' X=10 Y=10\", Obj('a'))\n"
                    "b = pyworld.create_stuff('wanimate', \"filename='ani/seven.zgp' X=10 Y=10\", Obj('b'))\n"
                    "pyworld.do_command(a[1], 'set_pal', 'color=%d' % 0xB46415)\n"));
    auto* a = dynamic_cast<wanimate*>(object(std::stoi(eval("a[1]"))));
    auto* b = dynamic_cast<wanimate*>(object(std::stoi(eval("b[1]"))));
    ASSERT_TRUE(a && b);
    ASSERT_NE(a->palette, nullptr);
    ASSERT_TRUE(run("pyworld.do_command(a[1], 'SetImage', \"filename='ani/seven.zgp'\")"));
    EXPECT_EQ(a->palette, nullptr);
    // Each call draws on a fresh canvas and reads the pixel at (10, 10), where both objects stand,
    // so the two results can be compared directly.
    const auto drawn = [](wanimate* o) {
        figure_test::open_canvas c(24, 24);
        o->draw(&c.canvas);
        c.render();
        return c.at(10, 10);
    };
    EXPECT_EQ(drawn(a), drawn(b)) << "the new pack's own colours";
    // A palette shifted now covers all seven banks.
    ASSERT_TRUE(run("pyworld.do_command(a[1], 'set_pal', 'color=%d' % 0xB46415)"));
    // The bank count is taken from the pack loaded now, and the same colour shift that was dropped
    // before changes the pixel again.
    EXPECT_EQ(a->palette_banks, 7);
    EXPECT_NE(drawn(a), drawn(b));
}

// Zoom and clip sizes come from scripts: the picture widget's limits hold,
// and a refused size changes nothing.
TEST_F(StuffTypesScript, ImageZoomAndClipSizesHaveLimits) {
    ASSERT_TRUE(run("i = pyworld.create_stuff('wimage', \"ID=40 filename='gui/pic.zgp' X=8 Y=8\", Obj('i'))\n"
                    "pyworld.do_command(40, 'zoom', 'w=64 h=48 type=2')\n"
                    "pyworld.do_command(40, 'set_clip', 'x=1 y=2 w=3 h=4')\n"));
    auto* im = dynamic_cast<wimage*>(object(40));
    ASSERT_NE(im, nullptr);
    ASSERT_NE(im->zoomed, nullptr);
    // The address is kept because a refused zoom must leave this very bitmap in place, not build
    // an equal one.
    const gfx::WBitmap* zoomed = im->zoomed.get();
    // The sizes lie on both sides of the range: 8193 is one past the largest side, and -1 is below
    // the smallest. A zoom side of 0 is refused too, while a clip side of 0 is accepted further
    // down.
    const struct {
        const char* command;
        const char* text;
    } refused[] = {
        {"zoom", "w=16384 h=32767"}, {"zoom", "w=8193 h=8"}, {"zoom", "w=8 h=8193"},
        {"zoom", "w=0 h=8"},         {"zoom", "w=8 h=-1"},   {"set_clip", "x=0 y=0 w=16384 h=32767"},
        {"set_clip", "w=8193 h=1"},  {"set_clip", "w=1 h=-1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.command) + " " + c.text);
        ASSERT_TRUE(run(std::string("pyworld.do_command(40, '") + c.command + "', '" + c.text + "')"));
        EXPECT_EQ(im->zoomed.get(), zoomed);
        EXPECT_EQ(im->w, 64);
        EXPECT_EQ(im->h, 48);
        EXPECT_EQ(im->zoom_type, 2);
        EXPECT_EQ(im->clip_mode, 1);
        EXPECT_EQ((std::vector<int>{im->clip.x, im->clip.y, im->clip.w, im->clip.h}), (std::vector<int>{1, 2, 3, 4}));
        // Drawing after each refusal shows that the picture kept from before can still be used.
        frame();
    }
    // The largest sides are taken.
    ASSERT_TRUE(run("pyworld.do_command(40, 'zoom', 'w=8192 h=1')\n"
                    "pyworld.do_command(40, 'set_clip', 'x=0 y=0 w=0 h=8192')\n"));
    // 8192 itself is allowed, so the upper limit is inclusive, and each side is judged separately
    // from the other.
    EXPECT_EQ(im->w, 8192);
    EXPECT_EQ(im->h, 1);
    EXPECT_EQ(im->clip.h, 8192);
}

// Whatever a script gives the shadow trail, its copies stay bounded; a
// trail whose copies fade goes on as before.
TEST_F(StuffTypesScript, ShadowTrailKeepsABoundedNumberOfCopies) {
    ASSERT_TRUE(run("c = pyworld.create_stuff('wcreature', 'ID=60 shape=12 X=20 Y=20', Obj('c'))"));
    auto* c = dynamic_cast<wcreature*>(object(60));
    ASSERT_NE(c, nullptr);
    // The action is loaded in the course of this first frame. The copy counts below depend on it,
    // so the test stops here if it is missing.
    frame();
    ASSERT_TRUE(c->action && c->action->is_loaded());
    const std::size_t most = shadow_trail::k_max_copies;
    // The rows with most + 100 draws run well past the limit, so a missing bound would show as a
    // larger count. With a=8 the 32 copies are the natural length, 256 / 8, and not the cap; with
    // a=1 that length would be 256, so the cap decides.
    const struct {
        const char* values;
        int draws;
        std::size_t copies;  // alive after the draws
    } cases[] = {
        {"c=0 d=1 e=0 a=0", int(most) + 100, most},        // never fades
        {"c=0 d=1 e=0 a=-40", int(most) + 100, most},      // grows brighter
        {"c=0 d=1000000 e=0 a=64", int(most) + 100, most}, // fades too slowly
        {"c=2 d=1 e=10 a=64", 12, 1},                      // five made, four gone
        {"c=0 d=1 e=0 a=8", 200, 32},                      // the longest trail that fades is whole
        {"c=0 d=1 e=0 a=1", 400, most},                    // its faintest copies go first
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.values);
        // The same creature is used for every row, so starting a trail has to discard the earlier
        // one. The fourth row would otherwise still count copies of the three before it, which
        // reached the limit.
        ASSERT_TRUE(run(std::string("pyworld.do_command(60, 'start_shadow', '") + t.values + "')"));
        for (int i = 0; i < t.draws; ++i) frame();
        EXPECT_EQ(c->trail.copies.size(), t.copies);
    }
}

}  // namespace
}  // namespace vell_test
