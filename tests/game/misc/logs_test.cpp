/*
 * Checks the console text and the two log files against exact expected strings, with time and
 * memory use under the tests' control. The fixture moves into a scratch folder and installs log
 * sources that read plain globals, so a test advances the clock or changes the memory figure by
 * assigning to them. Its helpers open the logs while capturing the console and read the files
 * back. The sources, time base, checkpoints and slot number are shared by the whole process, so
 * they are set again before each fixture test. The last test does without the fixture and takes
 * real readings.
 */
#include "game/misc/logs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "tests/support/scratch.h"

using vell_test::read_text;

namespace {

// Readings the tests set: a counter in milliseconds and a memory figure.
std::int64_t g_counter = 0;
std::uint64_t g_private = 0;
// Set by the GAME_ASSERT case to its own source line, since the macro reports the place where it
// stands.
int g_line = 0;

// 1000 counts per second make one count a millisecond. The clock stands still at 09:05:03, so only
// the counter moves the times in the log lines.
const log_sources k_fake = {
    [] { return platform::local_time{2026, 12, 19, 6, 9, 5, 3, 250}; },
    [] { return g_counter; },
    [] { return std::int64_t{1000}; },
    [] { return g_private; },
};

constexpr std::uint64_t MB = 1048576;

class GameLogs : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = platform::current_dir();
        // The log names are relative, so the current folder decides where the files go.
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        std::filesystem::create_directory("log");
        set_log_sources(&k_fake);
        g_counter = 5000;
        // The base is the counter at this moment, so the fake sources and the 5000 must be in
        // place first. A counter of 6234 then reads as 1234 ms.
        start_time_base();
        g_private = 5 * MB + MB / 2;
        // Without this, the first checkpoint of a test would be compared with the last figure of
        // the test before.
        reset_memory_checkpoints();
        g_ClientNumber = 3;
    }
    void TearDown() override {
        // Closing still writes a timed line, so it comes before the fake sources are taken away.
        close_logs();
        set_log_sources(nullptr);
        platform::set_current_dir(before_);
    }

    // Opens the logs and returns what the console showed.
    std::string open() {
        ::testing::internal::CaptureStdout();
        open_logs();
        return ::testing::internal::GetCapturedStdout();
    }

    // Tests call this while the log is still open, so a line has to be in the file once the
    // logging call returns.
    std::string crash() { return read_text(dir_ / "log/crash_3.log"); }
    std::string memory() { return read_text(dir_ / "log/memory_3.log"); }

    vell_test::ScratchDir dir_;
    std::string before_;
};

TEST_F(GameLogs, OpeningNamesTheLogsAfterTheSlot) {
    EXPECT_EQ(crash_log_name(), "log/crash_3.log");
    EXPECT_EQ(memory_log_name(), "log/memory_3.log");
    EXPECT_EQ(open(), "g_f_memory_log opened 1\ng_f_crash_log opened 1\n");
    EXPECT_TRUE(crash_log_open());
    EXPECT_TRUE(memory_log_open());
    EXPECT_EQ(open(), "");  // a second opening does nothing
    EXPECT_EQ(memory(), "\n\n\nWinMain Start!\n");
    EXPECT_EQ(crash(), "");
}

TEST_F(GameLogs, LogsThatCannotOpenStayClosed) {
    // With the folder from SetUp gone, neither file can be created.
    std::filesystem::remove("log");
    EXPECT_EQ(open(), "g_f_memory_log opened 0\ng_f_crash_log opened 0\n");
    EXPECT_FALSE(crash_log_open());
    ::testing::internal::CaptureStdout();
    log_trace("a.cpp", 1, "still on the console");
    // With the log closed, the answer is the last recorded figure, 0 after the reset, and not the
    // present 5.5 MB.
    EXPECT_EQ(log_memory(0, "nowhere"), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "5.0M [c++] a.cpp(1):still on the console\n\n");
}

