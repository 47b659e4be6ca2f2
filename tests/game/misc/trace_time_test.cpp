/*
 * Drives the section timers and their traces with a hand-moved clock and checks the text left in
 * the log folder. A timer started without accumulation writes its own cost line to the timepass
 * log; an accumulating one adds to sums that flush_second turns into one line of the fps log, or
 * of the func_fps log when it carries a function key. The switch file has to exist before
 * start_timepass, and end_timepass appends the totals of the flushed seconds. The last test covers
 * the frame-rate scale, which depends on three global rates.
 */
#include "game/misc/trace_time.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/misc/frame_rates.h"
#include "game/misc/logs.h"
#include "platform/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// A counter in milliseconds and a wall clock the tests move by hand.
std::int64_t g_counter = 0;
// Shows in the logs as 2016-07-15 14:03:07; the 5 after the day is not printed.
platform::local_time g_now{2016, 7, 15, 5, 14, 3, 7, 0};

// The lambdas read the globals at each call, so assigning to those moves time. With 1000 counts
// per second, one step of g_counter is one millisecond.
const log_sources k_fake = {
    [] { return g_now; },
    [] { return g_counter; },
    [] { return std::int64_t{1000}; },
    [] { return std::uint64_t{0}; },
};

// The marker tells a file that was never created from an empty one, and shows up readably in a
// failed comparison.
std::string read_text(const fs::path& p) { return fs::exists(p) ? vell_test::read_text(p) : "<missing>"; }

// Runs a timer for ms milliseconds of the fake counter.
void timed(std::uint32_t threshold, bool accumulate, const char* name, int ms) {
    // The counter moves only between start and stop, so the measured time is exactly ms.
    scope_timer t;
    t.start(threshold, accumulate, name);
    g_counter += ms;
    t.stop();
}

class TimingTraces : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        fs::create_directory("log");
        set_log_sources(&k_fake);
        g_counter = 0;
        g_now = {2016, 7, 15, 5, 14, 3, 7, 0};
        // Comes after the fake sources are set and the counter is zeroed, so the time base is
        // taken from them and not from the real clock.
        start_time_base();
        // Becomes the "_3" in the log file names read below.
        g_ClientNumber = 3;
        org_fps = cur_fps = render_fps = 30;
    }
    void TearDown() override {
        trace_time_pass::end_timepass();
        // Each started timer must have been stopped: one left open would indent the cost lines of
        // later tests.
        EXPECT_EQ(timer_depth(), 0);
        set_log_sources(nullptr);
        platform::set_current_dir(before_);
    }
    // The file's presence is enough to switch tracing on; it is empty.
    void switch_on() { vell_test::write_text(dir_ / "log/trace.log", ""); }
    std::string timepass() { return read_text(dir_ / "log/timepass_3.log"); }
    std::string fps() { return read_text(dir_ / "log/fps_3.log"); }
    std::string func_fps() { return read_text(dir_ / "log/func_fps_3.log"); }

    vell_test::ScratchDir dir_;
    std::string before_;
};

TEST_F(TimingTraces, WithoutTheSwitchFileNothingIsWritten) {
    trace_time_pass::start_timepass();
    switch_on();  // too late: the trace was decided at its start
    timed(100, false, "BeforeCreate", 150);
    timed(10, true, "P0", 40);
    trace_time_fps::instance().flush_second();
    trace_time_pass::end_timepass();
    std::vector<std::string> names;
    // Listing the whole folder also catches a log that was created but left empty.
    for (const auto& e : fs::directory_iterator(dir_ / "log")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"trace.log"});
}

TEST_F(TimingTraces, SectionPastItsThresholdWritesOneCostLineIndentedByTheTimersAroundIt) {
    switch_on();
    trace_time_pass::start_timepass();
    timed(100, false, "BeforeCreate", 150);
    timed(100, false, "ShowWindow()", 100);  // not above the threshold
    {
        // Two open timers give the inner line two tabs. Both also last 101 ms, but that is below
        // their own 1000, so they write nothing when the block ends.
        timed_section outer(1000, false, "AfterCreate");
        timed_section middle(1000, false, "Show");
        timed(100, false, "game::gamepy::init_panel()", 101);
    }
    trace_time_pass::end_timepass();
    EXPECT_EQ(timepass(),
              "\n\ntrace_time_pass::start_timepass 2016-07-15 14:03:07 \n"
              "[14:03:07] BeforeCreate cost: 150 \n"
              "[14:03:07]\t\t game::gamepy::init_panel() cost: 101 \n"
              "trace_time_pass::end_timepass\n");
}

TEST_F(TimingTraces, DeepNestingIndentsByAtMost31Tabs) {
    switch_on();
    trace_time_pass::start_timepass();
    std::vector<scope_timer> outer(40);
    for (scope_timer& t : outer) t.start(100000, false, "outer");
    timed(0, false, "deep", 1);
    // Timers nest like a stack, so the last one started is stopped first.
    for (auto it = outer.rbegin(); it != outer.rend(); ++it) it->stop();
    // Read while the trace is still running: the line has to be in the file already, without
    // waiting for the end.
    const std::string text = timepass();
    EXPECT_NE(text.find("[14:03:07]" + std::string(31, '\t') + " deep cost: 1 \n"), std::string::npos) << text;
}

