// start_thread and download_worker: items handled on the worker thread in
// posting order, results handed back on the main thread once per step,
// stopping during a batch, and many starts and stops.
#include "download/download_worker.h"
#include "download/thread.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises thread start and join first, then the worker, then the block that carries results
// back. Handlers run on the worker's thread and write into a journal, an atomic or the finished
// block, while the main thread waits for the expected entries. The journal's vectors are read
// without its lock only after the worker has stopped. Items count their live copies, so a count of
// zero at the end of a test shows that no queue or batch still holds one.
constexpr uint32_t generous_ms = 20000;  // a bound that only a hang reaches

// An item that counts its live copies, so that dropped items can be seen to
// be freed.
struct counted {
    // Shared by all tests and changed on both threads, hence atomic. The tests compare it with
    // absolute numbers, so a copy leaked by one test would also upset later ones.
    static std::atomic<int> live;
    int value = 0;
    explicit counted(int v = 0) : value(v) { ++live; }
    // Declaring the copy constructor suppresses the implicit move, so an item moved into a queue
    // is copied and counted as well.
    counted(const counted& o) : value(o.value) { ++live; }
    // Assignment leaves the count alone, because both objects exist before and after it.
    counted& operator=(const counted&) = default;
    ~counted() { --live; }
};
std::atomic<int> counted::live{0};

// What the handler saw, readable from the main thread.
struct journal {
    std::mutex mutex;
    std::vector<int> values;
    std::vector<uint64_t> threads;
    std::vector<int> contexts;
    platform::event changed{false};

    // Stores the three facts about one item under one lock, so that the same index in each vector
    // means the same item. The event is set after the lock is released, so a woken waiter need not
    // block on the mutex at once.
    void add(int v, int context) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            values.push_back(v);
            threads.push_back(platform::current_thread_id());
            contexts.push_back(context);
        }
        changed.set();
    }
    size_t size() {
        std::lock_guard<std::mutex> hold(mutex);
        return values.size();
    }
    std::vector<int> snapshot() {
        std::lock_guard<std::mutex> hold(mutex);
        return values;
    }
    // Waits until at least n entries are there; false on a hang.
    bool wait_for(size_t n) {
        // The size is checked again after each wait, since one signal may stand for several
        // entries. A wait lasts at most 20000 / 1000 = 20 ms, so 1000 rounds give up after about
        // 20 seconds; an early wake uses up a round too.
        for (int i = 0; i < 1000 && size() < n; ++i) changed.wait(generous_ms / 1000);
        return size() >= n;
    }
};

TEST(StartThread, RunsTheStoredBodyWithItsArgument) {
    std::atomic<int> seen{0};
    std::atomic<uint64_t> on_thread{0};
    thread_record rec;
    // The body writes to locals by reference, so the wait below must come before they are read or
    // go out of scope.
    EXPECT_EQ(start_thread(&rec, [&](int arg) { seen = arg, on_thread = platform::current_thread_id(); }, 77), &rec);
    ASSERT_NE(rec.handle, nullptr);
    EXPECT_EQ(rec.argument, 77);
    EXPECT_TRUE(rec.wait());
    EXPECT_EQ(seen.load(), 77);
    EXPECT_NE(on_thread.load(), platform::current_thread_id());
}

TEST(StartThread, ARecordCanBeUsedAgainAfterItsWait) {
    std::atomic<int> sum{0};
    thread_record rec;
    for (int i = 1; i <= 3; ++i) {
        // The argument differs in each round, so a stale body or argument would spoil the sum 1 +
        // 2 + 3 = 6.
        start_thread(&rec, [&](int arg) { sum += arg; }, i);
        ASSERT_TRUE(rec.wait());
    }
    EXPECT_EQ(sum.load(), 6);
}

TEST(StartThread, EmptyBodyStartsNothingAndWaitsAnswerAtOnce) {
    thread_record rec;
    start_thread(&rec, std::function<void(int)>(), 1);
    // With no body the handle stays null, and the wait has no thread to join but still answers
    // true.
    EXPECT_EQ(rec.handle, nullptr);
    EXPECT_TRUE(rec.wait());
}

TEST(DownloadWorker, HandlesItemsInPostingOrderOnItsThread) {
    journal j;
    // Declared after the journal and so destroyed before it: the handler's reference stays valid
    // until the worker is gone.
    download_worker<counted> w;
    w.start([&](counted& item, int context) { j.add(item.value, context); }, 5);
    for (int i = 1; i <= 50; ++i) w.post(counted(i));
    // One wake covers all fifty posts. The worker's own cycle may already have taken some of them,
    // so the order has to hold across batches too.
    w.wake_up();
    ASSERT_TRUE(j.wait_for(50));
    w.stop();
    std::vector<int> expected;
    for (int i = 1; i <= 50; ++i) expected.push_back(i);
    EXPECT_EQ(j.values, expected);
    for (size_t i = 0; i < j.threads.size(); ++i) {
        EXPECT_NE(j.threads[i], platform::current_thread_id());
        EXPECT_EQ(j.threads[i], j.threads[0]);
        EXPECT_EQ(j.contexts[i], 5);
    }
    EXPECT_EQ(counted::live.load(), 0);
}

