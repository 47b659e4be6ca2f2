// Widgets with real script objects: codes for hover, press, click, drag and
// release from synthetic mouse records, the capture and the modal list, the
// world's share of the mouse, reference counts and releases, hide states,
// the posted queue and the tooltip; a fault in a widget's draw named for the
// crash guard.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "engine/gfx/gxcanvas.h"
#include "game/gui/tips.h"
#include "game/misc/frame_rates.h"
#include "platform/crash.h"
#include "platform/window.h"
#include "game/gui/root_panels.h"
#include "tests/game/gui/ui_fixture.h"
#include "tests/support/fault_filter.h"

using namespace gamengine::gui;

namespace vell_test {
namespace {

ui_mouse_event at(int x, int y, unsigned buttons = 0, int moved = 0) {
    ui_mouse_event e;
    e.x = x;
    e.y = y;
    e.buttons = buttons;
    e.moved = moved;
    return e;
}
ui_mouse_event released_at(int x, int y) {
    ui_mouse_event e = at(x, y);
    e.left_up = 1;
    return e;
}

click_uiobject* button(int x, int y, int w, int h) {
    auto* b = new click_uiobject;
    b->_x = x;
    b->_y = y;
    b->_rect = ui_rect{0, 0, w, h};
    return b;
}

class Mouse : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        if (HasFatalFailure()) return;
        base_live_ = counts().live;
        root_ = new panel_top("g_GamePanel");
        add_ref(root_);
    }
    void TearDown() override {
        if (root_) root_->release(1);
        if (second_root_) second_root_->release(1);
        root_ = second_root_ = nullptr;
        UiTest::TearDown();
        EXPECT_EQ(counts().live, base_live_) << "widgets leaked or freed twice";
        set_mouse_window(nullptr);
        if (window_) platform::destroy_window(window_);
    }
    // One frame of the main window: the capture first, then the root.
    // The answer: whether the world may use the mouse.
    int frame(ui_mouse_event e, panel_top* root = nullptr) {
        if (process_drag_object(&e)) return 0;
        return panel_top::mouse_message(root ? root : root_, &e, 1);
    }
    template <class T>
    T* add(T* w, const std::string& name, panel* parent = nullptr) {
        scripted(w, name);
        attach_child(parent ? parent : root_, w);
        return w;
    }
    bool with_window() {
        if (!platform::window_system_init()) return false;
        window_ = platform::create_window("ui", 0, 0, 64, 64);
        set_mouse_window(window_);
        return window_ != nullptr;
    }

    panel_top* root_ = nullptr;
    panel_top* second_root_ = nullptr;
    platform::WindowHandle window_ = nullptr;
    int base_live_ = 0;
};

TEST_F(Mouse, PressAndReleaseOverOneWidgetClicksAndGivesTheWorldTheMouseOnlyOutsideIt) {
    const bool window = with_window();
    add(button(10, 10, 20, 20), "b");
    EXPECT_EQ(frame(at(100, 100, 0, 1)), 1);
    EXPECT_EQ(codes(), "");
    EXPECT_EQ(frame(at(15, 15, 0, 1)), 0);
    EXPECT_EQ(codes(), "b:12 b:0");
    EXPECT_EQ(frame(at(15, 15, 1)), 0);
    EXPECT_EQ(codes(), "b:2");
    EXPECT_NE(click_uiobject::__drag_object, nullptr);
    if (window) {
        EXPECT_EQ(platform::mouse_capture_window(), window_);
    }
    EXPECT_EQ(frame(released_at(15, 15)), 0);
    EXPECT_EQ(codes(), "b:3065 b:3");
    EXPECT_EQ(click_uiobject::__drag_object, nullptr);
    EXPECT_EQ(platform::mouse_capture_window(), nullptr);
    EXPECT_EQ(frame(at(100, 100, 0, 1)), 1);
    EXPECT_EQ(codes(), "b:1");
}