TEST_F(TimingTraces, PerSecondLineListsSectionsAbove5msLargestFirst) {
    switch_on();
    trace_time_pass::start_timepass();
    trace_time_fps& f = trace_time_fps::instance();
    // The threshold of 10 does not filter accumulated sections: two runs of 7 ms still add up to
    // "P0:14 2", the milliseconds and then the calls.
    timed(10, true, "P0", 7);
    timed(10, true, "P0", 7);
    timed(10, true, "P1", 3);                 // 5 ms or less: left out
    timed(10, true, "P2", 12);
    timed(10, false, "draw_sort()", 50);     // not accumulated
    f.flush_second();
    g_now.second = 8;
    // Also shows that a flush clears the sums of its second: with the earlier 3 ms still there, P1
    // would reach 8 and be listed.
    timed(10, true, "P1", 5);
    f.flush_second();  // a quiet second: only the time
    g_now.second = 9;
    timed(10, true, "Render()", 8);
    timed(10, true, "Blit2DC()", 8);
    f.flush_second();
    const std::string text = fps();
    const std::string head = " 2016-07-15 14:03:07 \n"
                             "[14:03:07] P0:14 2 P2:12 1 \n"
                             "[14:03:08] \n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string last = text.substr(head.size());
    // Equal costs have no fixed order, so both are accepted.
    EXPECT_TRUE(last == "[14:03:09] Render():8 1 Blit2DC():8 1 \n" || last == "[14:03:09] Blit2DC():8 1 Render():8 1 \n")
        << last;
}

TEST_F(TimingTraces, SummaryAtTheEndHoldsSectionsAboveOneSecondInTotal) {
    switch_on();
    trace_time_pass::start_timepass();
    trace_time_fps& f = trace_time_fps::instance();
    timed(1000, true, "Idle()", 600);
    timed(1000, true, "P3", 400);
    f.flush_second();
    g_now.second = 8;
    timed(1000, true, "Idle()", 600);
    timed(1000, true, "P3", 400);
    timed(1000, true, "SleepFrame()", 900);
    f.flush_second();
    g_now.second = 9;
    timed(1000, true, "P3", 900);  // this second was never flushed: not in the totals
    trace_time_pass::end_timepass();
    const std::string text = fps();
    // Idle() has 600 + 600 = 1200 ms in 2 calls. P3 has 800 flushed and would pass 1000 only with
    // its last 900; SleepFrame() stays at 900.
    const std::string tail = "all:\n[14:03:09] Idle():1200 2 \ntrace_time_fps::end_fps\n";
    // With a shorter text the subtraction below would wrap around and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    // The destruction at exit runs the end again: nothing more is written.
    trace_time_fps::instance().end_fps();
    EXPECT_EQ(fps(), text);
}

void register_blitters(trace_time_fps& f) {
    f.register_function(0x40, "_blit16_rq");
    f.register_function(0x80, "_alpha_blit16_rq");
}

TEST_F(TimingTraces, DrawingFunctionsCountCallsPerDrawnFrame) {
    trace_time_fps::add_registrar(register_blitters);
    switch_on();
    trace_time_pass::start_timepass();
    render_fps = 30;
    for (int i = 0; i < 45; ++i) {
        scope_timer t;
        t.start(100, true, nullptr);
        // Set between start and stop, with a null name: the section is then reported under the
        // name registered for this key. 0x80 is never timed here, so its name is not printed.
        t.function_key = 0x40;
        g_counter += 2;
        t.stop();
    }
    trace_time_fps::instance().flush_second();
    trace_time_pass::end_timepass();
    // 45 calls of 2 ms make 90 ms; 45 calls over 30 frames are 1.5, printed as 2. The summary
    // stays empty because 90 ms is not above one second.
    EXPECT_EQ(func_fps(),
              " 2016-07-15 14:03:07 \n"
              "[14:03:07] _blit16_rq:90 2 \n"
              "all:\n"
              "[14:03:07] \n"
              "trace_time_fps::end_fps\n");
    EXPECT_EQ(fps(),
              " 2016-07-15 14:03:07 \n"
              "[14:03:07] \n"
              "all:\n"
              "[14:03:07] \n"
              "trace_time_fps::end_fps\n");
}

TEST_F(TimingTraces, PerSecondLineIsCutToItsBufferAtAnEntry) {
    switch_on();
    trace_time_pass::start_timepass();
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("section_number_" + std::to_string(i));
    // The names are all built beforehand, so the pointers passed here stay valid through the
    // flush.
    for (const std::string& n : names) timed(1000, true, n.c_str(), 10);
    trace_time_fps::instance().flush_second();
    const std::string text = fps();
    const std::string line = text.substr(text.find('\n') + 1);
    // All 200 entries would need over 4600 characters. The lower bound below shows that the line
    // is filled close to its limit before it is cut.
    EXPECT_LE(line.size(), 1023u);
    EXPECT_GT(line.size(), 900u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.substr(line.size() - 4), " 1 \n");  // the last entry is whole
}

TEST(FpsScale, FollowsTheRenderRate) {
    struct scale_case {
        int render;
        float expected;
    };
    org_fps = 30;
    cur_fps = 30;
    // From 15 to 30 the scale is org_fps / (render_fps + 1), so 29 gives 30 / 30 = 1. Lower rates
    // stay at 2, and rates above cur_fps give 1.
    for (const scale_case& c : {scale_case{0, 2.0f}, scale_case{14, 2.0f}, scale_case{15, 30.0f / 16},
                                scale_case{29, 1.0f}, scale_case{30, 30.0f / 31}, scale_case{31, 1.0f},
                                scale_case{60, 1.0f}}) {
        render_fps = c.render;
        EXPECT_FLOAT_EQ(get_fps_scale(), c.expected) << c.render;
    }
    // With cur_fps at 0 as well, the result is 30 / (0 + 1) = 30: the limit of 2 seen above
    // depends on cur_fps and is not a constant.
    cur_fps = render_fps = 0;
    EXPECT_FLOAT_EQ(get_fps_scale(), 30.0f);
    // No fixture restores these globals, so the test puts them back itself.
    cur_fps = render_fps = 30;
}

}  // namespace
