// The OS layer object with the game's own services: the typing test through
// the real character path and a password edit box, the input method
// following the edit boxes, the frame-skip rule, the mouse routing and the
// chat window's panel set up through its script.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/gfx/fontres.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/shell_log.h"
#include "engine/win32/vlos.h"
#include "engine/zek/rand15.h"
#include "game/chat_window.h"
#include "game/gui/exedit.h"
#include "game/misc/input.h"
#include "game/shell_services.h"
#include "platform/window.h"
#include "tests/game/gui/ui_fixture.h"
#include "tests/support/dejavu.h"

namespace {

using vell_test::dejavu_reader;
using vell_test::kDejaVu;

// Runs the OS layer object inside a real app window and checks it by its effects: queued
// characters, buffer counters, window handles and script state. SetUp wires the globals g_App and
// g_Os to objects the fixture holds, and TearDown unhooks them again, so a test may reach the
// layer through os_ or through the globals. Characters go in as window messages and come out of
// the shared input queue. Tests that make edit boxes or a chat window leave the global focus and
// the window to TearDown.
class OsLayer : public vell_test::UiTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        UiTest::SetUp();
        // Fonts left from earlier are dropped first, and the reader goes in before init_font, so
        // this fixture's fonts come through it.
        gfx::release_fonts();
        gfx::set_font_file_reader(dejavu_reader);
        gfx::init_font();
        ASSERT_TRUE(platform::window_system_init());
        game::install_shell_services();
        app_ = std::make_unique<GameApp>(nullptr);
        g_App = app_.get();
        ASSERT_TRUE(app_->Create(50, 50, 320, 240));
        g_Os = &os_;
        // Characters still queued from an earlier test would otherwise show up in this one's pops.
        gamengine::input::queues().reset();
    }
    // Also runs when SetUp skipped, with no app made; hence the test of g_App. The chat window
    // goes first, while g_Os and the app still exist.
    void TearDown() override {
        gamengine::gui::exedit::active_edit = nullptr;
        if (g_App) g_Os->destroy_chat_window();
        g_Os = nullptr;
        g_App = nullptr;
        app_.reset();
        platform::window_system_quit();
        gfx::release_fonts();
        gfx::set_font_file_reader(nullptr);
        UiTest::TearDown();
    }
    typing_test_buffer& buffer() { return *app_->m_typingTest; }

    win_vlos os_;
    std::unique_ptr<GameApp> app_;
};

TEST_F(OsLayer, TypingTestCharactersNeverReachAPasswordBox) {
    using gamengine::gui::exedit;
    // A fixed seed keeps the draws from this generator the same on every run.
    zek::srand15(7);
    auto* box = new exedit(200, 0, 0xFFFF, gamengine::gui::edit_password, 0);
    gamengine::gui::add_ref(box);
    ASSERT_TRUE(box->is_active());
    int typed = 0;
    std::string expected;
    // Frames 0, 3, ... 39 send a 'z', so the box must end with exactly 14 of them.
    for (int frame = 0; frame < 40; ++frame) {
        // What the user types arrives as window messages like the test's.
        if (frame % 3 == 0) {
            platform::send_message(app_->m_hWnd, WM_CHAR, 'z', 0);
            expected += 'z';
        }
        // Only growth is counted, because the length falls back to 0 once all pending characters
        // have matched: 3 to 5 adds 2, 5 to 0 adds nothing.
        const int before = buffer().length;
        box->process_keys();
        if (buffer().length > before) typed += buffer().length - before;
        ASSERT_LE(buffer().length, buffer().capacity);
    }
    EXPECT_GT(typed, 10) << "the test typed through the character path";
    EXPECT_EQ(box->get_text(), expected);
    EXPECT_EQ(gamengine::input::input_pop_char(), 0) << "nothing left over";
    box->release(0);
}

