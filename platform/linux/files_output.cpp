/*
 * Writes files through raw descriptors and replaces one file with another by rename, with fault
 * injection on both paths. A write first passes allowance(), which can cut it short against a
 * process-wide byte budget; once that trips, later writes, syncs and replaces fail too. Each
 * output notes whether it holds unsynced writes, and shared counters gather this so that replace()
 * can count renames made while data was still unsynced. The order that keeps this count at zero is
 * write, sync, close, replace.
 */
#include "platform/files.h"
#include "platform/files_fault.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

// One set bit is enough to count as writable: mode 0444 is refused, 0644 passes.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::atomic<std::int64_t> g_budget{-1};  // bytes still allowed; -1 = no limit
std::atomic<bool> g_tripped{false};
std::atomic<std::uint64_t> g_written{0};
// Bytes still waiting for a sync: open outputs with unsynced writes, and
// whether any output was closed without its writes being synced.
std::atomic<std::int64_t> g_dirty_open{0};
std::atomic<bool> g_dirty_closed{false};
std::atomic<std::uint64_t> g_unsynced_replaces{0};
std::atomic<std::uint64_t> g_folder_syncs{0};
std::atomic<bool> g_skip_flush{false};

// How many of n bytes may go out now; sets the trip when fewer than n.
std::size_t allowance(std::size_t n) {
    if (g_tripped.load()) return 0;
    std::int64_t b = g_budget.load();
    // With a budget of 10, a write of 4 leaves 6; a write of 8 then gets 6, leaves 0 and trips. An
    // exact fit does not trip; the next non-empty write does. A failed exchange reloads b, so
    // concurrent writers cannot spend the same bytes twice.
    while (b >= 0) {
        const std::int64_t take = std::min<std::int64_t>(b, static_cast<std::int64_t>(n));
        if (g_budget.compare_exchange_weak(b, b - take)) {
            if (static_cast<std::size_t>(take) < n) g_tripped = true;
            return static_cast<std::size_t>(take);
        }
    }
    return n;
}

bool dead() { return g_tripped.load(); }

bool write_fd(int fd, const char* p, std::size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Counted per accepted chunk, so a write that fails halfway still adds the bytes that went
        // out.
        g_written += static_cast<std::uint64_t>(w);
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool sync_parent(const std::string& native) {
    const auto sep = native.rfind('/');
    // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
    const std::string dir = sep == std::string::npos ? std::string(".") : (sep == 0 ? "/" : native.substr(0, sep));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    ::close(fd);
    if (ok) ++g_folder_syncs;
    return ok;
}

}  // namespace

namespace fault {
void fail_writes_after(std::int64_t bytes) {
    g_tripped = false;
    // Zero is a real limit: the next non-empty write fails. Every negative value becomes -1, no
    // limit.
    g_budget = bytes < 0 ? -1 : bytes;
}
void off() { fail_writes_after(-1); }
std::uint64_t written() { return g_written.load(); }
void reset_written() {
    g_written = 0;
    g_dirty_closed = false;
    g_unsynced_replaces = 0;
    g_folder_syncs = 0;
}
void skip_disk_flush(bool skip) { g_skip_flush = skip; }
std::uint64_t unsynced_replaces() { return g_unsynced_replaces.load(); }
std::uint64_t folder_syncs() { return g_folder_syncs.load(); }
bool tripped() { return g_tripped.load(); }
}  // namespace fault

bool output::open(std::string_view path, mode m, int* err) {
    close();
    std::string np;
    if (m == mode::truncate_exact) {
        // The exact mode bypasses native_path(); only backslashes are changed.
        np.assign(path);
        for (char& c : np)
            if (c == '\\') c = '/';
    } else {
        np = native_path(path);
    }
    struct ::stat st;
    // Checked before opening because root may open a file without write bits, and O_TRUNC would
    // then empty it.
    if (::stat(np.c_str(), &st) == 0) {
        int e = 0;
        if (S_ISDIR(st.st_mode))
            e = EISDIR;
        else if ((st.st_mode & kWriteBits) == 0)
            e = EACCES;
        if (e) {
            if (err) *err = e;
            errno = e;
            return false;
        }
    }
    int flags = O_WRONLY | O_CLOEXEC;
    switch (m) {
    case mode::truncate:
    case mode::truncate_exact: flags |= O_CREAT | O_TRUNC; break;
    case mode::append: flags |= O_CREAT | O_APPEND; break;
    // No O_CREAT here, so updating a file that does not exist fails.
    case mode::update: break;
    }
    fd_ = ::open(np.c_str(), flags, 0666);
    if (fd_ < 0) {
        if (err) *err = errno;
        return false;
    }
    append_ = m == mode::append;
    pos_ = 0;
    if (append_) {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        pos_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
    if (err) *err = 0;
    return true;
}

bool output::seek(std::uint64_t pos) {
    // O_APPEND sends each write to the end whatever the offset, so a seek there would make pos_
    // wrong. Above INT64_MAX the cast to off_t would turn negative.
    if (fd_ < 0 || append_ || pos > static_cast<std::uint64_t>(INT64_MAX)) return false;
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return false;
    pos_ = pos;
    return true;
}

bool output::write(const void* data, std::size_t size) {
    if (fd_ < 0) return false;
    if (size == 0) return !dead();
    if (!dirty_) {
        // Marked before any byte goes out, so a partly failed write counts as unsynced. The
        // counter goes up once per output, not per write.
        dirty_ = true;
        ++g_dirty_open;
    }
    const std::size_t allowed = allowance(size);
    const bool ok = write_fd(fd_, static_cast<const char*>(data), allowed);
    pos_ += allowed;
    if (!ok) return false;
    // The allowed part is already in the file, as when a disk fills up midway.
    if (allowed < size) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

bool output::sync() {
    if (fd_ < 0 || dead()) return false;
    if (!g_skip_flush.load() && ::fdatasync(fd_) != 0) return false;
    if (dirty_) {
        dirty_ = false;
        --g_dirty_open;
    }
    return true;
}

bool output::close() {
    if (fd_ < 0) return true;
    if (dirty_) {
        dirty_ = false;
        --g_dirty_open;
        // Stays set until reset_written(), since a closed output can no longer be synced through
        // this object.
        g_dirty_closed = true;
    }
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    append_ = false;
    pos_ = 0;
    return ok;
}

bool replace(std::string_view source, std::string_view target) {
    if (dead()) return false;
    const std::string ns = native_path(source);
    const std::string nt = native_path(target);
    struct ::stat st;
    // rename() needs write access to the folder, not to the target, so without this check it would
    // replace a read-only file.
    if (::stat(nt.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (st.st_mode & kWriteBits) == 0)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        return false;
    }
    // Looks at every output, not just the one that wrote source.
    if (g_dirty_open.load() > 0 || g_dirty_closed.load()) ++g_unsynced_replaces;
    if (::rename(ns.c_str(), nt.c_str()) != 0) return false;
    // The new name lives in the folder: until the folder is on the disk a
    // power cut can bring the old file back.
    if (g_skip_flush.load()) {
        ++g_folder_syncs;
        return true;
    }
    // False here means the folder sync failed; the rename has already happened.
    return sync_parent(nt);
}

}  // namespace platform::files
