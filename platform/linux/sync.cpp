// Threads and synchronisation over POSIX threads.
#include "platform/sync.h"

#include "platform/crash.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace platform {

namespace {

// Absolute CLOCK_MONOTONIC time ms milliseconds from now.
timespec deadline_after(uint32_t ms) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(ms / 1000);
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

void init_monotonic_cond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

// Waits on cond until pred() holds or the time limit passes; the mutex is
// held on entry and on return. Answers pred() at the end.
template <class Pred>
bool wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms, Pred pred) {
    if (ms == wait_infinite) {
        while (!pred()) pthread_cond_wait(cond, mutex);
        return true;
    }
    const timespec until = deadline_after(ms);
    while (!pred()) {
        if (pthread_cond_timedwait(cond, mutex, &until) == ETIMEDOUT) return pred();
    }
    return true;
}

}  // namespace

// ---- critical section ----

struct critical_section::impl {
    pthread_mutex_t mutex;
};

critical_section::critical_section() : impl_(new impl) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&impl_->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

critical_section::~critical_section() { pthread_mutex_destroy(&impl_->mutex); }

void critical_section::enter() { pthread_mutex_lock(&impl_->mutex); }
bool critical_section::try_enter() { return pthread_mutex_trylock(&impl_->mutex) == 0; }
void critical_section::leave() { pthread_mutex_unlock(&impl_->mutex); }

// ---- event ----

struct event::impl {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool manual;
    bool signalled;
};

event::event(bool manual_reset, bool initially_set) : impl_(new impl) {
    pthread_mutex_init(&impl_->mutex, nullptr);
    init_monotonic_cond(&impl_->cond);
    impl_->manual = manual_reset;
    impl_->signalled = initially_set;
}

event::~event() {
    pthread_cond_destroy(&impl_->cond);
    pthread_mutex_destroy(&impl_->mutex);
}

void event::set() {
    pthread_mutex_lock(&impl_->mutex);
    impl_->signalled = true;
    if (impl_->manual)
        pthread_cond_broadcast(&impl_->cond);
    else
        pthread_cond_signal(&impl_->cond);
    pthread_mutex_unlock(&impl_->mutex);
}

void event::reset() {
    pthread_mutex_lock(&impl_->mutex);
    impl_->signalled = false;
    pthread_mutex_unlock(&impl_->mutex);
}

bool event::wait(uint32_t ms) {
    impl* e = impl_.get();
    pthread_mutex_lock(&e->mutex);
    const bool got = wait_until(&e->cond, &e->mutex, ms, [e] { return e->signalled; });
    if (got && !e->manual) e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
    return got;
}

// ---- threads ----

// Shared by the creator's handle and the running thread; the last of the two
// to let go frees it.
struct thread_handle {
    pthread_t thread{};
    thread_entry entry = nullptr;
    void* arg = nullptr;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool ended = false;   // the entry function has returned
    bool joined = false;  // the thread was reaped by pthread_join
    std::atomic<int> refs{2};
};

namespace {

void release(thread_handle* h) {
    if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pthread_cond_destroy(&h->cond);
        pthread_mutex_destroy(&h->mutex);
        delete h;
    }
}

void* thread_main(void* p) {
    auto* h = static_cast<thread_handle*>(p);
    // A stack overflow on this thread still reaches the crash guard.
    crash::guard_thread();
    h->entry(h->arg);
    pthread_mutex_lock(&h->mutex);
    h->ended = true;
    pthread_cond_broadcast(&h->cond);
    pthread_mutex_unlock(&h->mutex);
    release(h);
    return nullptr;
}

}  // namespace

thread_handle* create_thread(thread_entry entry, void* arg) {
    if (!entry) return nullptr;
    auto* h = new (std::nothrow) thread_handle;
    if (!h) return nullptr;
    h->entry = entry;
    h->arg = arg;
    pthread_mutex_init(&h->mutex, nullptr);
    init_monotonic_cond(&h->cond);
    if (pthread_create(&h->thread, nullptr, thread_main, h) != 0) {
        pthread_cond_destroy(&h->cond);
        pthread_mutex_destroy(&h->mutex);
        delete h;
        return nullptr;
    }
    return h;
}

bool wait_thread(thread_handle* h, uint32_t ms) {
    if (!h) return true;
    pthread_mutex_lock(&h->mutex);
    const bool ended = wait_until(&h->cond, &h->mutex, ms, [h] { return h->ended; });
    if (ended && !h->joined) {
        // The entry has returned; the thread is at most a few instructions
        // from its end, so the join is short. Reaping it here keeps a waited
        // thread from outliving its wait.
        h->joined = true;
        pthread_mutex_unlock(&h->mutex);
        pthread_join(h->thread, nullptr);
        return true;
    }
    pthread_mutex_unlock(&h->mutex);
    return ended;
}

void close_thread(thread_handle* h) {
    if (!h) return;
    pthread_mutex_lock(&h->mutex);
    const bool joined = h->joined;
    h->joined = true;
    pthread_mutex_unlock(&h->mutex);
    if (!joined) pthread_detach(h->thread);
    release(h);
}

void sleep_ms(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

}  // namespace platform
