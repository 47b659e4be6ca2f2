// The window shell's timed sections, on a clock the test moves: each step of
// the start and every frame is a section with its own threshold, none of
// them accumulated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/win32/GameApp.h"
#include "engine/win32/game_steps.h"
#include "engine/win32/gxwnd.h"
#include "engine/win32/main.h"
#include "game/game.h"
#include "game/misc/input.h"
#include "platform/window.h"
#include "tests/support/timer_recorder.h"

using vell_test::stopped_timer;
using vell_test::timer_recorder;

namespace {

// Each step takes a known time on the test's clock.
class StepApp : public WApplication {
public:
    StepApp() : WApplication(nullptr) {}
    bool CreateMainWindow() override { return Create(0, 0, 160, 120); }
    void AfterCreate() override { timer_recorder::advance(150); }
    void AfterCreated() override { timer_recorder::advance(5); }
    void Idle() override {
        timer_recorder::advance(40);
        m_destroyed = 1;
        platform::post_quit_message(0);
    }
};

class TimedSections : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::window_system_init()); }
    void TearDown() override { platform::window_system_quit(); }
};

TEST_F(TimedSections, RunTimesEachStartStepAndEveryFrame) {
    StepApp app;
    ASSERT_TRUE(app.CreateMainWindow());
    timer_recorder timers;
    app.Run();
    const std::vector<stopped_timer> expected = {
        {"AfterCreate", 100, false, 150, 0}, {"Show", 100, false, 0, 0},   {"Update", 100, false, 0, 0},
        {"AfterCreated", 100, false, 5, 0},  {"Idle()", 30, false, 40, 0},
    };
    EXPECT_EQ(timers.stopped(), expected);
    EXPECT_EQ(timer_depth(), 0);
}

// The game window adds "BeforeCreate" around its start steps and
// "ShowWindow()" inside "AfterCreate". The game's own steps stay out (with no
// hooks each does nothing and succeeds): the sections are the shell's.
TEST_F(TimedSections, GameAppTimesBeforeCreateAndShowWindow) {
    win32shell::set_game_hooks(nullptr);
    g_ExitRequest = false;
    gamengine::input::queues().take_close_request();
    timer_recorder timers;
    {
        GameApp app(nullptr);
        ASSERT_TRUE(app.CreateMainWindow());
        platform::post_message(app.m_hWnd, WM_CLOSE, 0, 0);
        testing::internal::CaptureStdout();
        app.Run();
        testing::internal::GetCapturedStdout();
    }
    win32shell::set_game_hooks(nullptr);
    g_ExitRequest = false;
    const std::vector<std::string> names = {"BeforeCreate", "ShowWindow()", "AfterCreate", "Show",
                                            "Update",       "AfterCreated", "Idle()"};
    EXPECT_EQ(timers.names(), names);
    for (const stopped_timer& t : timers.stopped()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.threshold, t.name == "Idle()" ? 30u : 100u);
        EXPECT_FALSE(t.accumulate);
        EXPECT_EQ(t.depth, t.name == "ShowWindow()" ? 1 : 0);
    }
}

}  // namespace
