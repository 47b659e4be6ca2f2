// What the frame loop and the start and stop steps rely on of the 2D core,
// the widget toolkit and the world, each checked as the shell uses it.
#include <gtest/gtest.h>

#include <memory>

#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxobject.h"
#include "game/gui/click.h"
#include "game/gui/label.h"
#include "game/gui/panel.h"
#include "game/gui/tips.h"
#include "game/map/gamemap.h"
#include "game/map/warmap.h"
#include "game/misc/argument.h"
#include "game/world/stuff.h"
#include "game/world/wmouse.h"
#include "tests/game/world/world_fixture.h"

namespace {

using gamengine::gui::ui_mouse_event;

// ---- 2D core ---------------------------------------------------------------

// A frame on the canvas: BeginRender opens it (the rendering flag the script
// bridge and the frame's checks read) and empties the list; Render paints
// from the last queued to the first and closes it; a skipped present only
// drops the list.
TEST(CoreContract, CanvasFrameOpensPaintsLastQueuedFirstAndCloses) {
    gfx::WCanvas c(16, 8);
    EXPECT_EQ(c.GetW(), 16);
    EXPECT_EQ(c.GetH(), 8);
    EXPECT_FALSE(c.rendering());
    EXPECT_EQ(c.AcquireSoftCanvas(), &c) << "the software canvas is its own soft canvas";
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipped" : "presented");
        c.BeginRender();
        EXPECT_TRUE(c.rendering());
        EXPECT_TRUE(c.commands().empty());
        gfx::WBox front(4, 4, 0xF800), back(8, 8, 0x001F);
        c.SetDrawPos(0, 0);
        c.Draw(&front, 0);  // queued first: in front
        c.SetDrawPos(0, 0);
        c.Draw(&back, 0);
        EXPECT_EQ(c.commands().size(), 2u);
        c.Clear(0);
        gfx::PresentCanvas(&c, nullptr, skip);
        EXPECT_FALSE(c.rendering());
        if (!skip) {
            EXPECT_EQ(c.Row(1)[1], 0xF800);
            EXPECT_EQ(c.Row(6)[6], 0x001F);
        }
    }
}

// The war map's canvas is drawn into the main canvas as one picture at the
// top-left (style 0).
TEST(CoreContract, ACanvasDrawsIntoAnotherAsAPicture) {
    gfx::WCanvas war(8, 8), main(8, 8);
    war.BeginRender();
    gfx::WBox fill(8, 8, 0x07E0);
    war.SetDrawPos(0, 0);
    war.Draw(&fill, 0);
    war.SetDrawPos(0, 0);
    war.Render();
    main.BeginRender();
    const gfx::CanvasData& w = war.canvas();
    war.SetDrawPos(w.x0 - w.x1, w.y0 - w.y1);
    main.SetDrawPos(0, 0);
    main.Draw(&war, 0);
    main.SetDrawPos(0, 0);
    main.Render();
    EXPECT_EQ(main.Row(7)[7], 0x07E0);
}

// ---- widget toolkit --------------------------------------------------------

ui_mouse_event mouse_at(int x, int y) {
    ui_mouse_event e;
    e.x = x, e.y = y;
    return e;
}

class UiContract : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = new gamengine::gui::panel_top("g_LoginPanel");
        gamengine::gui::add_ref(root_);
    }
    void TearDown() override {
        gamengine::gui::get_tips().shutdown();
        gamengine::gui::clear_posted_messages();
        gamengine::gui::clear_leave_object();
        gamengine::gui::clear_modal_list();
        root_->release(1);
        EXPECT_EQ(gamengine::gui::click_uiobject::__drag_object, nullptr) << "none at shutdown";
    }
    gamengine::gui::click_uiobject* widget(int x, int y, int w, int h) {
        auto* b = new gamengine::gui::click_uiobject;
        b->_x = x, b->_y = y;
        b->_rect = gamengine::gui::ui_rect{0, 0, w, h};
        gamengine::gui::attach_child(root_, b);
        return b;
    }
    gamengine::gui::panel_top* root_ = nullptr;
};

// The root's mouse handling answers the new mouse-free flag: 0 when a widget
// took the mouse, the given flag otherwise; no capture, no drag handling.
TEST_F(UiContract, RootMouseMessageAnswersWhetherTheWorldMayUseTheMouse) {
    EXPECT_STREQ(root_->type_name(), "panel");
    widget(10, 10, 20, 20);
    const struct {
        int x, y, flag, want;
    } cases[] = {{15, 15, 1, 0}, {100, 100, 1, 1}, {100, 100, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " flag " << c.flag);
        ui_mouse_event e = mouse_at(c.x, c.y);
        EXPECT_EQ(gamengine::gui::process_drag_object(&e), 0);
        EXPECT_EQ(gamengine::gui::panel_top::mouse_message(root_, &e, c.flag), c.want);
    }
}