TEST_F(GameLogs, TraceAndAssertionLines) {
    open();
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and hand their line number over
        // through g_line.
        void (*write)();
        const char* line;  // after the prefixes
    } cases[] = {
        {"trace", [] { log_trace("game\\gameapp.cpp", 120, "P0"); }, "game\\gameapp.cpp(120):P0\n"},
        {"percent stays", [] { log_trace("a.cpp", 7, "50% %s %d"); }, "a.cpp(7):50% %s %d\n"},
        {"trace with number", [] { log_trace_num("b.cpp", 8, "frames", -12); }, "b.cpp(8):frames -12\n"},
        {"assertion", [] { assert_report("wrong type", "0", "game\\misc\\var.cpp", 77, "0"); },
         "game\\misc\\var.cpp(77):0 err: wrong type [code] 0\n\n"},
        {"macro without code", [] { g_line = __LINE__; GAME_ASSERT(1 + 1 == 3, "bad sum"); }, nullptr},
        {"number code", [] { assert_report_num("bad index", 42, "c.cpp", 9, "i < n"); },
         "c.cpp(9):i < n err: bad index [code] 42\n\n"},
        {"two numbers", [] { assert_report_2num(3, -4, "d.cpp", 10, "a == b"); },
         "d.cpp(10):a == b err: 3 [code] -4\n\n"},
        {"counts", [] { assert_report_counts("count", "items", 1, 2, "e.cpp", 11, "n1 == n2"); },
         "e.cpp(11):n1 == n2 err: count [code] items n1 1 n2 2\n\n"},
    };
    // Grows with the cases and is compared with the whole file, so a call that writes twice or
    // damages earlier lines fails.
    std::string expected_crash;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_counter += 1234;
        const std::string ms = std::to_string(static_cast<int>(g_counter - 5000));
        ::testing::internal::CaptureStdout();
        c.write();
        const std::string console = ::testing::internal::GetCapturedStdout();
        // Built after c.write(), because the macro case sets g_line while it runs. That case has
        // no fixed text, as its file and line come from this source.
        const std::string line = c.line ? std::string(c.line)
                                        : std::string(__FILE__) + "(" + std::to_string(g_line) +
                                              "):1 + 1 == 3 err: bad sum [code] 0\n\n";
        EXPECT_EQ(console, "5.0M [c++] " + line + "\n");
        expected_crash += "[09:05:03 " + ms + "] " + line;
        EXPECT_EQ(crash(), expected_crash);
    }
    // A condition that holds must leave the file as it was.
    GAME_ASSERT(1 + 1 == 2, "never reported");
    EXPECT_EQ(crash(), expected_crash);
}

TEST_F(GameLogs, ConsolePrefixShowsWholeMegabytes) {
    const struct {
        std::uint64_t bytes;
        // The megabytes are cut, not rounded: one byte short of 1 MB shows 0.0M, and 1536 MB plus
        // all but one byte of the next shows 1536.0M.
        const char* prefix;
    } cases[] = {{0, "0.0M"}, {MB - 1, "0.0M"}, {MB, "1.0M"}, {1536 * MB + MB - 1, "1536.0M"}, {5 * MB + 999, "5.0M"}};
    for (const auto& c : cases) {
        g_private = c.bytes;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(log_printf("python", "x=%d %s", 5, "y"), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.prefix) + " [python] x=5 y\n");
    }
}

TEST_F(GameLogs, LongTextsAreCutAtTheBufferEnd) {
    open();
    const std::string long_text(1000, 'x');
    ::testing::internal::CaptureStdout();
    log_trace("f.cpp", 1, long_text.c_str());
    const std::string console = ::testing::internal::GetCapturedStdout();
    // 259 characters of the 260-byte line, the last one the line break.
    const std::string cut = "f.cpp(1):" + std::string(259 - 9 - 1, 'x') + "\n";
    // "f.cpp(1):" takes 9 characters, 249 x follow and the line break makes 259. The time and
    // memory prefixes are not part of that limit.
    EXPECT_EQ(console, "5.0M [c++] " + cut + "\n");
    EXPECT_EQ(crash(), "[09:05:03 0] " + cut);

    const std::string huge(200000, 'y');
    ::testing::internal::CaptureStdout();
    log_printf("c++", "%s", huge.c_str());
    // The console has its own, larger limit. It covers the text alone, with prefix and line break
    // added around it.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "5.0M [c++] " + std::string(k_console_text_max, 'y') + "\n");

    // The memory-log line has the same 260-byte buffer: a long checkpoint
    // name is cut there, and the line still ends the line.
    const std::string head = memory();
    log_memory(0, std::string(1000, 'z').c_str());
    // 258 z and the line break fill the 259 characters, so the memory figures after the name fall
    // away.
    EXPECT_EQ(memory(), head + "[09:05:03 0 0] " + std::string(258, 'z') + "\n");
}

