// Critical sections, events and threads of the platform layer.
#include "platform/process.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using platform::wait_infinite;

// One script for a single event: ops run from left to right, and results holds the answers of the
// waits alone, so its length is the number of 'w' in ops.
struct event_case {
    const char* label;
    bool manual;
    bool initially_set;
    std::vector<char> ops;       // 's' set, 'r' reset, 'w' wait(0)
    std::vector<bool> results;   // one per 'w'
};

TEST(Event, SetResetAndWaitWithoutWaiting) {
    const event_case cases[] = {
        {"auto_set_is_taken_by_one_wait", false, false, {'s', 'w', 'w'}, {true, false}},
        {"auto_two_sets_are_one", false, false, {'s', 's', 'w', 'w'}, {true, false}},
        {"auto_initially_set", false, true, {'w', 'w'}, {true, false}},
        {"auto_reset_drops_the_set", false, false, {'s', 'r', 'w'}, {false}},
        {"manual_stays_set", true, false, {'s', 'w', 'w', 'w'}, {true, true, true}},
        {"manual_until_reset", true, true, {'w', 'r', 'w', 's', 'w'}, {true, false, true}},
        {"never_set", true, false, {'w'}, {false}},
    };
    for (const event_case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh event, so no set is carried over from the case before.
        platform::event e(c.manual, c.initially_set);
        std::vector<bool> got;
        for (const char op : c.ops) {
            if (op == 's') e.set();
            if (op == 'r') e.reset();
            // A timeout of 0 only asks and never blocks. On an automatic event a successful ask
            // also takes the set away, which is why the second 'w' in the first case gets false.
            if (op == 'w') got.push_back(e.wait(0));
        }
        EXPECT_EQ(got, c.results);
    }
}

TEST(Event, TimedWaitEndsWithoutASet) {
    platform::event e(false);
    EXPECT_FALSE(e.wait(20));
}

TEST(Event, ManualReleasesEveryWaiter) {
    platform::event go(true);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (go.wait(wait_infinite)) ++released;
        });
    // Some threads may not have reached their wait yet. That does no harm, since a manual event
    // stays set and lets latecomers through too.
    go.set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 4);
}

// Three threads wait, and each round must let exactly one go. The next set comes only after done
// has been seen, because two sets without a wait between them count as one and would leave a
// thread waiting for ever.
TEST(Event, AutoReleasesOneWaiterPerSet) {
    platform::event go(false);
    platform::event done(false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            go.wait(wait_infinite);
            // Counted before done is set, so the test thread finds the new count as soon as its
            // wait returns.
            ++released;
            done.set();
        });
    for (int round = 1; round <= 3; ++round) {
        go.set();
        ASSERT_TRUE(done.wait(10000));
        // Give a second waiter the chance to slip through wrongly.
        platform::sleep_ms(20);
        EXPECT_EQ(released.load(), round);
    }
    for (auto& t : waiters) t.join();
}

// Four threads add 20000 each, making 80000. Without the lock, two threads could read the same
// value and one increment would be lost.
TEST(CriticalSection, ExcludesOtherThreads) {
    platform::critical_section cs;
    long counter = 0;  // plain: only the lock keeps the increments whole
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                platform::scoped_lock hold(cs);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(CriticalSection, IsRecursiveForItsHolder) {
    platform::critical_section cs;
    cs.enter();
    ASSERT_TRUE(cs.try_enter());
    // Starts as true, so the first EXPECT_FALSE can only hold if the other thread really tried and
    // was refused. The try needs another thread, as the holder itself always gets in again.
    bool other_got_it = true;
    std::thread([&] { other_got_it = cs.try_enter(); }).join();
    EXPECT_FALSE(other_got_it);
    // Entered twice, so this first leave brings the count from two to one and the section stays
    // closed to others.
    cs.leave();
    std::thread([&] { other_got_it = cs.try_enter(); }).join();
    EXPECT_FALSE(other_got_it);  // still held once
    cs.leave();
    std::thread([&] {
        other_got_it = cs.try_enter();
        // The thread that entered must also leave, and before it ends, as nobody else may give up
        // its hold.
        if (other_got_it) cs.leave();
    }).join();
    EXPECT_TRUE(other_got_it);
}

struct thread_probe {
    platform::event release{true};
    std::atomic<int> value{0};
    std::atomic<uint64_t> id{0};
};

// Stores its id, then blocks until released, and writes value last. So a value of 42 shows that
// the thread got past the wait.
void probe_entry(void* p) {
    auto* probe = static_cast<thread_probe*>(p);
    probe->id = platform::current_thread_id();
    probe->release.wait(wait_infinite);
    probe->value = 42;
}

TEST(Thread, RunsItsEntryAndCanBeWaitedOn) {
    thread_probe probe;
    platform::thread_handle* t = platform::create_thread(probe_entry, &probe);
    ASSERT_NE(t, nullptr);
    // A wait that runs out of time leaves the handle usable; the same one is waited on twice more
    // below.
    EXPECT_FALSE(platform::wait_thread(t, 20));  // still blocked
    probe.release.set();
    EXPECT_TRUE(platform::wait_thread(t, wait_infinite));
    EXPECT_TRUE(platform::wait_thread(t, 0));  // waiting again answers at once
    EXPECT_EQ(probe.value.load(), 42);
    EXPECT_NE(probe.id.load(), platform::current_thread_id());
    platform::close_thread(t);
}

TEST(Thread, NullHandleCountsAsEnded) {
    EXPECT_EQ(platform::create_thread(nullptr, nullptr), nullptr);
    // Returns at once even with an endless timeout, so callers need no check of their own for a
    // thread that was not created.
    EXPECT_TRUE(platform::wait_thread(nullptr, wait_infinite));
    platform::close_thread(nullptr);
}

TEST(Thread, ClosedWhileRunningRunsToItsEnd) {
    struct state {
        platform::event go{true};
        platform::event finished{true};
    } s;
    platform::thread_handle* t = platform::create_thread(
        [](void* p) {
            auto* st = static_cast<state*>(p);
            st->go.wait(wait_infinite);
            st->finished.set();
        },
        &s);
    ASSERT_NE(t, nullptr);
    // Closing must not wait for the thread: it is still blocked on go, which is set only on the
    // next line, so a close that joined would never return.
    platform::close_thread(t);
    s.go.set();
    EXPECT_TRUE(s.finished.wait(10000));
    // Let the detached thread leave before the state goes out of scope.
    platform::sleep_ms(20);
}

// One thread at a time, each waited for and closed before the next starts, so handles or stacks
// that were not given back would pile up over 500 rounds.
TEST(Thread, ManyShortThreads) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 500; ++i) {
        platform::thread_handle* t = platform::create_thread([](void* p) { ++*static_cast<std::atomic<int>*>(p); }, &ran);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(platform::wait_thread(t, wait_infinite));
        platform::close_thread(t);
    }
    EXPECT_EQ(ran.load(), 500);
}

}  // namespace
