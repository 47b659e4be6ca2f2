// The character preview and panel transforms reached from scripts: a preview
// created by pyui.create from property text and driven by every character_*
// method, drawn on the software canvas; a transform created through pyworld,
// given to a panel with pyui.panel_set_uitransform, shrinking the panel in
// its place and photographed into an image; panel and transform released in
// both orders (the sanitizers watch the counts and the memory).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gfx/gxbitmap.h"
#include "game/gui/image.h"
#include "game/gui/panel.h"
#include "game/gui/ui_factory.h"
#include "game/python/gamepy.h"
#include "game/python/handles.h"
#include "game/uiworld/character.h"
#include "game/uiworld/ui_transform.h"
#include "game/world/waction.h"
#include "tests/game/uiworld/uiworld_fixture.h"

namespace {

using namespace uiworld_test;
using gamengine::world::g_Group;
namespace gui = gamengine::gui;
namespace world = game::world;

class Scripted : public UiWorld {
protected:
    void SetUp() override {
        UiWorld::SetUp();
        if (IsSkipped()) return;
        gui::regist_uiobject();
        ASSERT_EQ(init_panel(1), 0);
        base_live_ = gui::counts().live;  // the login screen's own widgets stay
        ASSERT_TRUE(run("import pyui, pyworld, recorder\nroot = " + std::to_string(gamepy::login_root_panel())));
    }
    // The widget behind a script variable's handle (null when stale).
    gui::uiobject* widget(const std::string& name) {
        const long long h = std::stoll(eval(name));
        return static_cast<gui::uiobject*>(gamepy::engine_handles().find(h, gamepy::object_kind::widget));
    }
    // The error a statement raises ("TypeName: text"), "" when none.
    std::string error_of(const std::string& statement) {
        run("err = ''\ntry:\n    " + statement + "\nexcept Exception as e:\n    err = type(e).__name__ + ': ' + str(e)\n");
        return eval("err");
    }
    // A panel transform created by the scripts' world module; its id.
    int script_transform(const std::string& var) {
        const std::string r = eval("pyworld.create_stuff('uitransform', '', None)");
        EXPECT_NE(r, "None");
        const int id = std::stoi(r.substr(r.find(',') + 1));
        EXPECT_TRUE(run(var + " = " + std::to_string(id)));
        return id;
    }
    void frame() {
        gamengine::world::execute_stuff_command();
        gamengine::world::release_deferred();
        gamengine::world::release_garbage();
    }
};

// ---- the preview -------------------------------------------------------------------

TEST_F(Scripted, PreviewCreatedByNameIsDrawnAndEveryCharacterMethodReachesItsActionSet) {
    ASSERT_TRUE(run("d = pyui.create(recorder.W('d'), root, 'panel', 10, 20, \"name='dlg'\")\n"
                    "c = pyui.create(recorder.W('c'), d, 'character', 5, 6,"
                    " \"action='stand.zgp' shape=120 direction=2 weapon=0\")"));
    auto* c = dynamic_cast<gui::character*>(widget("c"));
    ASSERT_NE(c, nullptr) << "the type name \"character\" makes a preview";
    auto* d = widget("d")->as_panel();
    EXPECT_EQ(eval("pyui.base_get_size(c)"), "(8, 8)");
    EXPECT_EQ(eval("pyui.character_get_direction(c)"), "8") << "a count of directions, not the direction";

    // Drawn from script state: the anchor is the preview's absolute place
    // (15, 26), the left half of the 8 x 8 frame in the direction's colour.
    for (int dir : {2, 6}) {
        SCOPED_TRACE(dir);
        ASSERT_TRUE(run("pyui.character_set_direction(c, " + std::to_string(dir) + ")"));
        EXPECT_EQ(c->_direction, dir);
        c->action()->set_frame(0);
        canvas_frame f(64, 48);
        d->render(&f.canvas);
        f.render();
        EXPECT_TRUE(f.solid(11, 22, 4, 8, figure_colour(dir, 1)));
        EXPECT_EQ(f.bounds(), (std::vector<int>{11, 22, 14, 29}));
    }

    // Alpha below 255 blends the figure into what lies under it.
    ASSERT_TRUE(run("pyui.character_set_alpha(c, 128)"));
    EXPECT_EQ(c->action()->alpha, 128);
    {
        c->action()->set_frame(0);
        canvas_frame f(64, 48);
        d->render(&f.canvas);
        f.render();
        const std::uint16_t p = f.at(12, 24);
        EXPECT_NE(p, 0);
        EXPECT_NE(p, figure_colour(6, 1));
    }
    ASSERT_TRUE(run("pyui.character_set_alpha(c, 255)"));
    EXPECT_EQ(c->action()->draw_mode, 1);

    // The part layers act on the action set alone: the size stays.
    ASSERT_TRUE(run("pyui.character_set_part_index(c, 2, 5)\n"
                    "pyui.character_set_color_project(c, 'part=2 pal_flag=3 hpal=1 lpal=4')\n"
                    "pyui.character_set_fabao(c, 3)\n"
                    "pyui.character_set_horse(c, 0, 7)"));
    using game::world::layer_treasure;
    using game::world::layer_weapon;
    ASSERT_NE(c->action()->layer(layer_weapon), nullptr);
    EXPECT_EQ(c->action()->layer(layer_weapon)->index, 5);
    EXPECT_EQ(c->action()->layer(layer_weapon)->mode, 3);
    EXPECT_EQ(c->action()->weapon_mode, 3);
    EXPECT_EQ(c->action()->weapon_b, 4);
    ASSERT_NE(c->action()->layer(layer_treasure), nullptr);
    EXPECT_EQ(c->action()->layer(layer_treasure)->index, 3);
    EXPECT_EQ(c->action()->rider_offset, 7);
    EXPECT_EQ(eval("pyui.base_get_size(c)"), "(8, 8)");

    // A figure or action without sprites draws nothing and measures 0 x 0
    // until a later refresh finds them.
    ASSERT_TRUE(run("pyui.character_set_action(c, 'walk.zgp')"));
    EXPECT_EQ(c->_action_name, "walk.zgp");
    EXPECT_EQ(eval("pyui.base_get_size(c)"), "(0, 0)");
    ASSERT_TRUE(run("pyui.character_set_action(c, 'stand.zgp')\npyui.character_set_character(c, 7)"));
    EXPECT_EQ(c->_shape_path, "shape/char/0007");
    EXPECT_EQ(eval("pyui.base_get_size(c)"), "(0, 0)");
    EXPECT_EQ(eval("pyui.character_get_direction(c)"), "1") << "1 while the main sprite is not loaded";
    ASSERT_TRUE(run("pyui.character_set_character(c, 120)"));
    EXPECT_EQ(eval("pyui.base_get_size(c)"), "(8, 8)");

    // The methods check their widget: a panel is no preview, a released
    // preview is a stale handle.
    EXPECT_EQ(error_of("pyui.character_set_alpha(d, 1)").rfind("TypeError", 0), 0u);
    ASSERT_TRUE(run("pyui.release(d, 'd')"));
    for (const char* call : {"pyui.character_set_character(c, 1)", "pyui.character_get_direction(c)",
                             "pyui.character_set_direction(c, 1)", "pyui.character_set_horse(c, 1, 2)",
                             "pyui.character_set_fabao(c, 1)", "pyui.character_set_alpha(c, 1)",
                             "pyui.character_set_action(c, 'stand.zgp')", "pyui.character_set_part_index(c, 1, 2)",
                             "pyui.character_set_color_project(c, 'part=1')"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(error_of(call).rfind("ValueError", 0), 0u);
    }
}

TEST_F(Scripted, PreviewPropertyTextsGoodAndBad) {
    struct Case {
        const char* props;
        bool created;
    } cases[] = {
        {"action='stand.zgp' shape=120 direction=7", true},
        {"action='stand.zgp' shape=120", true},  // direction and weapon 0
        {"action='stand.zgp' shape=120 direction=8", false},
        {"action='stand.zgp' shape=-1", false},
        {"action='stand.zgp' shape=120 weapon=-2", false},
        {"action='stand.zgp' shape", false},
        {"action=stand shape=120", true},   // a bare word ends the text: a preview with nothing set
        {"action='stand", false},           // a quote not closed
    };
    const int live = gui::counts().live;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.props);
        const std::string e =
            error_of("x = pyui.create(recorder.W('x'), root, 'character', 0, 0, " + quoted(k.props) + ")");
        if (k.created) {
            EXPECT_EQ(e, "");
            EXPECT_NE(dynamic_cast<gui::character*>(widget("x")), nullptr);
            ASSERT_TRUE(run("pyui.release(x, 'x')"));
        } else {
            EXPECT_NE(e, "");
        }
        EXPECT_EQ(gui::counts().live, live);
    }
}