// The root renders its children into a canvas the frame has opened.
TEST_F(UiContract, RootRendersItsTreeIntoTheOpenFrame) {
    auto* b = new gamengine::gui::box(6, 4, 0xFFE0);
    b->_x = 2, b->_y = 1;
    gamengine::gui::attach_child(root_, b);
    gfx::WCanvas c(12, 8);
    c.BeginRender();
    root_->render(&c);
    c.Clear(0);
    gfx::PresentCanvas(&c, nullptr, false);
    EXPECT_EQ(c.Row(2)[3], 0xFFE0);
    EXPECT_EQ(c.Row(7)[11], 0);
}

// The draw sort's tooltip check: the tooltip goes when its owner is
// released, no longer under the mouse or hidden.
TEST_F(UiContract, TooltipCheckHidesForAnOwnerGoneFromTheMouse) {
    auto& t = gamengine::gui::get_tips();
    const struct {
        const char* what;
        void (*change)(gamengine::gui::click_uiobject*);
        bool hidden;
    } cases[] = {{"still under the mouse", [](gamengine::gui::click_uiobject*) {}, false},
                 {"left by the mouse", [](gamengine::gui::click_uiobject* w) { w->_state = 0; }, true},
                 {"hidden", [](gamengine::gui::click_uiobject* w) { w->set_hide(1); }, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* w = widget(0, 0, 10, 10);
        w->_state = 2;
        t.show("tip", 0, {1, 1}, w);
        ASSERT_FALSE(t.hidden());
        c.change(w);
        t.check_owner();
        EXPECT_EQ(t.hidden(), c.hidden);
        t.hide();
    }
}

// ---- world -----------------------------------------------------------------

// The registry the frame sorts and walks: find_live leaves released objects
// out; the walk keeps registry order; an object in the draw (m_inDraw) is not
// deleted by release_garbage until it is out of it.
TEST(WorldContract, RegistryFindWalkAndDeferredDeletion) {
    vell_test::probe_log log;
    gamengine::world::group g;
    auto* a = static_cast<vell_test::probe*>(g.add(new vell_test::probe(&log), 0, argument("")));
    auto* b = static_cast<vell_test::probe*>(g.add(new vell_test::probe(&log), 0, argument("")));
    EXPECT_EQ(g.find_live(a->_id), a);
    b->release();
    EXPECT_EQ(g.find_live(b->_id), nullptr);
    std::vector<gamengine::world::stuff*> seen;
    g.for_each([&](gamengine::world::stuff* s) { seen.push_back(s); });
    EXPECT_EQ(seen, (std::vector<gamengine::world::stuff*>{a, b}));
    b->m_inDraw = 1;
    g.release_garbage();
    EXPECT_EQ(log.count("delete " + std::to_string(b->_id)), 0) << "in the draw: kept";
    b->m_inDraw = 0;
    g.release_garbage();
    EXPECT_EQ(log.count("delete 2"), 1);
}

// The world cursor starts hidden at x -10000 with delay 3; its buttons go
// 0 -> 2 (pressed) -> 1 (held) -> 3 (released) -> 0 from the frame's bits.
TEST(WorldContract, WorldCursorStartStateAndButtonStates) {
    game::world::wmouse m;
    EXPECT_TRUE(m.cursor_hidden());
    EXPECT_TRUE(m.attachment_hidden());
    EXPECT_EQ(m.frame_time(), 3);
    EXPECT_EQ(m.last_x(), -10000);
    EXPECT_EQ(m.left_state(), 0);
    const int bits[] = {1, 1, 0, 0, 2};
    const int left[] = {2, 1, 3, 0, 0};
    const int right[] = {0, 0, 0, 0, 2};
    for (int i = 0; i < 5; ++i) {
        m.update_buttons(bits[i]);
        EXPECT_EQ(m.left_state(), left[i]) << i;
        EXPECT_EQ(m.right_state(), right[i]) << i;
    }
    gfx::WCanvas c(4, 4);
    c.BeginRender();
    m.draw(1, 1, &c);
    EXPECT_TRUE(c.commands().empty()) << "no cursor sprite: nothing queued";
    c.DropFrame();
}

// The map holders as the start steps make them: the map follows the hero and
// no button is held on it; the war map's canvas has the screen size.
TEST(WorldContract, MapHoldersStartState) {
    game::map::gamemap map;
    EXPECT_TRUE(map.follow);
    EXPECT_EQ(map.press_counter, 0);
    EXPECT_FALSE(map.mouse_message(false, {}));
    game::map::warmap war(64, 48);
    ASSERT_NE(war.canvas(), nullptr);
    EXPECT_EQ(war.canvas()->GetW(), 64);
    EXPECT_EQ(war.canvas()->GetH(), 48);
    EXPECT_TRUE(war.pending_event.empty());
}

}  // namespace