TEST_F(Mouse, DragFromOneWidgetToAnotherSendsDragLongPressOnceThenDropOnTheTarget) {
    add(button(0, 0, 20, 20), "a");
    add(button(50, 0, 20, 20), "b");
    frame(at(5, 5, 0, 1));
    EXPECT_EQ(codes(), "a:12 a:0");
    frame(at(5, 5, 1));
    EXPECT_EQ(codes(), "a:2");
    EXPECT_EQ(frame(at(55, 5, 1, 1)), 0);
    EXPECT_EQ(codes(), "a:11");
    fake_now() += 501;
    frame(at(55, 5, 1));
    frame(at(55, 5, 1));
    EXPECT_EQ(codes(), "a:14");
    ui_mouse_event wheel = at(55, 5, 1);
    wheel.vstep = -120;
    wheel.hstep = 120;
    frame(wheel);
    EXPECT_EQ(codes(), "a:9 a:18");
    frame(released_at(55, 5));
    EXPECT_EQ(codes(), "a:3065 a:1 b:0 b:15");
}

TEST_F(Mouse, WithoutDragModeTheHoverGoesOnDuringTheCapture) {
    auto* a = add(button(0, 0, 20, 20), "a");
    a->_mode_drag = 0;
    add(button(50, 0, 20, 20), "b");
    frame(at(5, 5, 0, 1));
    frame(at(5, 5, 1));
    EXPECT_EQ(codes(), "a:12 a:0 a:2");
    frame(at(55, 5, 1, 1));
    EXPECT_EQ(codes(), "a:11 a:1 b:12 b:0");
    frame(at(5, 5, 1, 1));  // back over a, still held: a is entered anew, b left
    EXPECT_EQ(codes(), "a:11 b:1 a:12 a:0");
}

// The holder's script releases it from inside the capture's handling while
// nothing else holds it: the widget lives to the end of the call, gets no
// further code, then goes with its destruction code once.
TEST_F(Mouse, HolderReleasedByItsScriptDuringTheDragIsKeptForTheCallAndDestroyedOnce) {
    const bool window = with_window();
    auto* a = add(button(0, 0, 20, 20), "a");
    a->_mode_drag = 0;
    frame(at(5, 5, 0, 1));
    frame(at(5, 5, 1));
    frame(at(100, 100, 1, 1));  // leaves a; the leave object holds it
    frame(at(100, 100, 1, 1));  // the leave object lets go
    EXPECT_EQ(codes(), "a:12 a:0 a:2 a:11 a:1 a:11");
    EXPECT_EQ(a->m_ref, 1);  // its parent's entry only
    on("a", 11, "uitest.release(me.handle)");
    fake_now() += 600;  // a long press is due in the same frame
    const int live = counts().live;
    EXPECT_EQ(frame(at(110, 100, 1, 1)), 1);
    EXPECT_EQ(codes(), "a:11 a:13");
    EXPECT_EQ(counts().live, live - 1);
    EXPECT_EQ(click_uiobject::__drag_object, nullptr);
    if (window) {
        EXPECT_EQ(platform::mouse_capture_window(), nullptr);
    }
    EXPECT_EQ(frame(released_at(110, 100)), 1);
    EXPECT_EQ(codes(), "");
}

TEST_F(Mouse, WidgetThatLetsTheMouseThroughSharesHoverAndWheelWithThePanelBehind) {
    auto* p = add(new panel("p", false, false), "p");
    p->_rect = ui_rect{0, 0, 100, 100};
    auto* w = add(button(10, 10, 20, 20), "w", p);
    w->_capture_mouse = 0;
    ui_mouse_event e = at(15, 15, 0, 1);
    e.vstep = 120;
    EXPECT_EQ(frame(e), 0);
    EXPECT_EQ(codes(), "w:10 w:12 w:0 p:10 p:12 p:0");
    ASSERT_EQ(root_->_last_hover.size(), 2u);
    EXPECT_EQ(root_->_last_hover[0].get(), w);
    // An empty click rectangle is never hit, a point off the panel's
    // rectangle reaches none of its children.
    auto* empty = add(button(200, 200, 0, 0), "e");
    EXPECT_EQ(frame(at(200, 200, 0, 1)), 1);
    EXPECT_EQ(codes(), "w:1 p:1");
    w->_rect = ui_rect{0, 0, 500, 500};  // beyond p's computed rectangle
    EXPECT_EQ(frame(at(150, 150, 0, 1)), 1);
    EXPECT_EQ(codes(), "");
    (void)empty;
}

