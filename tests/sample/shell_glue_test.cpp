// The joins between the frame loop, the window-size switches, the window
// handlers' services and the script module pyapp: each side sees the
// other's state through the tables install_shell_glue fills.
#include <gtest/gtest.h>

#include "engine/gfx/gxcanvas.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/screen_modes.h"
#include "engine/win32/screenshot.h"
#include "engine/win32/shell_services.h"
#include "game/frame.h"
#include "game/python/app_host.h"
#include "game/shell_glue.h"
#include "game/shell_services.h"

namespace {

class ShellGlue : public ::testing::Test {
protected:
    void SetUp() override {
        game::install_shell_services();
        game::install_shell_glue();
        reset_frame_state();
    }
    void TearDown() override {
        delete g_Canvas;
        g_Canvas = nullptr;
        reset_frame_state();
    }
};

TEST_F(ShellGlue, ScriptsSwitchTheFrameLoopsModeAndEverySideSeesIt) {
    ASSERT_NE(script_app().set_game_mode, nullptr);
    script_app().set_game_mode(2);
    EXPECT_EQ(game_mode(), 2);
    EXPECT_EQ(script_app().game_mode(), 2);
    ASSERT_NE(get_screen_hooks().game_mode, nullptr);
    EXPECT_EQ(get_screen_hooks().game_mode(), 2);
    EXPECT_EQ(win32shell::services().game_mode(), 2);
    set_game_mode(1);
    EXPECT_EQ(win32shell::services().game_mode(), 1);
}

TEST_F(ShellGlue, TheCanvasIsTheFrameLoopsOwnAndIsDeletedThroughTheSizeSwitch) {
    EXPECT_EQ(win32shell::services().canvas(), nullptr);
    ASSERT_NE(get_screen_hooks().canvas_exists, nullptr);
    EXPECT_FALSE(get_screen_hooks().canvas_exists());
    g_Canvas = new gfx::WCanvas(64, 32);
    EXPECT_EQ(win32shell::services().canvas(), g_Canvas);
    EXPECT_EQ(script_app().canvas(), g_Canvas);
    EXPECT_TRUE(get_screen_hooks().canvas_exists());
    ASSERT_NE(get_screen_hooks().delete_canvas, nullptr);
    get_screen_hooks().delete_canvas();
    EXPECT_EQ(g_Canvas, nullptr);
    EXPECT_FALSE(get_screen_hooks().canvas_exists());
}

TEST_F(ShellGlue, SoftRestartAndScreenshotsReachTheirOwners) {
    g_SoftRestart = false;
    ASSERT_NE(script_app().set_soft_restart, nullptr);
    script_app().set_soft_restart(true);
    EXPECT_TRUE(g_SoftRestart);
    script_app().set_soft_restart(false);
    EXPECT_FALSE(g_SoftRestart);
    EXPECT_NE(get_screenshot_hooks().window_dc, nullptr);
    EXPECT_NE(get_screen_hooks().dock_chat_window, nullptr);
    EXPECT_NE(get_screen_hooks().canvas_on_fullscreen, nullptr);
}

}  // namespace