TEST_F(OsLayer, TypingTestBufferRules) {
    typing_test_buffer& t = buffer();
    std::memcpy(t.chars, "ABCDEFGHIJ", 10);
    t.length = 10;
    t.read_pos = 0;
    EXPECT_FALSE(os_.test_type_chars()) << "full: nothing sent";
    EXPECT_EQ(gamengine::input::queues().pop_char(), 0);
    EXPECT_FALSE(os_.test_check_char('X'));
    // 'B' is in the buffer, but at index 1 while read_pos is 0. A mismatch must move neither
    // counter.
    EXPECT_FALSE(os_.test_check_char('B')) << "only the next one matches";
    EXPECT_EQ(t.read_pos, 0);
    EXPECT_EQ(t.length, 10);
    // 0x100 | 'A' is 0x141, whose low byte 0x41 still matches. The tenth match empties the buffer,
    // setting both counters back to 0.
    for (char c = 'A'; c <= 'J'; ++c) EXPECT_TRUE(os_.test_check_char(0x100 | c)) << "the low byte is compared";
    EXPECT_EQ(t.read_pos, 0);
    EXPECT_EQ(t.length, 0);
    EXPECT_FALSE(os_.test_check_char('A')) << "empty again";
    // Reset by the input queue's reset (an edit box taking the focus).
    t.length = 4;
    t.read_pos = 2;
    gamengine::input::input_reset();
    EXPECT_EQ(t.length, 0);
    EXPECT_EQ(t.read_pos, 0);
}

TEST_F(OsLayer, InputMethodFollowsTheEditBoxes) {
    using gamengine::gui::exedit;
    auto* plain = new exedit(100, 0, 0xFFFF, 0, 0);
    gamengine::gui::add_ref(plain);
    EXPECT_TRUE(platform::input_method_on());
    // The new box takes the focus from the plain one, which switches the input method off and
    // saves the window handle until a plain box is active again.
    auto* secret = new exedit(100, 0, 0xFFFF, gamengine::gui::edit_password, 0);
    gamengine::gui::add_ref(secret);
    EXPECT_FALSE(platform::input_method_on()) << "a password box takes no composed text";
    EXPECT_EQ(os_.m_savedInputContext, app_->m_hWnd);
    plain->set_active(true);
    EXPECT_TRUE(platform::input_method_on());
    EXPECT_EQ(os_.m_savedInputContext, nullptr);

    // The counter may already have run before this point, so the checks use differences from it.
    const unsigned sets = platform::composition_point_sets();
    os_.set_ime_position(false, false, 0, 0, 30, 12);
    // Only the last two numbers decide whether the caret moved: 5, 5 in place of 0, 0 sets nothing
    // new.
    os_.set_ime_position(false, false, 5, 5, 30, 12);  // the caret stands still
    EXPECT_EQ(platform::composition_point_sets(), sets + 1);
    // Either flag alone blocks the update, and the remembered x stays 30 although 40 was passed.
    os_.set_ime_position(true, false, 0, 0, 40, 12);
    os_.set_ime_position(false, true, 0, 0, 40, 12);
    EXPECT_EQ(platform::composition_point_sets(), sets + 1);
    EXPECT_EQ(os_.m_lastImeX, 30);
    os_.set_ime_position(false, false, 0, 0, 41, 12);
    EXPECT_EQ(platform::composition_point_sets(), sets + 2);
    secret->release(0);
    plain->release(0);
}

TEST_F(OsLayer, FrameSkipRule) {
    // Minimized skips even when active, and active otherwise draws each frame. In the background
    // only multiples of 3 are drawn: 3, 6, 9 and 0, but not 4 or 5.
    struct Case {
        bool minimized, active;
        unsigned counter;
        bool skip;
    } cases[] = {
        {true, true, 3, true},   {true, false, 3, true},  {false, true, 1, false}, {false, true, 2, false},
        {false, false, 3, false}, {false, false, 6, false}, {false, false, 9, false}, {false, false, 4, true},
        {false, false, 5, true},  {false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimized << c.active << c.counter);
        EXPECT_EQ(frame_skipped(c.minimized, c.active, c.counter), c.skip);
    }
    // The same rule fed from the app's own fields: 7 is skipped in the background, 9 is not, and 7
    // is drawn once active.
    app_->m_active = 0;
    app_->m_frameCounter = 7;
    EXPECT_TRUE(os_.skip_render());
    app_->m_frameCounter = 9;
    EXPECT_FALSE(os_.skip_render());
    app_->m_active = 1;
    app_->m_frameCounter = 7;
    EXPECT_FALSE(os_.skip_render());
}

