// The debug console driven through a pipe on standard input: typed lines
// reach process_console_cmd and the script debugger; the module pydebug.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "game/misc/argument.h"
#include "game/python/pydebug.h"
#include "platform/console.h"
#include "tests/game/python/script_fixture.h"

namespace vell_test {
namespace {

// One pipe becomes standard input for the whole test process, before the
// console's reader starts; the tests type into its other end.
int typing_end() {
    static const int fd = [] {
        int p[2];
        if (::pipe(p) != 0) return -1;
        ::dup2(p[0], STDIN_FILENO);
        ::close(p[0]);
        platform::show_console(true, 3);
        return p[1];
    }();
    return fd;
}

void type(const std::string& text) {
    ASSERT_EQ(::write(typing_end(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

bool wait_for_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::console_line_waiting()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string next_line() {
    if (!wait_for_line()) return "<none>";
    char buffer[platform::console_line_max + 1];
    if (!platform::console_read_line(buffer)) return "<none>";
    return buffer;
}

// A word that is none of the four command words but has the given hash:
// base-31 digits shifted into '!'..'?', seven of them.
std::string word_with_hash(std::uint32_t target) {
    std::uint64_t s = 0, p = 1;
    for (int i = 0; i < 7; ++i, p *= 31) s += p;  // sum of 31^i
    const std::uint64_t span = p;                // 31^7
    std::uint64_t value = target;
    while (value < 33 * s) value += 1ull << 32;
    EXPECT_LT(value - 33 * s, span);
    std::uint64_t rest = value - 33 * s;
    std::string word(7, '!');
    for (int i = 6; i >= 0; --i) {
        word[static_cast<size_t>(i)] = static_cast<char>(33 + rest % 31);
        rest /= 31;
    }
    EXPECT_EQ(static_cast<std::uint32_t>(hash_string(word)), target);
    return word;
}

class ConsoleCommands : public ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        ASSERT_GE(typing_end(), 0);
        while (platform::console_line_waiting()) next_line();
        g_debugger_mode = 0;
        write_script("debugger",
                     "calls = []\n"
                     "class D:\n"
                     "    def setmode(self, m):\n        calls.append(('setmode', m))\n"
                     "    def extonecmd(self, c):\n        calls.append(('extonecmd', c))\n"
                     "    def remotecmd(self, c):\n        calls.append(('remotecmd', c))\n"
                     "Debugger = D()\n");
        ASSERT_EQ(start(), 0);
    }
    // Types the line and runs the frame's console step once it arrived.
    void command(const std::string& line) {
        type(line + "\n");
        ASSERT_TRUE(wait_for_line());
        process_console_cmd();
        EXPECT_FALSE(platform::console_line_waiting());
    }
    std::string calls() {
        const std::string out = eval("__import__('debugger').calls");
        run("__import__('debugger').calls.clear()");
        return out;
    }
};

TEST_F(ConsoleCommands, WordsSwitchModesAndOtherLinesGoToTheDebuggerOrRun) {
    struct row {
        int mode_before;
        std::string line;
        int mode_after;
        const char* debugger_calls;
    };
    const row rows[] = {
        {0, "remote", 1, "[('setmode', 'remote')]"},
        {1, "local", 2, "[('setmode', 'local')]"},
        {0, word_with_hash(0x452998B9u), 1, "[('setmode', 'remote')]"},
        {0, word_with_hash(0x5F2308BBu), 2, "[('setmode', 'local')]"},
        {1, "debug step over", 1, "[('extonecmd', 'step over')]"},
        {0, "debug", 0, "[('extonecmd', '')]"},
        {0, word_with_hash(0xBD17E35Fu) + "\tnext", 0, "[('extonecmd', 'next')]"},
        {1, "x = 40 + 2", 1, "[('remotecmd', 'x = 40 + 2')]"},
        {0, "", 0, "[('remotecmd', '\\n')]"},
        {2, "x = 40 + 2", 2, "[]"},
        {2, "", 2, "[]"},
        {2, " remote", 2, "[]"},  // local mode: a line beginning with a blank does nothing
    };
    for (const row& r : rows) {
        SCOPED_TRACE("'" + r.line + "' in mode " + std::to_string(r.mode_before));
        g_debugger_mode = r.mode_before;
        run("x = 0");
        command(r.line);
        EXPECT_EQ(g_debugger_mode, r.mode_after);
        EXPECT_EQ(calls(), r.debugger_calls);
    }
    // Only the local mode ran the source.
    g_debugger_mode = 2;
    command("x = 40 + 2");
    EXPECT_EQ(eval("x"), "42");
}

TEST_F(ConsoleCommands, CloseHidesTheConsoleAndAScriptShowsItAgain) {
    for (const std::string& word : {std::string("close"), word_with_hash(0x3BE1BF42u)}) {
        command(word);
        EXPECT_FALSE(platform::console_shown());
        EXPECT_TRUE(platform::console_reader_running());
        ASSERT_TRUE(run("import pydebug\npydebug.show_console(1)"));
        EXPECT_TRUE(platform::console_shown());
    }
    EXPECT_EQ(calls(), "[]");
}

TEST_F(ConsoleCommands, RemoteWithoutADebuggerSetsTheModeAndWritesOneLine) {
    std::filesystem::remove(dir_ / "script" / "debugger.py");
    ASSERT_TRUE(run("import sys\nsys.modules.pop('debugger', None)"));
    testing::internal::CaptureStdout();
    command("remote");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_debugger_mode, 1);
    EXPECT_NE(console.find("error! get_global debugger"), std::string::npos) << console;
    EXPECT_TRUE(pylog().empty());
}

TEST_F(ConsoleCommands, ReaderCutsLongLinesAndKeepsEmptyOnes) {
    type(std::string(300, 'x') + "\r\n\nlast\n");
    EXPECT_EQ(next_line(), std::string(255, 'x'));
    EXPECT_EQ(next_line(), std::string(45, 'x'));
    EXPECT_EQ(next_line(), "");
    EXPECT_EQ(next_line(), "last");
    char buffer[platform::console_line_max + 1];
    EXPECT_EQ(platform::console_read_line(buffer), 0);
    // A second show does nothing; a hide keeps the reader.
    platform::show_console(true, 3);
    platform::show_console(false, 3);
    EXPECT_TRUE(platform::console_exists());
    EXPECT_TRUE(platform::console_reader_running());
    platform::show_console(true, 3);
}

TEST_F(ConsoleCommands, PydebugModule) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(run("import pydebug\npydebug.wstring2id('a')\npydebug.output('100% done\\n')\n"
                    "pydebug.output_utf8('caf\\u00e9\\n')"));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("a = 0,61\n"), std::string::npos) << console;
    EXPECT_NE(console.find("100% done\n"), std::string::npos);
    EXPECT_NE(console.find("caf\xc3\xa9\n"), std::string::npos);
    // wait_input blocks until a line is typed and returns it.
    std::thread typist([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        type("typed later\n");
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(eval("__import__('pydebug').wait_input()"), "typed later");
    typist.join();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("debug>"), std::string::npos);
    // reload_module gives 1, or the script error.
    EXPECT_EQ(eval("__import__('pydebug').reload_module('game')"), "1");
    EXPECT_EQ(eval("__import__('pydebug').reload_module('no_such_module')"), "<error>");
}

// The reader on a terminal: a line typed into a pseudo-terminal arrives
// without its line break, and the end of the input ends the reader (it does
// not spin on reads that give nothing). Each runs in a child process of its
// own, since standard input is the process's.
void console_on_a_terminal() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::_Exit(10);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0 || ::dup2(slave, STDIN_FILENO) < 0) std::_Exit(11);
    platform::show_console(true, 4);
    const char typed[] = "remote\r";  // Enter on a terminal
    if (::write(master, typed, sizeof typed - 1) != static_cast<ssize_t>(sizeof typed - 1)) std::_Exit(12);
    if (next_line() != "remote") std::_Exit(13);
    std::_Exit(0);
}

void console_input_ends() {
    int p[2];
    if (::pipe(p) != 0 || ::dup2(p[0], STDIN_FILENO) < 0) std::_Exit(10);
    platform::show_console(true, 4);
    if (::write(p[1], "one\n", 4) != 4) std::_Exit(11);
    if (next_line() != "one") std::_Exit(12);
    ::close(p[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::console_reader_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (platform::console_reader_running()) std::_Exit(13);
    platform::console_wait_input();  // returns: no line will come
    std::_Exit(0);
}

TEST(DebugConsoleDeathTest, LineTypedIntoATerminalArrives) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(console_on_a_terminal(), testing::ExitedWithCode(0), "");
}

TEST(DebugConsoleDeathTest, EndOfInputEndsTheReader) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(console_input_ends(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vell_test
