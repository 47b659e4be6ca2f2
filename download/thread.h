#pragma once
// start_thread: the one way the game starts a thread of its own (music,
// background downloads, the in-game update, the map loader). The caller makes
// the record, start_thread fills it, and the caller later waits for the thread
// and frees the record.
#include <cstdint>
#include <functional>

#include "platform/sync.h"

struct thread_record {
    platform::thread_handle* handle = nullptr;  // null when no thread was made
    std::function<void(int)> body;              // a copy owned by the record
    int argument = 0;

    thread_record() = default;
    thread_record(const thread_record&) = delete;
    thread_record& operator=(const thread_record&) = delete;
    // Closes the handle; the owner waits before freeing a record whose thread
    // may still use it.
    ~thread_record();

    // True when the thread has ended within the time limit; a record that
    // holds no thread answers true at once.
    bool wait(uint32_t ms = platform::wait_infinite);
};

// Stores a copy of body and the argument in the record, starts a thread that
// calls body(argument) and stores its handle. The record must hold no running
// thread (a fresh record, or one whose thread was waited for). When the system refuses the
// thread the record holds none and nothing is reported. Answers the record.
thread_record* start_thread(thread_record* record, std::function<void(int)> body, int argument);