// ---- panel transforms from scripts -------------------------------------------------

class ScriptedTransform : public Scripted {
protected:
    void SetUp() override {
        Scripted::SetUp();
        if (IsSkipped()) return;
        // A panel 40 x 20 at (30, 40): left half red, right half green.
        ASSERT_TRUE(run("p = pyui.create(recorder.W('p'), root, 'panel', 30, 40, \"name='dlg'\")\n"
                        "l = pyui.create(recorder.W('l'), p, 'box', 0, 0, 'width=20 height=20 color=16711680')\n"
                        "r = pyui.create(recorder.W('r'), p, 'box', 20, 0, 'width=20 height=20 color=65280')"));
        panel_ = widget("p")->as_panel();
        ASSERT_NE(panel_, nullptr);
        panel_->_w = 40, panel_->_h = 20;
    }
    world::ui_transform* transform(int id) { return world::find_panel_transform(id); }
    gui::panel* panel_ = nullptr;
};

TEST_F(ScriptedTransform, ShrinksThePanelInItsPlaceAndPhotographsItIntoAnImage) {
    const int id = script_transform("t");
    ASSERT_TRUE(run("pyui.panel_set_uitransform(p, t)"));
    world::ui_transform* tr = transform(id);
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(panel_->_transform, static_cast<gui::panel_transform_link*>(tr));
    EXPECT_EQ(tr->panel(), panel_);
    EXPECT_EQ(tr->x, 30);
    EXPECT_EQ(tr->y, 40);
    // Giving the same transform again keeps it.
    ASSERT_TRUE(run("pyui.panel_set_uitransform(p, t)"));
    EXPECT_FALSE(tr->released());

    // The zoom command has no name a script could hash: given by its id.
    tr->on_command(int(world::transform_cmd::zoom), argument("type=2"));
    ASSERT_TRUE(run("pyworld.do_command(t, 'start', 'frame=10 hide=1')"));
    for (int i = 0; i < 5; ++i) frame();  // five steps: 50 %
    ASSERT_EQ(transform(id), tr);
    EXPECT_EQ(panel_->_hide, 1) << "the panel hides while its picture plays";
    canvas_frame f(100, 80);
    panel_->render(&f.canvas);
    f.render(0x0001);
    EXPECT_TRUE(f.solid(30, 40, 10, 10, 0xF800));
    EXPECT_TRUE(f.solid(40, 40, 10, 10, 0x07E0));
    EXPECT_EQ(f.bounds(0x0001), (std::vector<int>{30, 40, 49, 49})) << "only the shrunk picture";
    for (int i = 0; i < 6; ++i) frame();
    EXPECT_EQ(panel_->_transform, nullptr) << "released at the end";
    EXPECT_EQ(transform(id), nullptr);

    // A fresh transform photographs the panel into an image widget.
    ASSERT_TRUE(run("pyui.base_hide(p, 0)\n"
                    "im = pyui.create(recorder.W('im'), root, 'image', 0, 0, '')"));
    const int id2 = script_transform("t2");
    ASSERT_TRUE(run("pyui.panel_set_uitransform(p, t2)\npyui.set_image_by_panel(im, p)"));
    EXPECT_EQ(eval("pyui.base_get_size(im)"), "(40, 20)");
    auto* im = dynamic_cast<gui::image*>(widget("im"));
    ASSERT_NE(im, nullptr);
    canvas_frame g(60, 30);
    im->render(&g.canvas);
    g.render(0x0001);
    EXPECT_TRUE(g.solid(0, 0, 20, 20, 0xF800));
    EXPECT_TRUE(g.solid(20, 0, 20, 20, 0x07E0));
    ASSERT_NE(transform(id2), nullptr);
    EXPECT_EQ(transform(id2)->bitmap(), nullptr) << "the picture was handed over";

    // A world object of another type is refused and the present transform stays.
    const std::string other = eval("pyworld.create_stuff('stuffobject', '', None)");
    const std::string other_id = std::to_string(std::stoi(other.substr(other.find(',') + 1)));
    EXPECT_EQ(error_of("pyui.panel_set_uitransform(p, " + other_id + ")").rfind("TypeError", 0), 0u);
    EXPECT_EQ(panel_->_transform, static_cast<gui::panel_transform_link*>(transform(id2)));
    // A stale id attaches nothing: the present transform goes.
    ASSERT_TRUE(run("pyui.panel_set_uitransform(p, 99999)"));
    EXPECT_EQ(panel_->_transform, nullptr);
    EXPECT_EQ(transform(id2), nullptr);
    frame();
    ASSERT_TRUE(run("pyui.release(p, 'p')\npyui.release(im, 'im')"));
}