TEST_F(Mouse, ModalWidgetTakesTheMouseFromTheWorldAndTheFrontOneIsHitTested) {
    auto* back = add(new panel("back", false, false), "back");
    auto* front = add(new panel("front", false, false), "front");
    set_zorder(front, -1);
    auto* m_back = add(button(0, 0, 20, 20), "mb", back);
    auto* m_front = add(button(50, 0, 20, 20), "mf", front);
    auto* other = add(button(100, 0, 20, 20), "o");
    click_uiobject::set_modal(true, m_back);  // made modal first, but its panel is behind
    click_uiobject::set_modal(true, m_front);
    EXPECT_EQ(front_modal(), m_front);
    EXPECT_EQ(frame(at(300, 300, 0, 1)), 0);  // nothing hit, still no mouse for the world
    EXPECT_EQ(frame(at(105, 5, 0, 1)), 0);
    EXPECT_EQ(frame(at(5, 5, 0, 1)), 0);
    EXPECT_EQ(codes(), "");
    EXPECT_EQ(frame(at(55, 5, 0, 1)), 0);
    EXPECT_EQ(codes(), "mf:12 mf:0");
    // A hidden front modal widget is taken off the list when met: that frame
    // runs without one, the next one uses the next.
    m_front->set_hide(1);
    EXPECT_EQ(frame(at(5, 5, 0, 1)), 0);
    EXPECT_EQ(front_modal(), m_back);
    EXPECT_EQ(codes(), "mf:1 mb:12 mb:0");
    EXPECT_EQ(frame(at(105, 5, 0, 1)), 0);
    EXPECT_EQ(codes(), "mb:1");
    // The chat window's root hit-tests nothing while a modal widget exists.
    second_root_ = new panel_top("child_window::panel");
    add_ref(second_root_);
    second_root_->_child_window = 1;
    auto* chat = button(0, 0, 20, 20);
    scripted(chat, "chat");
    attach_child(second_root_, chat);
    EXPECT_EQ(frame(at(5, 5, 0, 1), second_root_), 0);
    EXPECT_EQ(codes(), "");
    click_uiobject::set_modal(false, m_back);
    EXPECT_EQ(frame(at(5, 5, 0, 1), second_root_), 0);
    EXPECT_EQ(codes(), "chat:12 chat:0");
    EXPECT_EQ(modal_count(), 0u);
    (void)other;
}

TEST_F(Mouse, DisablingAPressedWidgetSendsLeaveAtTheNextFrameAndEnablingSendsNoEnter) {
    auto* b = add(button(0, 0, 20, 20), "b");
    frame(at(5, 5, 0, 1));
    frame(at(5, 5, 1));
    frame(released_at(5, 5));
    frame(at(5, 5, 1));
    EXPECT_EQ(codes(), "b:12 b:0 b:2 b:3065 b:3 b:2");
    b->disable(true);
    EXPECT_EQ(codes(), "");
    frame(released_at(5, 5));
    EXPECT_EQ(codes(), "b:3065 b:1");
    b->disable(false);
    frame(at(5, 5));
    EXPECT_EQ(codes(), "b:0");  // enter comes with the mouse over it anew
}

TEST_F(Mouse, RightButtonDownUpAndDrop) {
    add(button(0, 0, 20, 20), "b");
    frame(at(5, 5, 2, 1));
    frame(at(5, 5, 2));
    ui_mouse_event up = at(5, 5);
    up.right_up = 1;
    frame(up);
    frame(up);
    EXPECT_EQ(codes(), "b:12 b:0 b:5 b:6 b:16");
}

TEST_F(Mouse, UpdateTickArrivesOncePerFrameAndStillWhenHidden) {
    auto* p = add(new panel("p", false, false), "p");
    p->_rect = ui_rect{0, 0, 50, 50};
    p->_need_update = 1;
    root_->render(nullptr);
    frame(at(5, 5, 0, 1));
    EXPECT_EQ(codes(), "p:2064 p:12 p:0");
    root_->render(nullptr);
    frame(at(5, 5));
    EXPECT_EQ(codes(), "p:2064");
    p->set_hide(1);
    EXPECT_EQ(codes(), "p:2062");
    root_->render(nullptr);
    frame(at(100, 100, 0, 1));
    EXPECT_EQ(codes(), "p:2064");  // a hidden panel delivers no queued code
}

