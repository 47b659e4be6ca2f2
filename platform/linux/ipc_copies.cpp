// What running copies share beyond their slot locks: named shared memory
// (files mapped from the per-user runtime folder) and the message channel
// (one Unix datagram socket per slot, with the sender's credentials checked).
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cstring>

#include "platform/ipc.h"

namespace platform {

namespace {

// 1,048,576 bytes, the limit for both creating and opening a mapping.
constexpr std::size_t kMaxSharedBytes = std::size_t(1) << 20;
constexpr std::size_t kMaxTitleBytes = 255;
constexpr unsigned char kMagic[4] = {'V', 'C', 'M', '1'};
// Magic, msg, wparam and lparam in that order: 24 bytes, with fields at offsets 0, 4, 8 and 16.
// post() and receive() must agree on this layout.
constexpr std::size_t kFrameBytes = 4 + 4 + 8 + 8;

// Neither slashes nor dots are allowed, so the name cannot leave the runtime folder, and the added
// ".shm" keeps it apart from the ".sock" and ".title" files there.
bool valid_mapping_name(const std::string& name) {
    if (name.empty() || name.size() > 100 || name[0] == '.') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

std::string shared_path(const std::string& name) {
    const std::string dir = runtime_dir();
    if (dir.empty()) return {};
    return dir + "/" + name + ".shm";
}

std::string socket_path(const std::string& dir, int slot) { return dir + "/copy_" + std::to_string(slot) + ".sock"; }
std::string title_path(const std::string& dir, int slot) { return dir + "/copy_" + std::to_string(slot) + ".title"; }

bool fill_address(const std::string& path, sockaddr_un* addr, socklen_t* len) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The path must fit with its terminating zero; a longer one is refused, because cutting it
    // would address a different socket.
    if (path.size() + 1 > sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// "copy_<n>.sock" with n in 1..kMaxSlot written without leading zeros; 0 otherwise.
int slot_of_socket_name(const char* name) {
    static const char prefix[] = "copy_";
    static const char suffix[] = ".sock";
    const std::size_t len = std::strlen(name);
    // The prefix and suffix take 5 characters each, so at least 11 are needed for one digit.
    // "copy_7.sock" has 11 and gives 7.
    if (len <= 5 + 5 || std::strncmp(name, prefix, 5) != 0 || std::strcmp(name + len - 5, suffix) != 0) return 0;
    const std::size_t digits = len - 10;
    // Refusing a leading zero gives each slot exactly one name: "copy_07.sock" yields 0, not 7.
    if (digits > 2 || name[5] == '0') return 0;
    int n = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[5 + i]))) return 0;
        n = n * 10 + (name[5 + i] - '0');
    }
    return n >= 1 && n <= CopyChannel::kMaxSlot ? n : 0;
}

