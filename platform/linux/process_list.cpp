// Process and module listings from /proc, and programs run to their end.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// Reads until end of file or the limit, since /proc files do not report their real size
// beforehand. An unopenable file gives the same empty string as an empty one.
std::string read_limited(const std::string& path, size_t limit) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    out.resize(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        // A signal may interrupt the read before any data arrives; that is neither an error nor
        // the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Linux appends this suffix to the path of a running or mapped file that has been unlinked, for
// instance when a program was replaced by an update.
std::string strip_deleted(std::string path) {
    static const std::string k_deleted = " (deleted)";
    if (path.size() > k_deleted.size() && path.compare(path.size() - k_deleted.size(), k_deleted.size(), k_deleted) == 0)
        path.resize(path.size() - k_deleted.size());
    return path;
}

// Tries three sources in order of quality. The exe link gives the full file name but can be
// unreadable for other users' processes, cmdline is text the process can alter, and comm is cut
// short by the kernel. The result is empty when all three fail.
std::string process_name(const std::string& dir) {
    char buf[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        const std::string name = base_name(strip_deleted(buf));
        if (!name.empty()) return name;
    }
    const std::string cmdline = read_limited(dir + "/cmdline", 4096);
    if (!cmdline.empty()) {
        // cmdline separates its arguments with null bytes, so building from c_str() keeps just the
        // first one, the program.
        const std::string name = base_name(std::string(cmdline.c_str()));
        if (!name.empty()) return name;
    }
    std::string comm = read_limited(dir + "/comm", 64);
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// The returned pointers lead into owned, which must outlive them and not be changed meanwhile. The
// closing null pointer ends the list for posix_spawn.
std::vector<char*> argv_of(std::vector<std::string>& owned) {
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Folds both endings into one number, as shells do: exit code 3 gives 3, and death by signal 9
// gives 137.
int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Spawns with default signals and an empty mask; out_fd, when not -1, becomes
// the child's standard output.
int spawn(const std::string& path, const std::vector<std::string>& args, int out_fd, pid_t* pid) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(path);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(owned);
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    // No process group is set here, so the child stays in the caller's group and a terminal
    // interrupt reaches both.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 does not inherit close-on-exec, so descriptor 1 survives into the
    // new program although the pipe itself was opened with O_CLOEXEC.
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    const int rc = posix_spawn(pid, path.c_str(), &actions, &attr, argv.data(), environ);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) errno = rc;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_status(status);
}

}  // namespace

std::vector<std::string> running_process_names(const std::string& proc_root) {
    std::vector<std::pair<long, std::string>> pids;
    DIR* d = ::opendir(proc_root.c_str());
    if (d == nullptr) return {};
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // The whole entry name must be a positive number: "123" is taken, while "self" and "12a"
        // are skipped.
        if (end == e->d_name || *end != '\0' || pid <= 0) continue;
        pids.emplace_back(pid, e->d_name);
    }
    ::closedir(d);
    // Sorts by numeric pid, so 9 comes before 10; readdir promises no order.
    std::sort(pids.begin(), pids.end());
    std::vector<std::string> names;
    names.reserve(pids.size());
    for (const auto& [pid, entry] : pids) {
        std::string name = process_name(proc_root + "/" + entry);
        // A process that ended while listing leaves nothing to read.
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

// Lists each file that has at least one executable mapping, in order of first appearance. A
// library usually has several mappings and the first need not be executable, so order and
// executability are gathered separately and joined at the end.
std::vector<loaded_module> loaded_modules(const std::string& proc_root) {
    // maps lines: "start-end perms offset dev inode   path"
    const std::string maps = read_limited(proc_root + "/self/maps", 8u << 20);
    std::vector<std::string> order;
    std::unordered_set<std::string> seen, executable;
    size_t pos = 0;
    while (pos < maps.size()) {
        size_t end = maps.find('\n', pos);
        if (end == std::string::npos) end = maps.size();
        const std::string line = maps.substr(pos, end - pos);
        pos = end + 1;
        const size_t sp1 = line.find(' ');
        // The four permission letters follow the first blank. In "7f00-7f10 r-xp" the blank is at
        // 9 and the x at 12; shorter lines are skipped before that index is used.
        if (sp1 == std::string::npos || sp1 + 5 > line.size()) continue;
        const bool exec = line[sp1 + 3] == 'x';
        const size_t slash = line.find('/', sp1);
        if (slash == std::string::npos) continue;  // anonymous, [heap], [vdso]...
        const std::string path = strip_deleted(line.substr(slash));
        if (seen.insert(path).second) order.push_back(path);
        if (exec) executable.insert(path);
    }
    std::vector<loaded_module> modules;
    for (const std::string& path : order) {
        if (executable.count(path) != 0) modules.push_back({base_name(path), path});
    }
    return modules;
}

// Polls the child and calls tick on this thread between polls, so the caller can keep other work
// going. A slow tick delays noticing the exit, and a tick_ms below 1 is raised to 1 to avoid a
// busy loop.
int run_program_and_wait(const std::string& path, const std::vector<std::string>& args, int tick_ms,
                         void (*tick)(void* context), void* context) {
    pid_t pid = 0;
    if (path.empty() || spawn(path, args, -1, &pid) != 0) return -1;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return exit_status(status);
        // A result of 0 means the child is still running, and an interrupted call is simply tried
        // again on the next round.
        if (r < 0 && errno != EINTR) return -1;
        if (tick) tick(context);
        ::usleep(static_cast<useconds_t>(std::max(tick_ms, 1)) * 1000);
    }
}

int run_program_capture(const std::string& path, const std::vector<std::string>& args, std::string* out) {
    // Cleared before anything can fail, so the caller never sees old output; out must not be null.
    out->clear();
    int fds[2];
    if (path.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = 0;
    if (spawn(path, args, fds[1], &pid) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    ::close(fds[1]);
    char buf[4096];
    // The parent has closed its own write end, without which read would never report the end of
    // the output.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output beyond the cap is still read but dropped, since a full pipe would block the
        // child. The test precedes the append, so the result can pass 64 KiB by nearly one buffer.
        if (out->size() < (64u << 10)) out->append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Waiting comes after draining the pipe; in the other order a child with much output would
    // block and never exit.
    return wait_for(pid);
}

}  // namespace platform