TEST_F(OsLayer, MouseRecordFollowsTheWindowUnderTheMouse) {
    // Only its address matters: the main window hands back the record passed in, the chat window
    // its own, and no window gives null.
    gamengine::gui::ui_mouse_event main_record;
    game::the_chat_window().Create();
    HWND chat = game::the_chat_window().window();
    ASSERT_NE(chat, nullptr);
    g_MouseWindow = app_->m_hWnd;
    EXPECT_EQ(os_.route_input(&main_record), &main_record);
    g_MouseWindow = chat;
    EXPECT_EQ(os_.route_input(&main_record), game::the_chat_window().mouse_record());
    g_MouseWindow = nullptr;
    EXPECT_EQ(os_.route_input(&main_record), nullptr);
}

TEST_F(OsLayer, ChatPanelIsMadeByItsScriptAndGoesAtDestroy) {
    // Must be written before init_chat_window, which calls into it. The script keeps the panel
    // handle and each reported size for the checks below.
    write_script("chatwnd",
                 "panel = 0\nsizes = []\n"
                 "def init_chat_panel(p):\n    global panel\n    panel = p\n"
                 "def on_size(w, h):\n    sizes.append((w, h))\n");
    platform::show_window(app_->m_hWnd, true);
    EXPECT_EQ(os_.init_chat_window(), 0);
    ASSERT_TRUE(run("import chatwnd, enginetest"));
    ASSERT_TRUE(run("assert enginetest.lookup_panel(chatwnd.panel)"));
    game::the_chat_window().Show(true);
    EXPECT_EQ(eval("str(len(chatwnd.sizes) >= 1)"), "True");
    int w = 0, h = 0;
    game::the_chat_window().Size(&w, &h);
    EXPECT_GE(w, 250);
    // Python prints a tuple with a comma and a blank, so the expected text is built in that form.
    EXPECT_EQ(eval("str(chatwnd.sizes[-1])"), "(" + std::to_string(w) + ", " + std::to_string(h) + ")");
    // The chat window keeps every key for the main window's handlers.
    platform::send_message(game::the_chat_window().window(), WM_CHAR, 'q', 0);
    EXPECT_EQ(gamengine::input::input_pop_char(), 'q');
    // Closing it from its system menu does nothing.
    platform::send_message(game::the_chat_window().window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(platform::is_window(game::the_chat_window().window()));
    // TearDown calls this again, so a second destroy must be harmless.
    os_.destroy_chat_window();
    EXPECT_EQ(game::the_chat_window().window(), nullptr);
    EXPECT_FALSE(run("enginetest.lookup_panel(chatwnd.panel)")) << "the panel's handle is stale";
}

TEST_F(OsLayer, SleepOfAHundredMillisecondsIsReported) {
    // Static so that the sink's lambdas can use it without a capture. It outlives the test, hence
    // the clear before use.
    static std::string reported;
    static const win32shell::ShellLogSink sink = {
        [](const char*, const char*, const char* file, int line, const char* expr) {
            reported = std::string(file) + "(" + std::to_string(line) + "):" + expr;
        },
        [](const char*, int, const char*) {}, [](const char*) {}, [] {}, [](const char*) {}, [](const char*) {},
    };
    win32shell::set_shell_log_sink(&sink);
    reported.clear();
    os_.sleep(2);
    EXPECT_EQ(reported, "");
    // The limit itself counts as too long: 100 < 100 is false, while the 2 above passed silently.
    os_.sleep(100);
    EXPECT_EQ(reported, "win_vlos(104):ms < 100");
    win32shell::set_shell_log_sink(nullptr);
}

}  // namespace
