// The micro client's edit-box panel lift in the running game: the scripts
// give the base data with the micro-client mode on, and the frame loop lifts
// the panel of a box the player pressed (never of a box that was only created
// or shown), once, so that the box stands at the set fraction of the window
// height; Enter or pyui.exedit_adjust_end puts it back. Without the mode
// nothing moves.
#include <gtest/gtest.h>

#include <string>

#include "engine/win32/screen_modes.h"
#include "game/misc/input.h"
#include "tests/game/shell/shell_fixture.h"

namespace shell_test {
namespace {

namespace input = gamengine::input;

class MicroEdit : public GameShell {
public:
    void SetUp() override {
        GameShell::SetUp();
        ASSERT_TRUE(run("import pyapp, pyui, shelltest\n"
                        "class Owner:\n"
                        "    def __init__(self):\n        self.codes = []\n"
                        "    def on_message(self, code):\n        self.codes.append(code)\n"
                        "root = " + std::to_string(gamepy::login_root_panel()) + "\n"
                        "panel_owner, edit_owner = Owner(), Owner()\n"
                        "def coord(h):\n"
                        "    try:\n        return repr(pyui.base_abs_coord(h))\n"
                        "    except Exception:\n        return 'gone'\n"));
    }
    void TearDown() override {
        auto& dev = input::mouse_device::instance();
        dev.buttons = 0;
        GameShell::TearDown();
        g_OpenGLCanvas = 0;
    }
    // The value of a script expression, as text.
    std::string eval(const std::string& expression) {
        events().clear();
        if (!run("shelltest.note(str(" + expression + "))")) return "error";
        return events().empty() ? "none" : events().back();
    }
    // A press and release of the left button at (x, y), a frame each.
    void press_and_release(int x, int y) {
        auto& dev = input::mouse_device::instance();
        dev.move(x, y);
        dev.buttons = input::mouse_device::button_left;
        frame();
        dev.buttons = 0;
        dev.left_released = 1;
        frame();
    }
    // A dialog at (0, 500) with an edit box at (10, 40) in it (or beside it
    // at (10, 540)), the dialog set up to be lifted for the box (half the
    // window height, 10 pixels).
    void make_dialog(bool box_inside = true) {
        ASSERT_TRUE(run(std::string("p = pyui.create(panel_owner, root, 'panel', 0, 500, \"name='dlg'\")\n") +
                        (box_inside ? "e = pyui.create(edit_owner, p, 'edit', 10, 40, 'width=100 height=16')\n"
                                    : "e = pyui.create(edit_owner, root, 'edit', 10, 540, 'width=100 height=16')\n") +
                        "pyui.exedit_adjust_panel(e, p, 0.5, 10)\n"));
    }
    // Where the box's top stands while its panel is lifted.
    int lifted_top() { return int(0.5 * g_CanvasHeight) - std::stoi(eval("pyui.base_get_size(e)[1]")) - 10; }
};

TEST_F(MicroEdit, PressLiftsThePanelOnceEnterAndAdjustEndPutItBack) {
    ASSERT_TRUE(run("pyapp.set_base_data('a', 'b', '1', '1', '1')"));
    make_dialog();
    // Created (and made active): nothing moves, frame after frame.
    frame();
    frame();
    EXPECT_EQ(eval("coord(p)"), "(0, 500)");

    press_and_release(20, 541);
    const int top = lifted_top();
    EXPECT_EQ(eval("coord(e)"), "(10, " + std::to_string(top) + ")");
    frame();
    EXPECT_EQ(eval("coord(e)"), "(10, " + std::to_string(top) + ")") << "lifted once, not again";

    // Enter: the panel goes back and the box reports Enter once.
    input::key_down(13);
    frame();
    EXPECT_EQ(eval("coord(p)"), "(0, 500)");
    EXPECT_EQ(eval("edit_owner.codes.count(2065)"), "1");
    frame();
    EXPECT_EQ(eval("coord(p)"), "(0, 500)") << "Enter's click ends the lift until the next press";

    // Pressed again, then put back by the script.
    press_and_release(20, 541);
    EXPECT_EQ(eval("coord(e)"), "(10, " + std::to_string(top) + ")");
    ASSERT_TRUE(run("pyui.exedit_adjust_end(e)"));
    EXPECT_EQ(eval("coord(p)"), "(0, 500)");
    frame();
    EXPECT_EQ(eval("coord(p)"), "(0, 500)");
}

TEST_F(MicroEdit, TheLiftFollowsTheCanvasMadeForANewWindowSize) {
    // The window went to 800 x 600 (software canvas); then the base data.
    const int old_w = g_CanvasWidth, old_h = g_CanvasHeight;
    g_CanvasWidth = 800, g_CanvasHeight = 600;
    recreate_canvas();
    ASSERT_TRUE(run("pyapp.set_base_data('a', 'b', '1', '1', '1')"));
    make_dialog();
    press_and_release(20, 541);
    EXPECT_EQ(eval("coord(e)"), "(10, " + std::to_string(300 - std::stoi(eval("pyui.base_get_size(e)[1]")) - 10) + ")");
    g_CanvasWidth = old_w, g_CanvasHeight = old_h;
}

TEST_F(MicroEdit, WithoutTheModeAPressedBoxLeavesItsPanel) {
    ASSERT_TRUE(run("pyapp.set_base_data('a', 'b', '1', '0', '1')"));
    make_dialog();
    press_and_release(20, 541);
    frame();
    EXPECT_EQ(eval("2 in edit_owner.codes"), "True") << "the press reached the box";
    EXPECT_EQ(eval("coord(p)"), "(0, 500)");
}

TEST_F(MicroEdit, PanelReleasedByTheScriptStaysUntilItsLiftedBoxGoes) {
    // The script lets go of the panel while its box may still lift it: the
    // box keeps it alive (it held a bare pointer once: ASan saw the lift read
    // a freed panel), and the panel goes with the box.
    ASSERT_TRUE(run("pyapp.set_base_data('a', 'b', '1', '1', '0')"));
    make_dialog(false);
    ASSERT_TRUE(run("pyui.release(p, 'p')"));
    frame();
    ASSERT_TRUE(run("pyui.exedit_down(e)"));
    frame();
    EXPECT_EQ(eval("coord(p)"), "(0, " + std::to_string(500 + lifted_top() - 540) + ")") << "lifted while released";
    ASSERT_TRUE(run("pyui.release(e, 'e')"));
    frame();
    EXPECT_EQ(eval("coord(e)"), "gone");
    EXPECT_EQ(eval("coord(p)"), "gone");
}

}  // namespace
}  // namespace shell_test
