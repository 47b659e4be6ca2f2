/*
 * Starts threads on records owned by the caller: start_thread fills the record, run_record calls
 * its body on the new thread, and the destructor closes the handle.
 */
#include "download/thread.h"

#include <utility>

namespace {

void run_record(void* p) {
    auto* rec = static_cast<thread_record*>(p);
    rec->body(rec->argument);
}

}  // namespace

thread_record::~thread_record() { platform::close_thread(handle); }

bool thread_record::wait(uint32_t ms) { return platform::wait_thread(handle, ms); }

thread_record* start_thread(thread_record* record, std::function<void(int)> body, int argument) {
    // A record used again gives back the handle of its ended thread.
    platform::close_thread(record->handle);
    record->handle = nullptr;
    record->body = std::move(body);
    record->argument = argument;
    // Comes last because the new thread reads body and argument at once; an empty body starts
    // none.
    if (record->body) record->handle = platform::create_thread(run_record, record);
    return record;
}
