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
// With true, sync() and replace() skip the disk flush itself (they still
// count as syncs for unsynced_replaces): tests that cut writes do not lose
// power, and thousands of flushes only cost them time.
void skip_disk_flush(bool skip);
// Renames made by files::replace while some bytes written through
// files::output had not been synced yet (reset by reset_written).
std::uint64_t unsynced_replaces();
// Folders synced after a rename by files::replace (reset by reset_written),
// so that the new name itself survives a power cut.
std::uint64_t folder_syncs();

}  // namespace platform::files::fault