TEST_F(Mouse, ClickOnAPanelRaisesItAndTellsTheDialogManager) {
    auto* a = add(new panel("a", false, true), "a");
    auto* b = add(new panel("b", false, true), "b");
    a->_rect = b->_rect = ui_rect{0, 0, 50, 50};
    b->_x = 100;
    EXPECT_EQ(root_->_children.front(), a);
    frame(at(105, 5, 1, 1));
    EXPECT_EQ(root_->_children.front(), b);
    EXPECT_EQ(b->_zorder, -1);
    EXPECT_EQ(eval("recorder.raised"), "['b']");
    // A container never raises.
    auto* c = add(new panel("c", true, false), "c");
    c->_rect = ui_rect{0, 0, 10, 10};
    c->_y = 300;
    frame(released_at(105, 5));
    frame(at(5, 305, 1, 1));
    EXPECT_NE(root_->_children.front(), c);
}

// The second mouse path walks the tree front to back with a flag that the
// first widget hit takes; a disabled ancestor keeps its widgets quiet.
TEST_F(Mouse, DispatchMouseGivesTheFlagToTheFrontWidgetOnly) {
    auto* p = add(new panel("p", false, false), "p");
    p->_rect = ui_rect{0, 0, 100, 100};
    add(button(0, 0, 20, 20), "a", p);
    add(button(0, 0, 20, 20), "b", p);
    ui_mouse_event e = at(5, 5, 0, 1);
    EXPECT_EQ(root_->dispatch_mouse(&e, 1, ui_point{5, 5}), 0);
    root_->dispatch_messages();
    EXPECT_EQ(codes(), "a:12 a:0");
    p->disable(true);
    EXPECT_EQ(root_->dispatch_mouse(&e, 1, ui_point{5, 5}), 0);
    root_->dispatch_messages();
    EXPECT_EQ(codes(), "");  // hit, so the flag is taken, but nothing reaches it
    p->set_hide(1);
    EXPECT_EQ(codes(), "p:2062");
    EXPECT_EQ(root_->dispatch_mouse(&e, 1, ui_point{5, 5}), 1);
}

// ---- references and releases ------------------------------------------------

TEST_F(Mouse, AttachingToANewParentLeavesTheOldOneAndCountsStayExact) {
    auto* p1 = add(new panel("p1", false, false), "p1");
    auto* p2 = add(new panel("p2", false, false), "p2");
    auto* w = add(button(0, 0, 5, 5), "w", p1);
    EXPECT_EQ(w->m_ref, 1);
    EXPECT_EQ(p1->m_ref, 2);  // root's entry, w's parent reference
    attach_child(p2, w);
    EXPECT_TRUE(p1->_children.empty());
    EXPECT_EQ(w->_parent, p2);
    EXPECT_EQ(w->m_ref, 1);
    EXPECT_EQ(p1->m_ref, 1);
    EXPECT_EQ(p2->m_ref, 2);
    const int live = counts().live;
    p1->release(0);
    EXPECT_EQ(counts().live, live - 1);
    EXPECT_EQ(codes(), "p1:13");
    p2->release(0);
    EXPECT_EQ(codes(), "w:13 p2:13");  // the child's code before its panel's
    EXPECT_EQ(counts().live, live - 3);
}

TEST_F(Mouse, ReleasedWidgetInTheHoverListLivesUntilTheNextFrameAndGetsNoMoreCodes) {
    auto* w = add(button(0, 0, 20, 20), "w");
    frame(at(5, 5, 0, 1));
    EXPECT_EQ(codes(), "w:12 w:0");
    const int releases = counts().releases;
    const int live = counts().live;
    w->release(0);
    w->release(0);
    EXPECT_EQ(counts().releases, releases + 1);
    EXPECT_EQ(counts().live, live);  // the hover list still holds it
    post_message(w, 2063);
    frame(at(100, 100, 0, 1));
    EXPECT_EQ(codes(), "w:13");
    EXPECT_EQ(counts().live, live - 1);
}

TEST_F(Mouse, ScriptReleasingAWidgetFromAPostedCodeAndMoveToFront) {
    auto* p = add(new panel("p", false, false), "p");
    auto* a = add(button(0, 0, 5, 5), "a", p);
    auto* b = add(button(0, 0, 5, 5), "b", p);
    auto* c = add(button(0, 0, 5, 5), "c", p);
    set_zorder(c, -1);
    EXPECT_EQ(p->_children, (std::vector<uiobject*>{c, a, b}));
    panel::move_to_front(p, c);
    EXPECT_EQ(c->_zorder, -2);
    panel::move_to_front(p, b);
    EXPECT_EQ(p->_children, (std::vector<uiobject*>{b, c, a}));
    on("a", 2063, "uitest.release(me.handle)");
    post_message(a, 2063);
    post_message(a, 2063);  // released by the first: dropped
    frame(at(300, 300));
    EXPECT_EQ(codes(), "a:2063 a:13");
    EXPECT_EQ(posted_message_count(), 0u);
    EXPECT_EQ(p->m_ref, 3);  // root's entry, b and c
}