TEST(DownloadWorker, TakesUpWorkWithoutAWake) {
    journal j;
    download_worker<counted> w;
    w.start([&](counted& item, int) { j.add(item.value, 0); }, 0);
    w.post(counted(9));  // no wake: the worker's own cycle finds it
    EXPECT_TRUE(j.wait_for(1));
    w.stop();
    EXPECT_EQ(j.values, std::vector<int>{9});
}

TEST(DownloadWorker, ItemsPostedDuringABatchGoToTheNextOne) {
    journal j;
    // The handler reports through the first event that it is inside item 0, then blocks on the
    // second. This holds a batch open for as long as the test needs.
    platform::event gate_entered(true), gate_open(true);
    download_worker<counted> w;
    w.start(
        [&](counted& item, int) {
            if (item.value == 0) {
                gate_entered.set();
                gate_open.wait(platform::wait_infinite);
            }
            j.add(item.value, 0);
        },
        0);
    w.post_and_wake(counted(0));
    ASSERT_TRUE(gate_entered.wait(generous_ms));
    EXPECT_TRUE(w.busy());
    w.post(counted(1));
    w.post_and_wake(counted(2));
    // Items 1 and 2 cannot be taken up while item 0 blocks the handler, so the count is exact and
    // does not depend on timing.
    EXPECT_EQ(w.pending_count(), 2u);
    gate_open.set();
    ASSERT_TRUE(j.wait_for(3));
    w.stop();
    EXPECT_EQ(j.values, (std::vector<int>{0, 1, 2}));
}

TEST(DownloadWorker, ItemsPostedBeforeStartAreDropped) {
    journal j;
    download_worker<counted> w;
    w.post(counted(1));
    w.post(counted(2));
    EXPECT_EQ(counted::live.load(), 2);
    w.start([&](counted& item, int) { j.add(item.value, 0); }, 0);
    // The start itself empties the queue, so both old items are already freed when it returns,
    // before anything new is posted.
    EXPECT_EQ(counted::live.load(), 0);
    w.post_and_wake(counted(3));
    ASSERT_TRUE(j.wait_for(1));
    w.stop();
    EXPECT_EQ(j.values, std::vector<int>{3});
}

TEST(DownloadWorker, StopDuringABatchFinishesTheRunningItemAndDropsTheRest) {
    journal j;
    platform::event first_entered(true), first_may_end(true);
    download_worker<counted> w("dl_test");
    ::testing::internal::CaptureStdout();
    w.start(
        [&](counted& item, int) {
            if (item.value == 1) {
                first_entered.set();
                first_may_end.wait(platform::wait_infinite);
            }
            j.add(item.value, 0);
        },
        0);
    // Items 2 to 4 may share item 1's batch or still be pending, depending on whether the worker's
    // own cycle ran before the wake. Either way they must be dropped.
    for (int i = 1; i <= 4; ++i) w.post(counted(i));
    w.wake_up();
    ASSERT_TRUE(first_entered.wait(generous_ms));
    w.post(counted(5));  // pending while the batch runs

    // The stop has to wait for the blocked handler, so it runs on a thread of its own and leaves
    // the main thread free to open the gate.
    std::thread stopper([&] { w.stop(); });
    while (!w.stop_requested()) platform::sleep_ms(1);
    first_may_end.set();  // the running item completes after the stop request
    stopper.join();
    // Read after the join, so that the thread's closing line is already in the captured text.
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(w.running());
    EXPECT_FALSE(w.busy());
    EXPECT_EQ(j.values, std::vector<int>{1});
    EXPECT_EQ(w.pending_count(), 0u);
    EXPECT_EQ(counted::live.load(), 0);
    EXPECT_NE(out.find("thread dl_test start"), std::string::npos) << out;
    EXPECT_NE(out.find("thread dl_test end"), std::string::npos) << out;
}

TEST(DownloadWorker, StopWithoutAThreadDoesNothing) {
    download_worker<counted> w;
    EXPECT_EQ(w.name(), "name");
    w.post(counted(1));
    w.stop();
    EXPECT_FALSE(w.running());
    EXPECT_EQ(w.pending_count(), 1u);  // nothing ran and nothing was cleared
    w.stop();
}

