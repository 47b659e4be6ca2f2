#pragma once
// download_worker: a long-lived named worker thread with a queue of items.
// The main thread posts items (copied into the queue under the worker's
// critical section) and sets the wake flag; the worker thread takes the whole
// queue at once and runs the stored handler on each item, in posting order,
// outside the lock.
//
// finished_block: the way back. The worker thread appends each completed item;
// the main thread takes them all once per call of its step and hands them on
// in the order they were appended.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "download/thread.h"
#include "download/worker_log.h"
#include "platform/sync.h"

template <class T>
class download_worker {
public:
    using handler_type = std::function<void(T& item, int context)>;

    download_worker() = default;
    explicit download_worker(std::string name) : name_(std::move(name)) {}
    ~download_worker() { stop(); }
    download_worker(const download_worker&) = delete;
    download_worker& operator=(const download_worker&) = delete;

    // Stores the handler, clears stop, discards every pending item and starts
    // the worker's thread with context as its argument. Only called while no
    // thread runs (a second start while one runs does nothing).
    void start(handler_type handler, int context);

    // Appends a copy of the item to the queue. It is taken up within about
    // 100 ms, or at once after wake_up().
    void post(const T& item);
    void post(T&& item);
    void wake_up();
    void post_and_wake(T item) {
        post(std::move(item));
        wake_up();
    }

    // When a thread runs: asks it to stop, waits for it without a time limit
    // (an item under way runs to its end), frees the thread record and
    // discards every item not yet handled. With no thread it does nothing.
    void stop();

    bool running() const { return thread_ != nullptr; }
    // True while the worker thread runs a batch.
    bool busy() const { return busy_.load(std::memory_order_acquire); }
    bool stop_requested() const { return stop_.load(std::memory_order_acquire); }

    const std::string& name() const { return name_; }
    // Set while no thread runs: the thread reads the name in its log lines.
    void set_name(std::string name) { name_ = std::move(name); }

    size_t pending_count() {
        platform::scoped_lock hold(lock_);
        return pending_.size();
    }

private:
    static constexpr int wake_poll_ms = 100;

    void loop(int context);
    void run_batch(const handler_type& handler, int context);

    std::atomic<bool> stop_{false};
    thread_record* thread_ = nullptr;
    handler_type handler_;
    std::atomic<bool> wake_{false};
    std::atomic<bool> busy_{false};
    // Lets an idle worker sleep until a wake instead of polling; a wake that
    // lands between the flag test and the wait stays set for that wait.
    platform::event wake_event_{false};
    platform::critical_section lock_;  // guards pending_ and taken_
    std::vector<T> pending_;
    std::vector<T> taken_;
    std::string name_ = "name";
};

template <class T>
void download_worker<T>::start(handler_type handler, int context) {
    if (thread_) return;
    handler_ = std::move(handler);
    stop_.store(false, std::memory_order_release);
    wake_.store(false, std::memory_order_release);
    wake_event_.reset();
    {
        platform::scoped_lock hold(lock_);
        pending_.clear();
        taken_.clear();
    }
    thread_ = new thread_record;
    start_thread(thread_, [this](int ctx) { loop(ctx); }, context);
}

template <class T>
void download_worker<T>::post(const T& item) {
    platform::scoped_lock hold(lock_);
    pending_.push_back(item);
}

template <class T>
void download_worker<T>::post(T&& item) {
    platform::scoped_lock hold(lock_);
    pending_.push_back(std::move(item));
}

template <class T>
void download_worker<T>::wake_up() {
    wake_.store(true, std::memory_order_release);
    wake_event_.set();
}

template <class T>
void download_worker<T>::stop() {
    if (!thread_) return;
    stop_.store(true, std::memory_order_release);
    wake_up();
    thread_->wait(platform::wait_infinite);
    delete thread_;
    thread_ = nullptr;
    stop_.store(false, std::memory_order_release);
    platform::scoped_lock hold(lock_);
    pending_.clear();
    taken_.clear();
}

template <class T>
void download_worker<T>::loop(int context) {
    worker_log(("thread " + name_ + " start").c_str());
    while (!stop_.load(std::memory_order_acquire)) {
        if (!wake_.load(std::memory_order_acquire)) wake_event_.wait(wake_poll_ms);
        wake_.store(false, std::memory_order_release);
        if (stop_.load(std::memory_order_acquire)) break;
        const handler_type handler = handler_;
        run_batch(handler, context);
    }
    worker_log(("thread " + name_ + " end").c_str());
}

template <class T>
void download_worker<T>::run_batch(const handler_type& handler, int context) {
    busy_.store(true, std::memory_order_release);
    {
        platform::scoped_lock hold(lock_);
        // Free the previous batch, then take the whole queue at once.
        taken_.clear();
        pending_.swap(taken_);
    }
    // taken_ is only touched by this thread until stop() has joined it.
    for (T& item : taken_) {
        handler(item, context);
        if (stop_.load(std::memory_order_acquire)) break;
    }
    busy_.store(false, std::memory_order_release);
}

template <class T>
class finished_block {
public:
    // Worker thread: appends a completed item.
    void push(T item) {
        platform::scoped_lock hold(lock_);
        finished_.push_back(std::move(item));
    }

    // Main thread, once per step: frees the items handed on by the previous
    // call, takes every item appended since, and calls deliver(item) for each
    // in the order they were appended. Answers how many were delivered.
    template <class Deliver>
    size_t take(Deliver&& deliver) {
        taken_.clear();
        {
            platform::scoped_lock hold(lock_);
            finished_.swap(taken_);
        }
        for (T& item : taken_) deliver(item);
        return taken_.size();
    }

    // Drops everything, delivered or not.
    void clear() {
        taken_.clear();
        platform::scoped_lock hold(lock_);
        finished_.clear();
    }

private:
    platform::critical_section lock_;  // guards finished_
    std::vector<T> finished_;
    std::vector<T> taken_;              // main thread only
};