TEST_F(Mouse, BoundingRectangleGrowsWithMovedChildrenAndNeverShrinks) {
    auto* p = add(new panel("p", false, false), "p");
    p->_rect = ui_rect{0, 0, 10, 10};
    auto* inner = add(new panel("inner", false, false), "i", p);
    inner->_rect = ui_rect{0, 0, 4, 4};
    inner->_x = 2;
    EXPECT_EQ(root_->get_rect()->w, 10);
    auto* w = add(button(0, 0, 5, 5), "w", inner);
    w->_x = -20;
    w->_y = 30;
    grow_parent_rects(w, inner);
    const ui_rect r = *p->get_rect();
    EXPECT_EQ(r.x, -18);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, 28);
    EXPECT_EQ(r.h, 35);
    EXPECT_EQ(root_->get_rect()->x, -18);
    w->_x = 0;
    grow_parent_rects(w, inner);
    EXPECT_EQ(p->get_rect()->x, -18);
}

TEST(HideRule, LockedStatesAndPlainStates) {
    struct Case {
        int start, state, after;
    } cases[] = {
        {0, 1, 1}, {1, 0, 0}, {255, 0, 255}, {255, 1, 255}, {255, 2, 0}, {0, -1, 255}, {1, 1, 1}, {0, 2, 0},
    };
    for (const Case& c : cases) {
        click_uiobject w;
        w._hide = std::uint8_t(c.start);
        set_hide_state(c.state, &w);
        EXPECT_EQ(w._hide, c.after) << c.start << " " << c.state;
    }
}

TEST_F(Mouse, CodesQueuedDuringDeliveryWaitForTheNextDispatch) {
    auto* w = add(button(0, 0, 5, 5), "w");
    w->queue_message(12);
    on("w", 12, "uitest.hide(me.handle, 1)");
    w->queue_message(3);
    w->dispatch_messages();
    EXPECT_EQ(codes(), "w:12 w:3");  // hidden widgets deliver too
    // A widget without a script object drops its codes silently.
    auto* silent = button(0, 0, 5, 5);
    attach_child(root_, silent);
    silent->queue_message(0);
    silent->dispatch_messages();
    EXPECT_EQ(codes(), "");
}

// ---- the tooltip ----------------------------------------------------------------

TEST_F(Mouse, ScriptDrawnTooltipIsShownAndHiddenThroughTheScript) {
    auto* w = add(button(0, 0, 20, 20), "w");
    click_uiobject::set_tips(1, w, "hello");
    frame(at(5, 5, 0, 1));
    EXPECT_EQ(eval("recorder.tips"), "[(1, 'hello')]");
    EXPECT_EQ(get_tips().owner(), w);
    frame(at(100, 100, 0, 1));
    get_tips().check_owner();
    EXPECT_EQ(eval("recorder.tips"), "[(1, 'hello'), (0, None)]");
    EXPECT_TRUE(get_tips().hidden());
    // Set while over: shown at once.
    frame(at(5, 5, 0, 1));
    click_uiobject::set_tips(1, w, "again");
    EXPECT_EQ(eval("recorder.tips[-1]"), "(1, 'again')");
    // Disabled while hovered: the tooltip goes, and stays gone when the
    // mouse leaves.
    PyObject* handle = PyObject_GetAttrString(w->script_object(), "handle");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(run("import pyui\npyui.click_disable(" + std::to_string(PyLong_AsLongLong(handle)) + ", 1)"));
    Py_DECREF(handle);
    ASSERT_EQ(w->_state, 4);
    get_tips().check_owner();
    EXPECT_TRUE(get_tips().hidden());
    frame(at(100, 100, 0, 1));
    get_tips().check_owner();
    EXPECT_TRUE(get_tips().hidden());
    get_tips().hide();
}