TEST_F(GameLogs, MemoryCheckpointsAndScopes) {
    open();
    const std::string head = "\n\n\nWinMain Start!\n";
    // The memory log counts from its first checkpoint, not from the time base: game_init at 5100
    // reads 0, and P0 at 5350 reads 250. The second number is the time since the previous memory
    // line.
    g_counter = 5100;  // 100 ms since start
    g_private = 10 * MB;
    EXPECT_EQ(log_memory(0, "game_init"), 10 * MB);  // the first compares with 0
    g_counter = 5350;
    g_private = 12 * MB + MB / 2;
    log_memory(0, "P0");
    // true marks an outer scope, which gets a blank line before it and no tab; the inner one below
    // is indented.
    const memory_scope top = log_memory_begin("GameApp::BeforeCreate", true);
    EXPECT_EQ(top.start, 12 * MB + MB / 2);
    g_counter = 5400;
    const memory_scope inner = log_memory_begin("game::gamepy::init_gamepy", false);
    g_private = 11 * MB;
    g_counter = 5410;
    log_memory_end(inner);
    // An end line compares with the start of its own scope: 11.00 - 12.50 gives -1.50 here too,
    // although the line before already stood at 11.00.
    log_memory_end(top);
    EXPECT_EQ(memory(), head +
                            "[09:05:03 0 0] game_init: 10.00(M) -> 10.00(M)\n"
                            "[09:05:03 250 250] P0: 12.50(M) -> 2.50(M)\n"
                            "\n"
                            "[09:05:03 250 0] GameApp::BeforeCreate start: 12.50(M) -> 0.00(M)\n"
                            "[09:05:03 300 50] \tgame::gamepy::init_gamepy start: 12.50(M) -> 0.00(M)\n"
                            "[09:05:03 310 10] \tgame::gamepy::init_gamepy end: 11.00(M) -> -1.50(M)\n"
                            "[09:05:03 310 0] GameApp::BeforeCreate end: 11.00(M) -> -1.50(M)\n");

    // Closed: the last figure comes back and nothing is written.
    close_logs();
    g_private = 99 * MB;
    EXPECT_EQ(log_memory(0, "after close"), 11 * MB);
    // Closing wrote the trace point "end" of the log code itself.
    const std::string c = crash();
    // The crash log counts from the time base, so 5410 - 5000 gives 410 where the memory log
    // showed 310.
    EXPECT_EQ(c.rfind("[09:05:03 410] ", 0), 0u);
    EXPECT_NE(c.find("logs.cpp("), std::string::npos);
    EXPECT_EQ(c.substr(c.size() - 6), "):end\n");
}

// Opening again starts the crash log afresh but adds to the memory log, which then holds two start
// lines with each run's checkpoint under its own.
TEST_F(GameLogs, SecondRunOfTheSameSlot) {
    open();
    log_trace("run.cpp", 1, "first run");
    log_memory(0, "one");
    close_logs();
    reset_memory_checkpoints();
    open();
    log_trace("run.cpp", 2, "second run");
    log_memory(0, "two");
    close_logs();
    const std::string c = crash();
    EXPECT_EQ(c.find("first run"), std::string::npos);
    EXPECT_NE(c.find("run.cpp(2):second run\n"), std::string::npos);
    const std::string m = memory();
    const size_t first = m.find("WinMain Start!\n");
    const size_t second = m.find("WinMain Start!\n", first + 1);
    // Stops here if there is no second start line, since any found position is below npos and the
    // order check would pass for nothing.
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(m.find("one: "), std::string::npos);
    EXPECT_LT(m.find("one: "), second);
    EXPECT_GT(m.find("two: "), second);
}

TEST(GameLogsMachine, RealReadingsAreUsedByDefault) {
    // A null pointer brings the real readings back.
    set_log_sources(nullptr);
    start_time_base();
    EXPECT_GE(ms_since_start(), 0.0);
    EXPECT_LT(ms_since_start(), 60000.0);
    ::testing::internal::CaptureStdout();
    log_printf("c++", "hello");
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The real memory figure is unknown, so the comparison starts at the fixed ".0M" behind it.
    EXPECT_EQ(out.substr(out.find(".0M [c++] hello\n")), ".0M [c++] hello\n");
}

}  // namespace
