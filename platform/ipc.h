#pragma once
// Objects shared between running copies of the program.
#include <string>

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

}  // namespace platform