TEST_F(Mouse, TooltipDelayCountsLogicFramesAtAnyRateAndKeepsOnTheCanvas) {
    gfx::WCanvas canvas(1024, 768);
    auto* w = add(button(1000, 740, 24, 28), "w");
    click_uiobject::set_tips(0, w, "tip");
    struct Case {
        int fps;
        int frames_hidden;
    } cases[] = {{30, 14}, {15, 29}, {10, 44}, {60, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        org_fps = c.fps;
        get_tips().hide();
        frame(at(1020, 760, 0, 1));
        frame(at(100, 100, 0, 1));  // leave so that the next frame enters again
        frame(at(1020, 760, 0, 1));
        ASSERT_FALSE(get_tips().hidden());
        ui_mouse_event e = at(1020, 760);
        int drawn_after = -1;
        for (int i = 0; i < 100 && drawn_after < 0; ++i) {
            canvas.BeginRender();
            get_tips().draw(&canvas, &e);
            if (!canvas.commands().empty()) drawn_after = i;
            canvas.DropFrame();
        }
        EXPECT_EQ(drawn_after, c.frames_hidden);
    }
    org_fps = 30;
    // Kept on the canvas: x pulled in from the right edge, y above the mouse.
    const int tw = get_tips().text_width();
    EXPECT_EQ(get_tips().draw_pos().x, std::min(1015, 1024 - (tw + 4) - 6));
    EXPECT_EQ(get_tips().draw_pos().y, 740);
    // Hiding the owner's ancestor hides the tooltip at the draw sort.
    root_->set_hide(1);
    get_tips().check_owner();
    EXPECT_TRUE(get_tips().hidden());
    EXPECT_EQ(get_tips().owner(), nullptr);
}

}  // namespace
}  // namespace vell_test

namespace vell_test {
namespace {

// The roots the script host hands out are real root panels; making them
// anew releases the old trees while the scripts still run.
TEST_F(UiTest, InitPanelHandsOutRootPanelsAndReleasesTheirTreesOnRestart) {
    ASSERT_EQ(init_panel(1), 0);
    panel_top* game = game_root();
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->_name, "g_GamePanel");
    EXPECT_STREQ(game->type_name(), "panel");
    EXPECT_EQ(login_root()->_name, "g_LoginPanel");
    EXPECT_EQ(eval("__import__('game').panel"), std::to_string(gamepy::game_root_panel()));
    EXPECT_EQ(gamepy::engine_handles().find(gamepy::game_root_panel(), gamepy::object_kind::root_panel), game);
    auto* child = new click_uiobject;
    scripted(child, "c");
    attach_child(game, child);
    const int live = counts().live;
    ASSERT_EQ(init_panel(0), 0);
    EXPECT_EQ(codes(), "c:13");
    EXPECT_EQ(counts().live, live - 1);  // two roots gone, two made, the child gone
}

// ---- drawing faults --------------------------------------------------------------

// Widgets whose draw hits a processor fault.
struct faulting_widget : click_uiobject {
    void draw(gfx::WCanvas*) override { platform::crash::write_to_address_zero(); }
};
struct faulting_panel : panel {
    faulting_panel() : panel("faulting", true, false) {}
    void draw(gfx::WCanvas*) override { platform::crash::write_to_address_zero(); }
};

TEST_F(Mouse, FaultInAWidgetsDrawNamesItsClassThenReachesTheCrashGuard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [this](uiobject* w) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        platform::crash::set_unhandled_filter(report_fault_filter);
        attach_child(root_, button(0, 0, 4, 4));
        attach_child(root_, w);
        gfx::WCanvas canvas(32, 32);
        canvas.BeginRender();
        root_->render(&canvas);  // the frame's render of the root panel
        std::_Exit(0);           // never resumes
    };
    EXPECT_EXIT(child(new faulting_widget), testing::KilledBySignal(SIGSEGV),
                std::string("gui\\\\uiobject.cpp\\(87\\):[^\n]*faulting_widget draw\n(.|\n)*") + k_guard_saw_null_write);
    EXPECT_EXIT(child(new faulting_panel), testing::KilledBySignal(SIGSEGV),
                std::string("gui\\\\uiobject.cpp\\(87\\):[^\n]*faulting_panel draw\n(.|\n)*") + k_guard_saw_null_write);
}

}  // namespace
}  // namespace vell_test
