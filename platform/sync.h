#pragma once
// Threads and their synchronisation: critical sections, events (manual and
// auto reset), threads that can be waited on with a time limit, and sleeps in
// 1 ms steps. The engine keeps its Win32-era use of these: a critical section
// is entered and left, an event is set, reset and waited on, a thread handle
// is waited on and then closed.
#include <cstdint>
#include <memory>

namespace platform {

// Wait without a time limit.
inline constexpr uint32_t wait_infinite = 0xFFFFFFFFu;

// A recursive lock, like a Win32 critical section: the thread that holds it
// may enter it again and must leave it as often as it entered.
class critical_section {
public:
    critical_section();
    ~critical_section();
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;

    void enter();
    bool try_enter();
    void leave();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Holds a critical section for one scope.
class scoped_lock {
public:
    explicit scoped_lock(critical_section& cs) : cs_(cs) { cs_.enter(); }
    ~scoped_lock() { cs_.leave(); }
    scoped_lock(const scoped_lock&) = delete;
    scoped_lock& operator=(const scoped_lock&) = delete;

private:
    critical_section& cs_;
};

// An event. A manual-reset event stays set until reset and releases every
// waiter; an auto-reset event releases one waiter and resets itself as it
// does (a set with no waiter stays until the next wait takes it).
class event {
public:
    explicit event(bool manual_reset, bool initially_set = false);
    ~event();
    event(const event&) = delete;
    event& operator=(const event&) = delete;

    void set();
    void reset();
    // True when the event was set within the time limit (milliseconds, or
    // wait_infinite); false on time-out.
    bool wait(uint32_t ms);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// An operating-system thread. create_thread starts entry(arg) on a new thread
// with the default stack size; null when the system refuses the thread.
// The handle belongs to its creator, who waits on it and closes it; closing
// a handle whose thread still runs lets the thread run on to its end.
struct thread_handle;
using thread_entry = void (*)(void* arg);

thread_handle* create_thread(thread_entry entry, void* arg);
// True when the thread has ended within the time limit (milliseconds, or
// wait_infinite). A null handle counts as ended.
bool wait_thread(thread_handle* thread, uint32_t ms);
void close_thread(thread_handle* thread);

// Sleeps at least ms milliseconds; 0 gives up the rest of the time slice.
void sleep_ms(uint32_t ms);

}  // namespace platform
