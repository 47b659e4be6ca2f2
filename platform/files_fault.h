#pragma once
// Test hook of platform/files: makes the durable writes of files::output and
// files::replace fail part-way, as a full disk or a killed process would.
// Off by default; only tests include this header.
#include <cstdint>

namespace platform::files::fault {

// From now on at most `bytes` more bytes reach any file through
// files::output::write; the write that crosses the limit stores the bytes up
// to it and fails, and every later write, sync and replace fails too (the
// process is taken to be dead from that point on). A negative value turns the
// hook off again.
void fail_writes_after(std::int64_t bytes);
void off();
// Bytes written through files::output since the count was last reset (kept
// with the hook off too, so a test can measure an operation first).
std::uint64_t written();
void reset_written();
// True once a write was cut short under the current limit.
bool tripped();
// Renames made by files::replace while some bytes written through
// files::output had not been synced yet (reset by reset_written).
std::uint64_t unsynced_replaces();

}  // namespace platform::files::fault
