// Frame pacing on a fake clock: period, sleeps, catching up, resync, and the
// per-second statistics behind render_fps.
#include <gtest/gtest.h>

#include "game/misc/frame_pacing.h"

namespace {

struct fake_clock {
    double ms = 10000;
    std::int64_t seconds = 1000;
    int sleeps = 0;
};
fake_clock g_fake;

const pacing_clock k_fake = {
    [] { return g_fake.ms; },
    [] { return g_fake.seconds; },
    [](std::uint32_t ms) {
        g_fake.ms += ms;
        ++g_fake.sleeps;
    },
};

class FramePacing : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = fake_clock{};
        set_pacing_clock(&k_fake);
        reset_fps();
        cur_fps = render_fps = 30;
    }
    void TearDown() override { set_pacing_clock(nullptr); }
    // One frame whose work takes work_ms, then the wait; the sleeps it made.
    int frame(double work_ms) {
        g_fake.ms += work_ms;
        const int before = g_fake.sleeps;
        sleep_until_next_frame();
        return g_fake.sleeps - before;
    }
};

TEST_F(FramePacing, ResetState) {
    const fps_pacing& p = reset_fps();
    EXPECT_EQ(p.period, 0);
    EXPECT_EQ(p.fps, 60);
    EXPECT_EQ(p.frames_last_second, 60);
    EXPECT_EQ(p.deadline_base, g_fake.ms);
    EXPECT_EQ(p.last_second, g_fake.seconds);
}

TEST_F(FramePacing, SetFpsGivesThePeriodAndZeroSwitchesPacingOff) {
    struct row {
        int fps, period, cur_after;
    };
    const row rows[] = {{60, 16, 60}, {30, 33, 30}, {0, 0, 30}, {-5, 0, 30}, {1000, 1, 1000}, {2000, 0, 2000}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.fps);
        cur_fps = render_fps = 30;
        set_fps(r.fps);
        EXPECT_EQ(pacing().period, r.period);
        EXPECT_EQ(pacing().fps, r.fps);
        EXPECT_EQ(cur_fps, r.cur_after);
        EXPECT_EQ(render_fps, r.cur_after);
    }
    // Off: no frame waits and nothing is counted.
    set_fps(0);
    EXPECT_EQ(frame(0), 0);
    fps_statistics();
    EXPECT_EQ(pacing().frames_this_second, 0);
}

TEST_F(FramePacing, FramesWaitOutThePeriodAndCarryTheirOvershoot) {
    set_fps(60);
    EXPECT_EQ(frame(0), 0);  // the first frame after set_fps does not wait
    EXPECT_EQ(frame(4), 12);
    EXPECT_EQ(pacing().sleeps_this_frame, 12);
    // 20 ms of work at period 16: the next deadline is 4 ms shorter.
    EXPECT_EQ(frame(20), 0);
    EXPECT_EQ(frame(0), 12);
    EXPECT_EQ(pacing().sleeps_this_second, 24);
    EXPECT_EQ(pacing().resync_count, 0);
}

TEST_F(FramePacing, StallOfMoreThanASecondResyncsOnce) {
    set_fps(60);
    frame(0);
    EXPECT_EQ(frame(1500), 0);
    EXPECT_EQ(pacing().resync_count, 1);
    // The debt is dropped: the next frame starts at once (over = period),
    // then pacing is normal again.
    EXPECT_EQ(frame(0), 0);
    EXPECT_EQ(frame(0), 16);
    EXPECT_EQ(pacing().resync_count, 1);
}

TEST_F(FramePacing, RenderRateFollowsTheMeasuredFramesAfterTheHold) {
    set_fps(60);
    struct row {
        int frames, render;
    };
    const row rows[] = {{20, 30}, {45, 45}, {70, 60}, {60, 60}, {29, 30}};
    // Within 5 s of set_fps the rate stays.
    for (int i = 0; i < 19; ++i) fps_statistics();
    ++g_fake.seconds;
    fps_statistics();
    EXPECT_EQ(pacing().frames_last_second, 20);
    EXPECT_EQ(render_fps, 60);
    // 5 s after set_fps: a second of one frame, the lowest rate is half.
    g_fake.seconds += 4;
    fps_statistics();
    EXPECT_EQ(render_fps, 30);
    for (const row& r : rows) {
        SCOPED_TRACE(r.frames);
        for (int i = 0; i < r.frames - 1; ++i) fps_statistics();
        ++g_fake.seconds;
        fps_statistics();  // the frame that sees the new second counts for the old one
        EXPECT_EQ(pacing().frames_last_second, r.frames);
        EXPECT_EQ(render_fps, r.render);
    }
    // A map load holds the rate again for 5 s.
    hold_render_fps();
    EXPECT_EQ(render_fps, 60);
    for (int i = 0; i < 9; ++i) fps_statistics();
    ++g_fake.seconds;
    fps_statistics();
    EXPECT_EQ(pacing().frames_last_second, 10);
    EXPECT_EQ(render_fps, 60);
}

TEST_F(FramePacing, SleepsPerSecondRollOver) {
    set_fps(60);
    frame(0);
    frame(6);  // 10 sleeps
    fps_statistics();
    ++g_fake.seconds;
    fps_statistics();
    EXPECT_EQ(pacing().sleeps_last_second, 10);
    EXPECT_EQ(pacing().sleeps_this_second, 0);
    EXPECT_EQ(pacing().frames_this_second, 0);
}

}  // namespace