TEST(DownloadWorker, IdleWorkerNeverCallsTheHandler) {
    std::atomic<int> calls{0};
    download_worker<counted> w;
    w.start([&](counted&, int) { ++calls; }, 0);
    platform::sleep_ms(250);  // two or three empty cycles
    // A wake with nothing posted must not reach the handler either; the short sleep gives the
    // worker time to react.
    w.wake_up();
    platform::sleep_ms(20);
    w.stop();
    EXPECT_EQ(calls.load(), 0);
}

TEST(DownloadWorker, DestructorStopsARunningWorker) {
    journal j;
    {
        download_worker<counted> w;
        w.start([&](counted& item, int) { j.add(item.value, 0); }, 0);
        w.post_and_wake(counted(1));
        ASSERT_TRUE(j.wait_for(1));
        // May or may not be handled before the scope ends. The destructor has to leave no copy of
        // it in either case.
        w.post(counted(2));
    }
    EXPECT_EQ(counted::live.load(), 0);
}

TEST(DownloadWorker, StartedAndStoppedAThousandTimes) {
    download_worker<counted> w;
    std::atomic<int> handled{0};
    platform::event got(false);
    for (int round = 0; round < 1000; ++round) {
        ASSERT_FALSE(w.running());
        w.start(
            [&](counted& item, int context) {
                // The context is the round number, so an item counts only when the handler of its
                // own start receives it; one left over from an earlier round would not.
                if (item.value == context) ++handled;
                got.set();
            },
            round);
        ASSERT_TRUE(w.running());
        if (round % 10 == 0) {
            // Every tenth round proves the restarted worker still works.
            got.reset();
            // The event is reset before the post because the optional item of round 1, say, may
            // have left it set, and round 10 must wait for its own signal.
            w.post_and_wake(counted(round));
            ASSERT_TRUE(got.wait(generous_ms)) << round;
        } else if (round % 10 == 1) {
            w.post_and_wake(counted(round));  // may or may not run before the stop
        }
        w.stop();
    }
    // Rounds 0, 10 up to 990 give 100 certain items. Rounds 1, 11 up to 991 may add up to 100
    // more, so only the lower bound is fixed.
    EXPECT_GE(handled.load(), 100);
    EXPECT_EQ(counted::live.load(), 0);
}

TEST(FinishedBlock, HandsResultsBackOncePerStepOnTheMainThread) {
    // Declared before the worker so that it outlives the thread that pushes into it.
    finished_block<counted> finished;
    download_worker<counted> w;
    w.start([&](counted& item, int) { finished.push(counted(item.value * 10)); }, 0);

    const uint64_t main_thread = platform::current_thread_id();
    std::vector<int> delivered;
    bool all_on_main = true;
    auto step = [&] {
        // The callback runs inside take on the calling thread, so the two captured locals need no
        // lock.
        return finished.take([&](counted& r) {
            delivered.push_back(r.value);
            all_on_main = all_on_main && platform::current_thread_id() == main_thread;
        });
    };

    for (int i = 1; i <= 20; ++i) w.post(counted(i));
    w.wake_up();
    size_t steps_with_results = 0;
    for (int frame = 0; frame < 20000 && delivered.size() < 20; ++frame) {
        if (step() > 0) ++steps_with_results;
        platform::sleep_ms(1);
    }
    w.stop();
    // How the 20 results spread over the steps depends on timing; anything from 1 to 20 steps is
    // right.
    EXPECT_GE(steps_with_results, 1u);
    EXPECT_TRUE(all_on_main);
    std::vector<int> expected;
    for (int i = 1; i <= 20; ++i) expected.push_back(i * 10);
    EXPECT_EQ(delivered, expected);

    // Each result is handed on once; the items of a step are freed by the next.
    EXPECT_EQ(step(), 0u);
    EXPECT_EQ(delivered.size(), 20u);
    EXPECT_EQ(counted::live.load(), 0);
}

TEST(FinishedBlock, KeepsTheItemsOfTheLastStepUntilTheNext) {
    finished_block<counted> finished;
    finished.push(counted(1));
    finished.push(counted(2));
    std::vector<int> seen;
    EXPECT_EQ(finished.take([&](counted& r) { seen.push_back(r.value); }), 2u);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(counted::live.load(), 2);  // still held for the caller's step
    finished.push(counted(3));
    EXPECT_EQ(finished.take([&](counted& r) { seen.push_back(r.value); }), 1u);
    // The second take freed items 1 and 2 and now holds item 3 alone.
    EXPECT_EQ(counted::live.load(), 1);
    // Clearing also frees what the last take still held, without waiting for another step.
    finished.clear();
    EXPECT_EQ(counted::live.load(), 0);
}

}  // namespace