TEST_F(ScriptedTransform, PanelAndTransformReleasedInEitherOrder) {
    const int panels = gui::counts().live_panels;
    // Panel first: its transform is released with it, the panel deleted
    // once its last reference goes.
    {
        const int id = script_transform("t");
        ASSERT_TRUE(run("pyui.panel_set_uitransform(p, t)"));
        world::ui_transform* tr = transform(id);
        ASSERT_NE(tr, nullptr);
        ASSERT_TRUE(run("pyui.release(p, 'p')"));
        panel_ = nullptr;
        EXPECT_TRUE(tr->released());
        EXPECT_EQ(tr->panel(), nullptr);
        EXPECT_EQ(gui::counts().live_panels, panels - 1);
        frame();
        EXPECT_EQ(g_Group->find(id), nullptr);
        EXPECT_EQ(error_of("pyui.panel_set_uitransform(p, t)").rfind("ValueError", 0), 0u) << "a stale panel";
    }
    // Transform first: the panel forgets it and keeps working.
    {
        ASSERT_TRUE(run("q = pyui.create(recorder.W('q'), root, 'panel', 0, 0, \"name='q'\")\n"
                        "b = pyui.create(recorder.W('b'), q, 'box', 0, 0, 'width=6 height=6 color=255')"));
        gui::panel* q = widget("q")->as_panel();
        q->_w = 6, q->_h = 6;
        const int refs = q->m_ref;
        const int id = script_transform("t");
        ASSERT_TRUE(run("pyui.panel_set_uitransform(q, t)"));
        EXPECT_EQ(q->m_ref, refs + 1) << "the transform holds the panel";
        ASSERT_TRUE(run("pyworld.release_stuff(t, 't')"));
        frame();
        frame();
        EXPECT_EQ(g_Group->find(id), nullptr);
        EXPECT_EQ(q->_transform, nullptr);
        EXPECT_EQ(q->m_ref, refs) << "its reference given back once";
        canvas_frame f(10, 10);
        q->render(&f.canvas);
        f.render();
        EXPECT_TRUE(f.solid(0, 0, 6, 6, 0x001F));
        // Moving a transform from one panel to another unlinks the first.
        ASSERT_TRUE(run("q2 = pyui.create(recorder.W('q2'), root, 'panel', 0, 0, \"name='q2'\")"));
        const int id2 = script_transform("t2");
        ASSERT_TRUE(run("pyui.panel_set_uitransform(q, t2)\npyui.panel_set_uitransform(q2, t2)"));
        EXPECT_EQ(q->_transform, nullptr);
        EXPECT_EQ(widget("q2")->as_panel()->_transform, static_cast<gui::panel_transform_link*>(transform(id2)));
        EXPECT_EQ(q->m_ref, refs);
        ASSERT_TRUE(run("pyui.release(q, 'q')\npyui.release(q2, 'q2')"));
        frame();
        EXPECT_EQ(g_Group->find(id2), nullptr);
    }
    EXPECT_EQ(gui::counts().live_panels, panels - 1);
}

}  // namespace
