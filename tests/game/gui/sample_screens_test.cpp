// The sample game's screens, built by its own scripts (sample/script) through
// pyui in the embedded interpreter and drawn here on the software canvas: the
// login screen with its name box, button and labels, typing and clicking
// into the game, and the chat line that goes to the stand-in game server
// (sample/server/game_server.py on 127.0.0.1) and comes back into the chat
// log escaped. The button's picture is a zgp pack made by the zgp writer.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "game/gui/label.h"
#include "game/gui/rich_label.h"
#include "game/misc/input.h"
#include "game/net/connection.h"
#include "game/net/encryption.h"
#include "tests/game/gui/pyui_fixture.h"
#include "tests/support/sample_server.h"

using namespace gamengine::gui;

namespace {

const std::string k_source = VELL_SOURCE_DIR;

std::uint16_t rgb565(std::uint32_t v) {
    return std::uint16_t(((v >> 8) & 0xF800) | ((v >> 5) & 0x07E0) | ((v >> 3) & 0x001F));
}

using vell_test::stand_in_server;

const std::uint16_t k_button[4] = {0x8410, 0x07E0, 0xFFE0, 0x4208};  // normal, pressed, over, disabled

class SampleScreens : public vell_test::PyuiTest {
protected:
    void SetUp() override {
        PyuiTest::SetUp();
        if (IsSkipped()) return;
        vell_test::memory_files()["ui/login_button.zgp"] =
            vell_test::solid_zgp(100, 24, {k_button[0], k_button[1], k_button[2], k_button[3]});
        std::map<std::string, std::string> scripts;
        for (const char* name : {"login", "game", "screen", "kvrpc", "log", "gamenet", "netlogin", "world", "gamemap"})
            scripts[name] = vell_test::read_text(std::filesystem::path(k_source) / "sample" / "script" /
                                                 (std::string(name) + ".py"));
        restart_with(scripts);
    }
    void TearDown() override {
        gamengine::net::net_close();
        PyuiTest::TearDown();
    }
    std::uint16_t bg() const { return rgb565(0x203040); }
    // One frame of mouse input over the login root.
    void mouse(int x, int y, unsigned buttons) {
        ui_mouse_event e;
        e.x = x, e.y = y, e.buttons = buttons, e.moved = 1;
        e.left_up = buttons == 0 ? 1 : 0;
        if (!process_drag_object(&e)) panel_top::mouse_message(login_root(), &e, 1);
        dispatch_posted_messages();
        login_root()->dispatch_messages();
    }
    void type(const std::string& text) {
        for (unsigned char c : text) gamengine::input::push_char(c);
        process_active_edit();
    }
};

TEST_F(SampleScreens, LoginScreenIsDrawnAsItsScriptsBuiltIt) {
    paint(login_root());
    const int fx = 380, fy = 300;  // the form's place in login.py
    // The background fills the screen outside the form.
    EXPECT_EQ(px(5, 5), bg());
    EXPECT_EQ(px(1000, 700), bg());
    EXPECT_EQ(count_not(0, 0, 1024, 290, bg()), 0);
    // The name box: a grey one-pixel frame around a dark fill.
    EXPECT_EQ(px(fx + 58, fy + 30), rgb565(0xC0C0C0));
    EXPECT_EQ(px(fx + 58 + 203, fy + 30 + 23), rgb565(0xC0C0C0));
    EXPECT_EQ(px(fx + 58 + 100, fy + 30), rgb565(0xC0C0C0));
    EXPECT_EQ(px(fx + 200, fy + 50), rgb565(0x101820));
    // The button in its normal picture, 100 x 24, its word drawn over the
    // middle and nothing else.
    EXPECT_EQ(count_not(fx + 110, fy + 66, 100, 4, k_button[0]), 0);
    EXPECT_EQ(count_not(fx + 110, fy + 66, 30, 24, k_button[0]), 0);
    EXPECT_GT(count_not(fx + 140, fy + 66, 50, 24, k_button[0]), 30);
    EXPECT_NE(px(fx + 110 + 100, fy + 66), k_button[0]);
    // The title and the name label are drawn text: pixels other than the
    // background, in their rows only; the empty hint draws nothing.
    EXPECT_GT(count_not(fx + 60, fy, 120, 24, bg()), 30);
    EXPECT_GT(count_not(fx, fy + 32, 56, 20, bg()), 20);
    EXPECT_EQ(count_not(fx, fy + 96, 400, 30, bg()), 0);
    // The name box has the keys and starts empty.
    EXPECT_EQ(eval("pyui.exedit_is_active(login.widgets['name'].handle)"), "1");
    EXPECT_EQ(eval("pyui.base_get_text(login.widgets['name'].handle)"), "");
}

TEST_F(SampleScreens, TypingANameAndClickingTheButtonEntersTheGame) {
    const int fx = 380, fy = 300;
    paint(login_root());
    const int empty_box = count_not(fx + 62, fy + 34, 196, 16, rgb565(0x101820));
    // Clicking with no name shows the hint.
    mouse(fx + 150, fy + 70, 1);
    paint(login_root());
    EXPECT_EQ(count_not(fx + 110, fy + 66, 30, 24, k_button[1]), 0);  // pressed picture
    mouse(fx + 150, fy + 70, 0);
    EXPECT_EQ(eval("login.player_name"), "");
    EXPECT_EQ(eval("pyui.base_get_text(login.widgets['hint'].handle)"), "Type a name first");
    paint(login_root());
    EXPECT_GT(count_not(fx + 60, fy + 100, 200, 20, bg()), 30);
    // The name typed into the box is drawn in it.
    type("Ann");
    EXPECT_EQ(eval("pyui.base_get_text(login.widgets['name'].handle)"), "Ann");
    paint(login_root());
    EXPECT_GT(count_not(fx + 62, fy + 34, 196, 16, rgb565(0x101820)), empty_box + 20);
    // The click enters the game: the chat box takes the keys.
    mouse(fx + 150, fy + 70, 1);
    mouse(fx + 150, fy + 70, 0);
    EXPECT_EQ(eval("(login.player_name, game.player)"), "('Ann', 'Ann')");
    EXPECT_EQ(eval("pyui.exedit_is_active(game.widgets['say'].handle)"), "1");
    EXPECT_EQ(eval("pyui.base_get_text(login.widgets['hint'].handle)"), "");
}

TEST_F(SampleScreens, ChatLineGoesToTheServerAndComesBackEscapedIntoTheChatLog) {
    stand_in_server server;
    ASSERT_TRUE(server.start(k_source));
    std::filesystem::create_directories("init");
    ASSERT_TRUE(vell_test::write_sample_public_key(k_source, "init/pub.pem"));
    ASSERT_EQ(gamengine::net::init_encrypt(), 1);
    ASSERT_TRUE(vell_test::write_sample_pto(k_source, (dir_ / "sample.pto").string()));
    write_pack("proto", {{"sample.pto", vell_test::read_text(dir_ / "sample.pto")}});
    auto pump_until = [&](const std::string& expression) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            gamengine::net::process_server_cmd();
            if (eval(expression) == "True") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    ASSERT_TRUE(run("import kvrpc\nlogin.server = ('127.0.0.1', " + std::to_string(server.port) + ")"));
    type("Bo#1");
    ASSERT_TRUE(run("login.enter()"));
    ASSERT_TRUE(pump_until("any(n == 'login_version_ok' for n, _ in kvrpc.received)"));
    // A line with what would be a colour code and an emote if it were read.
    type("hi #c00FF00green #2 x");
    gamengine::input::key_down(13);
    process_active_edit();
    EXPECT_EQ(eval("pyui.base_get_text(game.widgets['say'].handle)"), "");  // sent and cleared
    ASSERT_TRUE(pump_until("len(game.lines) >= 1"));
    EXPECT_EQ(eval("game.lines"), "['Bo#1: hi #c00FF00green #2 x']");
    auto* chat = static_cast<rich_label*>(widget("game.widgets['chat'].handle"));
    ASSERT_NE(chat, nullptr);
    // Shown as typed: one line of plain atoms, no colour change, no emote.
    EXPECT_EQ(chat->get_line_amount(), 2);  // the line and the empty one after "#r"
    canvas_.BeginRender();
    game_root()->render(&canvas_);
    canvas_.Clear(0);
    canvas_.Render();
    int lit = 0, green = 0;
    for (int y = 560; y < 590; ++y)
        for (int x = 10; x < 510; ++x) {
            const std::uint16_t p = px(x, y);
            lit += p != 0;
            const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
            green += g > 40 && r < 8 && b < 8;
        }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(green, 0) << "the typed colour code was applied";
    // The text widths match the escaped text drawn whole as plain text.
    EXPECT_EQ(chat->get_line_item_amount(0), int(std::string("Bo#1: hi #c00FF00green #2 x").size()));
}

}  // namespace
