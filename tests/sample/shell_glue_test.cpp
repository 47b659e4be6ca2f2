// The entries install_shell_glue fills in the hook tables of the window
// shell, the screenshots and pyapp, seen from the side that calls them.
#include <gtest/gtest.h>

#include "engine/win32/screen_modes.h"
#include "engine/win32/screenshot.h"
#include "game/python/app_host.h"
#include "game/shell_glue.h"
#include "game/shell_services.h"
#include "game/world/stuff_counts.h"

namespace {

TEST(ShellGlue, FillsTheOpenEntriesAndKeepsWhatOthersSet) {
    // An entry set before the glue stays.
    screen_hooks before = get_screen_hooks();
    before.game_mode = [] { return 3; };
    set_screen_hooks(before);
    script_app_host app = script_app();
    app.game_mode = [] { return 2; };
    set_script_app_host(app);

    game::install_shell_glue();

    ASSERT_NE(get_screen_hooks().game_mode, nullptr);
    EXPECT_EQ(get_screen_hooks().game_mode(), 3);
    ASSERT_NE(script_app().game_mode, nullptr);
    EXPECT_EQ(script_app().game_mode(), 2);
    EXPECT_NE(get_screen_hooks().dock_chat_window, nullptr);
    EXPECT_NE(get_screenshot_hooks().window_dc, nullptr);
    EXPECT_NE(game::get_shell_screen_hooks().save_screenshot, nullptr);
}

TEST(ShellGlue, PyappCountsTheWorldsObjects) {
    game::install_shell_glue();
    ASSERT_NE(script_app().world_counts, nullptr);
    auto& walkers = game::world::walker_counts();
    const game::world::instance_pair saved = walkers;
    walkers.live = 4;
    walkers.created = 7;
    int out[9] = {};
    script_app().world_counts(out);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[5], 4);
    EXPECT_EQ(out[6], 7);
    walkers = saved;
}

}  // namespace