// Lowest byte first, whatever the machine's byte order: 0x0102 in 4 bytes is 02 01 00 00. get_le()
// is the inverse.
void put_le(unsigned char* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint64_t get_le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

// Reads at most `limit` bytes of a regular file of this user.
bool read_small_file(const std::string& path, std::size_t limit, std::string* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Checked on the open descriptor, not the path, so the answer holds for the very file that is
    // read.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid();
    if (ok) {
        char buf[kMaxTitleBytes + 1];
        // The local buffer caps the read even if a caller passes a larger limit.
        const std::size_t want = limit < sizeof buf ? limit : sizeof buf;
        const ssize_t n = ::read(fd, buf, want);
        ok = n >= 0;
        if (ok) out->assign(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Shared memory.

bool SharedMemory::create(const std::string& name, std::size_t size) {
    close();
    if (!valid_mapping_name(name) || size == 0 || size > kMaxSharedBytes) return false;
    const std::string path = shared_path(name);
    if (path.empty()) return false;
    // O_EXCL: a name that exists already (a copy that ended without closing)
    // is refused, never reused with someone else's bytes.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    void* p = MAP_FAILED;
    // The new file is empty, so ftruncate() must give it its size before mapping; the added bytes
    // read as zero. The mapping outlives the descriptor closed next.
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        ::unlink(path.c_str());
        return false;
    }
    data_ = p;
    size_ = size;
    // Set only by the creator. open_read() leaves it empty, so closing a reader does not remove
    // the name.
    owned_path_ = path;
    return true;
}

bool SharedMemory::open_read(const std::string& name, std::size_t max_size) {
    close();
    if (!valid_mapping_name(name)) return false;
    const std::string path = shared_path(name);
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    void* p = MAP_FAILED;
    // An empty file is refused because mmap() rejects a length of zero. Both the caller's limit
    // and the general one apply.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) <= max_size && static_cast<std::uint64_t>(st.st_size) <= kMaxSharedBytes) {
        // Read-only pages: writing through this pointer crashes the process.
        p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (p == MAP_FAILED) return false;
    data_ = p;
    size_ = static_cast<std::size_t>(st.st_size);
    return true;
}

// Can be called repeatedly. Unlinking removes just the name, so copies that still have the memory
// mapped keep it, while create() can use the name again.
void SharedMemory::close() {
    if (data_) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
    if (!owned_path_.empty()) ::unlink(owned_path_.c_str());
    owned_path_.clear();
}

// The channel.

bool CopyChannel::open(int slot) {
    // Ends the earlier channel first, so a refused slot also leaves the object closed.
    close();
    if (slot < 1 || slot > kMaxSlot) return false;
    const std::string dir = runtime_dir();
    if (dir.empty()) return false;
    const std::string path = socket_path(dir, slot);
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!fill_address(path, &addr, &len)) return false;
    // Non-blocking, so post() fails at once when the receiver's queue is full.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const int on = 1;
    // Makes the kernel attach the sender's credentials to incoming datagrams; receive() drops
    // those without them. It is set before bind(), while nobody can reach the socket yet.
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        wake_[0] = wake_[1] = -1;
        return false;
    }
    // bind() creates the socket file with a mode that depends on the umask; this narrows it to the
    // owner.
    chmod(path.c_str(), 0600);
    fd_ = fd;
    slot_ = slot;
    path_ = path;
    title_path_ = title_path(dir, slot);
    return true;
}

// Resets the fields that receive() reads, so a receive() waiting in another thread has to be ended
// with shutdown() first.
void CopyChannel::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
        ::unlink(title_path_.c_str());
    }
    for (int& w : wake_) {
        if (w >= 0) ::close(w);
        w = -1;
    }
    fd_ = -1;
    slot_ = 0;
    path_.clear();
    title_path_.clear();
}

void CopyChannel::shutdown() {
    if (wake_[1] >= 0) {
        const char b = 1;
        // The byte is never read back, so the pipe stays readable and later calls to receive()
        // also return false until the channel is opened again.
        ssize_t n = ::write(wake_[1], &b, 1);
        (void)n;
    }
}

bool CopyChannel::post(int slot, UINT msg, WPARAM wparam, LPARAM lparam) {
    // The sender needs an open channel of its own: receive() takes the sender's slot from the
    // address this socket is bound to.
    if (fd_ < 0 || slot < 1 || slot > kMaxSlot) return false;
    const std::string dir = runtime_dir();
    if (dir.empty()) return false;
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!fill_address(socket_path(dir, slot), &addr, &len)) return false;
    unsigned char frame[kFrameBytes];
    std::memcpy(frame, kMagic, 4);
    put_le(frame + 4, msg, 4);
    put_le(frame + 8, static_cast<std::uint64_t>(wparam), 8);
    // A negative lparam survives the trip: -1 goes out as eight 0xFF bytes and is cast back on
    // arrival.
    put_le(frame + 16, static_cast<std::uint64_t>(lparam), 8);
    ssize_t n;
    do {
        n = sendto(fd_, frame, sizeof frame, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
    } while (n < 0 && errno == EINTR);
    // True means the datagram was queued at the other socket, not that it was read.
    return n == static_cast<ssize_t>(sizeof frame);
}

