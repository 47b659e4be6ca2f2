/*
 * Checks the named logs, the macros that write to them and the table that counts source lines. A
 * macro tests the level against the log's threshold, composes the line and passes it to the log's
 * sink, which zek::log_capture provides here. Logs live in a registry shared by the process, so
 * sinks and thresholds changed by one test can be seen by the next. The last test reads its output
 * through a stream that records the console colour at each flush.
 */
#include "engine/zek/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/zek/console.h"
#include "platform/process.h"

namespace {

// The accessors and find_log must give the same object, not two logs with equal names. The null
// sink check also relies on captures in other tests having released the logs when they ended.
TEST(NamedLogs, FourSharedLogsWithThreshold1000) {
    const struct {
        zek::log& (*accessor)();
        const char* name;
    } logs[] = {
        {zek::log_assert, "app.assert"},
        {zek::log_warning, "app.warning"},
        {zek::log_logging, "app.logging"},
        {zek::log_error, "app.error"},
    };
    for (const auto& l : logs) {
        EXPECT_EQ(l.accessor().name(), l.name);
        EXPECT_EQ(l.accessor().threshold(), 1000u);
        EXPECT_EQ(&l.accessor(), &zek::find_log(l.name));
        EXPECT_EQ(l.accessor().sink(), nullptr);
    }
    EXPECT_NE(&zek::find_log("app.assert"), &zek::find_log("app.error"));
}

TEST(NamedLogs, LevelIsTestedBeforeTheLineIsComposed) {
    // A log name of its own, so the raised threshold below does not reach the four shared logs.
    zek::log& l = zek::find_log("test.levels");
    zek::log_capture cap(l);
    int evaluated = 0;
    // The counter shows whether the streamed operands ran at all: for a dropped line, count() must
    // not be called.
    auto count = [&] { return ++evaluated; };
    ZEK_LOG(l, 999) << "dropped " << count();
    EXPECT_EQ(evaluated, 0);
    // A level equal to the threshold passes. ZEK_LOG adds no line feed: "high" is captured without
    // one.
    ZEK_LOG(l, 1000) << "kept " << count() << "\n";
    ZEK_LOG(l, 5000) << "high";
    EXPECT_EQ(evaluated, 1);
    l.set_threshold(6000);
    ZEK_LOG(l, 5000) << "now below " << count();
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{"kept 1\n", "high"}));
}

// A line written without a sink is lost, not queued, so cap never sees the first one. The inner
// capture takes the sink over and hands it back at the end of its block, so cap holds just
// "outer".
TEST(NamedLogs, WithoutSinkALineGoesNowhere) {
    ZEK_LOG(zek::log_warning(), 1000) << "nobody listens";
    zek::log_capture cap(zek::log_warning());
    {
        zek::log_capture inner(zek::log_warning());
        ZEK_LOG(zek::log_warning(), 1000) << "inner";
        EXPECT_EQ(inner.lines().size(), 1u);
    }
    ZEK_LOG(zek::log_warning(), 1000) << "outer";
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"outer"});
}

TEST(NamedLogs, CheckLineFormat) {
    zek::log_capture cap(zek::log_assert());
    // With nothing streamed, the line still ends in a blank and a line feed. An empty expression
    // keeps both blanks around it, hence the double blank in the second expected line.
    ZEK_CHECK_LINE("memory\\memory", 84, "zek::memory_fix::memory_fix", "size > 0");
    ZEK_CHECK_LINE("file\\pack", 265, "zek::pack::read_header", "") << "首字不是PACK" << "abc.hea";
    // The macro has to act as a single statement, or the else below would not compile or would
    // bind to an if inside it.
    if (true) ZEK_CHECK_LINE("a", 1, "f", "e") << "in an if";
    else ADD_FAILURE();
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                               "memory\\memory(84) zek::memory_fix::memory_fix size > 0 \n",
                               "file\\pack(265) zek::pack::read_header  首字不是PACKabc.hea\n",
                               "a(1) f e in an if\n",
                           }));
}

// The log name must be new to the process, since a lookup that finds its log prints no warning.
TEST(NamedLogs, LogMadeOnAnotherThreadIsMadeAfterAWarning) {
    zek::log_assert();  // the registry belongs to this thread
    ::testing::internal::CaptureStdout();
    std::uint64_t tid = 0;
    zek::log* made = nullptr;
    std::thread t([&] {
        tid = platform::current_thread_id();
        made = &zek::find_log("test.other.thread");
        zek::find_log("test.other.thread");  // found: no second warning
    });
    // The join comes before tid and made are read; without it those reads would race with the
    // thread.
    t.join();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, &zek::find_log("test.other.thread"));
    EXPECT_EQ(out, "error boost::logging::find_log_by_name  threadid " + std::to_string(tid) +
                       " logname test.other.thread\n"
                       "所有的log对象必须统一在主线程创建好，unordered_map只做find是线程安全的，否则就会crash\n");
    // The warning may change the console colour but has to leave it at 7 afterwards.
    EXPECT_EQ(zek::current_color_index(), 7);
}

TEST(FileLineReport, EmptyAndFilledTables) {
    // Each flush stores the text so far together with the colour active at that moment. The clear
    // keeps text already recorded from being added again at the next flush.
    struct recording : zek::ostringstream {
        std::string seen;
        std::vector<int> colours;
        void flush() override {
            seen += str();
            colours.push_back(zek::current_color_index());
            clear();
        }
    };
    {
        recording out;
        zek::file_line_imp table;
        table.report_fileline(out);
        EXPECT_EQ(out.seen, "zek::file_line_imp::report_fileline  size = 0\n");
        EXPECT_EQ(out.colours, std::vector<int>{7});
    }
    {
        recording out;
        zek::file_line_imp table("packs");
        // Equal file and line pairs share one entry: two adds with the default count give 2, and
        // crc is added once with 5. The size in the heading counts entries, so it is 2, not 7.
        // Three flushes in colour 9 are expected, one per printed line, then 7 again.
        table.add("file\\pack", 258);
        table.add("file\\pack", 258);
        table.add("crc", 86, 5);
        table.report_fileline(out);
        EXPECT_EQ(out.seen,
                  "zek::file_line_imp::report_fileline packs size = 2\n"
                  "crc(86) 5\n"
                  "file\\pack(258) 2\n");
        EXPECT_EQ(out.colours, (std::vector<int>{9, 9, 9}));
        EXPECT_EQ(zek::current_color_index(), 7);
    }
    // A long table name is cut to 127 characters.
    EXPECT_EQ(zek::file_line_imp(std::string(300, 'n')).name().size(), 127u);
}

}  // namespace
