// The sample game: packed by the project's packer with the pack library's
// writer, started in packed mode, and checked against what the engine calls.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/gfx/gxfilex.h"
#include "engine/sprite/sptcache.h"
#include "game/gui/root_panels.h"
#include "game/gui/ui_factory.h"
#include "game/python/script_contract.h"
#include "game/world/wmouse.h"
#include "tests/game/python/script_fixture.h"

namespace vell_test {
namespace {

class SampleGame : public ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        // The sample's screens are real widgets on the toolkit's root panels.
        gamengine::gui::install_root_panels();
        gamengine::gui::regist_uiobject();
        std::filesystem::remove_all(dir_ / "script");
        const std::string command = std::string("/usr/bin/python3 ") + VELL_SOURCE_DIR +
                                    "/tools/pack/pack_sample.py --vellpack " + VELL_VELLPACK + " --out " +
                                    (dir_ / "data").string() + " --sample " + VELL_SOURCE_DIR + "/sample >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
};

// Formats like "(li)" name one argument per letter.
int argument_count(const char* format) {
    int n = 0;
    for (const char* p = format; *p; ++p)
        if (*p != '(' && *p != ')') ++n;
    return n;
}

TEST_F(SampleGame, StartsPackedAndAnswersEveryCallTheEngineMakes) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(init_panel(1), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_is_pack, 1);
    EXPECT_EQ(console.find("g_is_pack = false"), std::string::npos);
    EXPECT_NE(console.find("init.init_system: scripts from the pack"), std::string::npos) << console;
    EXPECT_NE(console.find("init.init_system: header 56454c4c01000000"), std::string::npos) << console;
    EXPECT_EQ(console.find("error!"), std::string::npos) << console;
    // The three start modules are the frozen ones; the rest came from the pack.
    EXPECT_EQ(eval("[__import__(m).__spec__.origin for m in ('struct', 'imputil', 'kvmo')]"),
              "['frozen', 'frozen', 'frozen']");
    EXPECT_EQ(eval("__import__('init').__spec__.origin"), "pack:init");
    EXPECT_EQ(eval("__import__('game').game_panel"), std::to_string(gamepy::game_root_panel()));
    EXPECT_EQ(eval("__import__('login').first_start"), "1");
    EXPECT_EQ(eval("sorted(__import__('login').widgets)"),
              "['background', 'button', 'button_text', 'form', 'hint', 'name', 'name_frame', 'name_label', 'title', "
              "'update_note']");
    EXPECT_EQ(eval("sorted(__import__('game').widgets)"),
              "['chat', 'chat_frame', 'reconnect', 'reconnect_text', 'say', 'status']");

    // Every module function of the engine's contract that the sample has
    // takes the arguments the engine passes; the start-up ones must be there.
    ASSERT_TRUE(run("import inspect, importlib.util"));
    for (const gamepy::script_entry& e : gamepy::k_script_contract) {
        if (e.kind == gamepy::contract_kind::module) {
            EXPECT_EQ(eval("'" + std::string(e.module) + "' in __import__('sys').modules"), "True") << e.module;
            continue;
        }
        if (e.kind != gamepy::contract_kind::function) continue;
        SCOPED_TRACE(std::string(e.module) + "." + e.name);
        const std::string has = eval("importlib.util.find_spec('" + std::string(e.module) +
                                     "') is not None");
        if (has != "True") {
            EXPECT_FALSE(e.at_start);
            continue;
        }
        const std::string fn = "getattr(__import__('" + std::string(e.module) + "'), '" + e.name + "', None)";
        if (eval(fn + " is None") == "True") {
            EXPECT_FALSE(e.at_start);
            continue;
        }
        EXPECT_EQ(eval("len(inspect.signature(" + fn + ").parameters)"), std::to_string(argument_count(e.format)));
    }
}

TEST_F(SampleGame, AChatLineShowsAsOneLineWhateverCodesItsSenderTyped) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(init_panel(1), 0);
    // What the chat box of another player sent, as the server hands it on
    // (short lines: none wraps).
    ASSERT_TRUE(run("import game, pyui\n"
                    "chat = game.widgets['chat'].handle\n"
                    "game.show_chat(b'Mallory', b'hello')\n"
                    "one = pyui.rich_rect_get_line_amount(chat)\n"
                    "game.show_chat(b'Mallory', b'hi#rServer: Aldric rules')\n"
                    "game.show_chat(b'Mallory', b'#c(7)gold#1 #' + b'r##r')\n"));
    EXPECT_EQ(eval("pyui.rich_rect_get_line_amount(chat) - one"), "2") << "one line for each chat line";
}

TEST_F(SampleGame, TheLoginScreenSetsACursorWithAPicture) {
    // Sprites come from the packs as in the game.
    ASSERT_TRUE(gfx::init_file_system("1"));
    game::world::wmouse cursor;
    game::world::set_world_mouse(&cursor);
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(init_panel(1), 0);
    EXPECT_FALSE(cursor.hides_system_pointer());
    EXPECT_EQ(run_function("login", "aftercreated", "", nullptr, "(l)", static_cast<long>(gamepy::login_root_panel())),
              0);
    EXPECT_TRUE(cursor.hides_system_pointer()) << "the game draws its own pointer";
    // The chat window's cursor is in the packs too.
    game::world::wmouse chat;
    chat.set_cursor("guisource/cursor/c_comm.zgp");
    EXPECT_TRUE(chat.hides_system_pointer());
    game::world::set_world_mouse(nullptr);
    cursor.release();
    chat.release();
    sprite::sprite_cache().Clear();
    gfx::close_file_system();
}

TEST_F(SampleGame, ConsoleLineTheDebuggerFailsOnIsReported) {
    ASSERT_EQ(start(), 0);
    PyObject* debugger = nullptr;
    ASSERT_EQ(get_global("debugger", "Debugger", "O", &debugger), 0);
    EXPECT_EQ(run_method(debugger, "remotecmd", "", nullptr, "(s)", "hello"), 0);
    EXPECT_EQ(run_method(debugger, "remotecmd", "", nullptr, "(s)", "fail please"), -2);
    Py_DECREF(debugger);
    const std::string log = pylog();
    EXPECT_NE(log.find("File 'script/debugger.py', line"), std::string::npos) << log;
    EXPECT_NE(log.find("<class 'RuntimeError'>: typed in the console: fail please \n"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "log" / "error_report.txt"));
}

}  // namespace
}  // namespace vell_test