bool CopyChannel::receive(CopyMessage* out, int timeout_ms) {
    if (fd_ < 0 || !out) return false;
    const std::string dir = runtime_dir();
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = poll(fds, 2, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        // Zero is a timeout. A negative timeout_ms waits without limit.
        if (r <= 0) return false;
        // Tested before the socket, so a shutdown wins over messages still in the queue.
        if (fds[1].revents) return false;
        // One byte more than a frame: an oversized datagram then reads as 25 bytes and fails the
        // length check, where a 24-byte buffer would cut it to a valid size.
        unsigned char frame[kFrameBytes + 1];
        sockaddr_un from{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{frame, sizeof frame};
        msghdr mh{};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd_, &mh, MSG_DONTWAIT);
        if (n < 0) {
            // The datagram may be gone although poll() reported it; waiting again is right then.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        // The sender's credentials, filled in by the kernel.
        const ucred* cred = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
                cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        // Unwanted datagrams are skipped rather than reported, so one stray message does not end
        // the wait.
        if (!cred || cred->uid != getuid()) continue;
        if (n != static_cast<ssize_t>(kFrameBytes) || std::memcmp(frame, kMagic, 4) != 0) continue;
        // The sender's slot: its bound address must be a slot socket of our folder.
        if (mh.msg_namelen <= offsetof(sockaddr_un, sun_path)) continue;
        // The reported length can include the terminating zero, which must not become part of the
        // path.
        const std::size_t path_len =
            strnlen(from.sun_path, mh.msg_namelen - offsetof(sockaddr_un, sun_path));
        const std::string path(from.sun_path, path_len);
        // Compares the folder together with its slash, so a sibling folder whose name merely
        // starts the same does not match.
        if (path.size() <= dir.size() + 1 || path.compare(0, dir.size() + 1, dir + "/") != 0) continue;
        const int sender = slot_of_socket_name(path.c_str() + dir.size() + 1);
        if (sender == 0) continue;
        out->sender = sender;
        out->msg = static_cast<UINT>(get_le(frame + 4, 4));
        out->wparam = static_cast<WPARAM>(get_le(frame + 8, 8));
        out->lparam = static_cast<LPARAM>(get_le(frame + 16, 8));
        return true;
    }
}

bool CopyChannel::publish_title(const std::string& title_utf8) {
    if (fd_ < 0) return false;
    // The same byte limit that running_copies() uses when it reads the title.
    const std::string text = title_utf8.substr(0, kMaxTitleBytes);
    const std::string temp = title_path_ + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // Renaming a finished file means a reader sees the old title or the new one, not a
    // half-written mix.
    if (!ok || ::rename(temp.c_str(), title_path_.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::vector<RunningCopy> running_copies() {
    std::vector<RunningCopy> copies;
    const std::string dir = runtime_dir();
    if (dir.empty()) return copies;
    DIR* d = opendir(dir.c_str());
    if (!d) return copies;
    std::vector<int> slots;
    while (dirent* e = readdir(d)) {
        const int slot = slot_of_socket_name(e->d_name);
        if (slot) slots.push_back(slot);
    }
    closedir(d);
    // readdir() returns entries in no fixed order; sorting lists the copies by slot.
    std::sort(slots.begin(), slots.end());
    for (int slot : slots) {
        // A socket nobody listens on any more refuses the connection.
        sockaddr_un addr{};
        socklen_t len = 0;
        if (!fill_address(socket_path(dir, slot), &addr, &len)) continue;
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        // Connecting a datagram socket sends nothing, so the probed copy receives no message.
        const bool live = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
        ::close(fd);
        if (!live) continue;
        RunningCopy c;
        c.slot = slot;
        // The result is ignored on purpose of listing: a copy without a readable title still
        // appears, with an empty one.
        read_small_file(title_path(dir, slot), kMaxTitleBytes, &c.title);
        copies.push_back(std::move(c));
    }
    return copies;
}

}  // namespace platform
