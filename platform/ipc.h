#pragma once
// Objects shared between running copies of the program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

// The per-user folder that holds the copies' lock files: $XDG_RUNTIME_DIR/vell
// when that exists, else /tmp/vell-<uid>. Created with mode 0700; a folder
// that belongs to another user or that others may write is refused ("").
std::string runtime_dir();

// A named lock held by this process alone (the stand-in for a named mutex
// taken with initial ownership). The system drops it when the process ends,
// however it ends, so a crashed copy never keeps its name.
class SlotLock {
public:
    SlotLock() = default;
    ~SlotLock() { release(); }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;
    SlotLock(SlotLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    SlotLock& operator=(SlotLock&& o) noexcept;

    enum class Result { taken, busy, failed };
    // Tries to take the lock `name` without waiting: taken, busy (another
    // process holds it) or failed (the runtime folder or file is unusable).
    Result try_take(const std::string& name);
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

// Named shared memory between the copies of one user ("vell2_7"): a file in
// the runtime folder mapped by every copy that opens it. The creator removes
// the name when it closes its handle; readers see the bytes the creator wrote
// before it told them the name.
class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory() { close(); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // A new, zeroed, writable mapping of `size` bytes (1 .. 1 MiB). False when
    // the name is taken (a mapping of that name exists already), invalid, or
    // the memory cannot be had.
    bool create(const std::string& name, std::size_t size);
    // Maps an existing mapping of this user for reading. False when there is
    // none, it belongs to another user, is empty, or is larger than max_size.
    bool open_read(const std::string& name, std::size_t max_size);
    void close();

    bool is_open() const { return data_ != nullptr; }
    void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    std::string owned_path_;  // removed on close when this handle made it
};

// A message from another running copy, as the channel delivered it.
struct CopyMessage {
    int sender = 0;  // the slot the message came from, from the sender's own address
    UINT msg = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
};

// The message channel between running copies of one user: one datagram
// socket per client slot in the runtime folder. Only messages whose sender
// runs as this user and sends from a slot's own socket are delivered; the
// sender's slot comes from its address, never from the message.
class CopyChannel {
public:
    CopyChannel() = default;
    ~CopyChannel() { close(); }
    CopyChannel(const CopyChannel&) = delete;
    CopyChannel& operator=(const CopyChannel&) = delete;

    static constexpr int kMaxSlot = 99;

    // Listens as the copy in `slot` (1..kMaxSlot). The caller holds the slot's
    // lock, so a socket left by an ended copy of that slot is replaced.
    bool open(int slot);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int slot() const { return slot_; }

    // Queues a message to the copy in `slot` without waiting. False when no
    // copy listens there, its queue is full, or this channel is closed.
    bool post(int slot, UINT msg, WPARAM wparam, LPARAM lparam);
    // Waits up to timeout_ms (negative: without a limit) for the next accepted
    // message; false when the time is up or the channel was shut down.
    bool receive(CopyMessage* out, int timeout_ms);
    // Wakes a receive() waiting in another thread, which then answers false;
    // later receive() calls answer false at once until close().
    void shutdown();

    // This copy's window title as running_copies() shows it (UTF-8, at most
    // 255 bytes kept).
    bool publish_title(const std::string& title_utf8);

private:
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    int slot_ = 0;
    std::string path_;
    std::string title_path_;
};

// The copies of this user whose channel is open, in slot order, with the
// titles they published (the stand-in for walking the top-level windows).
struct RunningCopy {
    int slot = 0;
    std::string title;
};
std::vector<RunningCopy> running_copies();

}  // namespace platform
