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
#include "game/world/stuff.h"
#include "game/world/stuff_counts.h"
#include "game/world/stuff_factory.h"
#include "game/world/wanimate.h"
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
    int gl_particle_create(int, int, int, int, const char*) override { return ++last; }
    int gl_particle_isend(int id) override { return ended.count(id) ? 1 : 0; }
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
        s.dirs = 1, s.frames = 1, s.half = 8;
        Files::all()["gui/pic.zgp"] = gz_file(s);
        s = gz_spec{};
        Files::all()["shape/char/0012/stand.zgp"] = gz_file(s);
        write_script("furniture",
                     "blocks = []\n"
                     "def set_furniture_block(*a):\n"
                     "    blocks.append(a)\n");
        gfx::set_renderer_calls(&gl_);
        g_ExitRequest = false;
        ASSERT_EQ(start(), 0);
        gamengine::world::create_group();
        ASSERT_TRUE(run("import pyworld\nevents = []\n"
                        "class Obj:\n"
                        "    def __init__(self, n): self.n = n\n"
                        "    def on_release(self): events.append(self.n + ':release')\n"
                        "    def on_end_play(self): events.append(self.n + ':end')\n"));
    }
    void TearDown() override {
        g_Group->for_each([](gamengine::world::stuff* s) { s->release(); });
        gamengine::world::release_garbage();
        gamengine::world::delete_group();
        ScriptHost::TearDown();
        sprite::sprite_cache().Clear();
        gfx::set_renderer_calls(nullptr);
    }
    void frame() {
        gamengine::world::execute_stuff_command();
        gfx::WCanvas canvas(64, 64);
        canvas.BeginRender();
        g_Group->for_each([&](gamengine::world::stuff* s) {
            if (!s->released()) draw_stuff(static_cast<stuffobject*>(s), &canvas);
        });
        canvas.DropFrame();
        gamengine::world::release_deferred();
        gamengine::world::release_garbage();
    }
    stuffobject* object(int id) { return static_cast<stuffobject*>(g_Group->find_live(id)); }

    sprite_test::Environment env_{false};
    particle_stub gl_;
};

TEST_F(StuffTypesScript, EveryTypeByNameWithGoodAndBadPropertyTexts) {
    ASSERT_TRUE(run("hero = pyworld.create_stuff('wcreature', 'ID=50 shape=12 X=100 Y=100', Obj('hero'))"));
    ASSERT_EQ(eval("hero[1]"), "50");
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
        const std::string out =
            console_of(std::string("r = pyworld.create_stuff('") + c.type + "', \"" + c.text + "\", Obj('o'))");
        if (*c.console != 0) {
            EXPECT_NE(out.find(c.console), std::string::npos) << out;
        }
        if (c.created) {
            ASSERT_EQ(eval("type(r).__name__"), "tuple") << out;
            stuffobject* o = object(std::stoi(eval("r[1]")));
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(stuff_counts().live, before.live + 2);
            EXPECT_NE(std::string(o->trace_name()).find(c.type), std::string::npos) << o->trace_name();
        } else {
            EXPECT_EQ(eval("r"), "None");
        }
    }
}

TEST_F(StuffTypesScript, RenderLogCountsAfterCreatingAndReleasingEachType) {
    ASSERT_TRUE(run("hero = pyworld.create_stuff('wcreature', 'ID=50 shape=12', None)"));
    struct Case {
        const char* type;
        const char* text;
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
        EXPECT_EQ(live[0], before[0] + 2);
        EXPECT_EQ(live[1], before[1] + 2);
        EXPECT_EQ(live[2], 0);
        EXPECT_EQ(live[3], before[3] + c.creatures);
        EXPECT_EQ(live[4], before[4] + c.creatures);
        ASSERT_TRUE(run("pyworld.release_stuff(o[1], 'o')"));
        frame();
        std::vector<int> after = numbers();
        EXPECT_EQ(after[0], before[0]);
        EXPECT_EQ(after[1], before[1] + 2);
        EXPECT_EQ(after[3], before[3]);
        EXPECT_EQ(after[4], before[4] + c.creatures);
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
    frame();
    sprite::SpriteFrameData* f = a->image_frame(0)->frame();
    sprite::furniture_poly q = sprite::GetFurniturePolyBox(*f);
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
    testing::internal::CaptureStdout();
    frame();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(eval("__import__('furniture').blocks"), "[]");

    // Played once in mode 1: round to frame 0, then on_release, then on_end_play.
    ASSERT_TRUE(run("pyworld.create_command(a[1], 'play_animate', 'play_once=1', 0)"));
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(eval("events"), "['lamp:release', 'lamp:end']");
    EXPECT_EQ(g_Group->find_live(std::stoi(eval("a[1]"))), nullptr);
}

TEST_F(StuffTypesScript, ParticleEffectReleasesItselfWhenItsSystemEnds) {
    ASSERT_TRUE(run("p = pyworld.create_stuff('wparticle', \"num=4 type='dust' w=50 h=50\", Obj('dust'))"));
    const int id = std::stoi(eval("p[1]"));
    auto* p = dynamic_cast<wparticle*>(object(id));
    ASSERT_NE(p, nullptr);
    const int system = p->drawable.rec.particle_id;
    frame();
    EXPECT_EQ(eval("events"), "[]");
    gl_.ended.insert(system);
    frame();
    EXPECT_EQ(eval("events"), "['dust:release']");
    EXPECT_EQ(g_Group->find(id), nullptr);
    EXPECT_EQ(gl_.deleted, std::vector<int>{system});
}

}  // namespace
}  // namespace vell_test
