// Slot locks: flock on files in a per-user runtime folder.
#include "platform/ipc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// lstat() does not follow links, so a symbolic link is refused even if it leads to a good folder.
// Mode 0755 passes, 0775 does not.
bool usable_private_dir(const std::string& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != getuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool make_private_dir(const std::string& dir) {
    // An existing folder is fine at this point; its owner and mode are checked next.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return usable_private_dir(dir);
}

// Without slashes or a leading dot, the name stays a single visible file in the runtime folder.
bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return name[0] != '.';
}

}  // namespace

// Creates the folder on demand. An empty result means neither place was usable, and callers must
// test for it.
std::string runtime_dir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/' && usable_private_dir(xdg)) {
        std::string dir = std::string(xdg) + "/vell";
        if (make_private_dir(dir)) return dir;
    }
    std::string dir = "/tmp/vell-" + std::to_string(getuid());
    return make_private_dir(dir) ? dir : std::string();
}

SlotLock& SlotLock::operator=(SlotLock&& o) noexcept {
    if (this != &o) {
        release();
        fd_ = o.fd_;
        // Leaves one owner, so the lock is not released twice.
        o.fd_ = -1;
    }
    return *this;
}

SlotLock::Result SlotLock::try_take(const std::string& name) {
    release();
    if (!valid_name(name)) return Result::failed;
    std::string dir = runtime_dir();
    if (dir.empty()) return Result::failed;
    std::string path = dir + "/" + name + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::failed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close() may change errno, so it is saved first.
        int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? Result::busy : Result::failed;
    }
    fd_ = fd;
    return Result::taken;
}

void SlotLock::release() {
    if (fd_ >= 0) {
        // The file itself stays: deleting it could let two processes lock different files under
        // one name.
        flock(fd_, LOCK_UN);
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace platform
