// The table through which the shell runs the game: what the shell does with
// no game handed to it, and with a table that leaves some steps out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/win32/game_steps.h"

namespace {

std::vector<std::string> g_ran;

class GameStepsTest : public ::testing::Test {
protected:
    void SetUp() override { g_ran.clear(); }
    void TearDown() override {
        win32shell::set_game_hooks(nullptr);
        while (win32shell::take_close_request()) {
        }
    }
};

}  // namespace

TEST_F(GameStepsTest, WithoutAGameStepsSucceedAndTheCloseRequestIsTheShellsOwn) {
    win32shell::set_game_hooks(nullptr);
    win32shell::set_client_number(3);
    EXPECT_TRUE(win32shell::game_init(true));
    EXPECT_TRUE(win32shell::game_beforecreate(true));
    win32shell::init_canvas();
    win32shell::game_aftercreated();
    win32shell::game_beforeexit();
    win32shell::game_close(true);

    EXPECT_FALSE(win32shell::take_close_request());
    win32shell::request_close();
    win32shell::request_close();
    EXPECT_TRUE(win32shell::take_close_request());
    EXPECT_FALSE(win32shell::take_close_request()) << "taking clears the request";
}

TEST_F(GameStepsTest, StepsLeftOutOfTheTableFallBackToTheEmptyOnes) {
    win32shell::GameHooks hooks{};
    hooks.game_init = [](bool first) {
        g_ran.push_back(first ? "init first" : "init again");
        return false;
    };
    hooks.game_beforeexit = [] { g_ran.push_back("beforeexit"); };
    hooks.take_close_request = [] {
        g_ran.push_back("take");
        return true;
    };
    win32shell::set_game_hooks(&hooks);

    EXPECT_FALSE(win32shell::game_init(true)) << "the game's answer is the shell's";
    EXPECT_TRUE(win32shell::game_beforecreate(true));
    win32shell::set_client_number(2);
    win32shell::init_canvas();
    win32shell::game_aftercreated();
    win32shell::game_beforeexit();
    win32shell::game_close(false);
    win32shell::request_close();
    EXPECT_TRUE(win32shell::take_close_request());
    EXPECT_EQ(g_ran, (std::vector<std::string>{"init first", "beforeexit", "take"}));

    // Back to no game: the request raised above went to the shell's own flag.
    win32shell::set_game_hooks(nullptr);
    EXPECT_TRUE(win32shell::take_close_request());
}
