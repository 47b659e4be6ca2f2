/*
 * Gives a test program a display and sends input to it. ensure_display looks for Xvfb, has
 * PrivateXServer::start fork it and wait for its display number, and then publishes that number
 * through use(). The server is held in a static, so its destructor ends it at program exit. Call
 * ensure_display before anything connects to a display or runs xdotool, because both find the
 * server through the environment.
 */
#include "tests/support/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vell_test {

// The shell parses args, so the caller must quote spaces and special characters.
int xdotool(const std::string& args, const std::function<void()>& pump) {
    std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), cmd.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    // WNOHANG returns 0 while the child still runs, which leaves this thread free to pump between
    // checks.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An xdotool that is not installed shows up as the shell's 127; -1 means the shell could not
    // be started or was killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a trailing colon count as an empty entry, meaning the current folder: "/a:" is
    // searched as "/a" and then ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string full = dir + "/" + name;
        struct stat st {};
        // Folders pass the X_OK test too, hence the check for a regular file.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
    }
    return {};
}

namespace {

// Asks with SIGTERM first and allows five seconds for an orderly end before SIGKILL. Returns once
// the child is collected, or at once when there is no such child to wait for.
void reap(pid_t pid) {
    kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::unique_ptr<PrivateXServer> PrivateXServer::start(std::string* why, int timeout_ms) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return std::unique_ptr<PrivateXServer>();
    };
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) return fail("no Xvfb");

    // Xvfb picks a display whose lock it can take and writes its number to
    // the pipe once it listens: no race with other servers started meanwhile.
    int fds[2];
    // Close-on-exec keeps both ends out of other programs this process starts; the child lifts it
    // again for the write end alone.
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
    const std::string fd_arg = std::to_string(fds[1]);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return fail("fork failed");
    }
    if (pid == 0) {
        // The server goes with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come, so the
        // changed parent id is checked here.
        if (getppid() != parent) _exit(127);
        int keep = fcntl(fds[1], F_GETFD);
        fcntl(fds[1], F_SETFD, keep & ~FD_CLOEXEC);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // -noreset: a server that resets when its last client leaves would
        // also forget what a test set up on it (a keyboard map, say) before
        // the program under test connects.
        const char* argv[] = {xvfb.c_str(), "-displayfd", fd_arg.c_str(), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", "-noreset", nullptr};
        execv(xvfb.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    // With this copy closed the server side holds the only write end, so a server that dies gives
    // end of file at once instead of using up the timeout.
    close(fds[1]);

    std::string number;
    bool done = false;
    // A fixed deadline: interrupted polls and partial reads do not extend the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the server ended before it was ready
        for (ssize_t i = 0; i < n && !done; ++i) {
            // Only the newline completes the number, as the digits may arrive in pieces: "9" and
            // then "9\n" make display ":99".
            if (buf[i] == '\n') done = true;
            else if (buf[i] >= '0' && buf[i] <= '9' && number.size() < 6) number += buf[i];
        }
    }
    close(fds[0]);
    if (!done || number.empty()) {
        reap(pid);
        return fail("Xvfb did not come up");
    }
    return std::unique_ptr<PrivateXServer>(new PrivateXServer(pid, ":" + number));
}

PrivateXServer::~PrivateXServer() { reap(pid_); }

bool ensure_display(std::string* why) {
    // Does not overwrite, so a value set by the user stays in force.
    setenv("LP_NUM_THREADS", "0", 0);
    static std::unique_ptr<PrivateXServer> own;
    static bool shared = false;
    if (own || shared) return true;
    const char* d = std::getenv("DISPLAY");
    // An inherited DISPLAY counts only when Xvfb is missing. If Xvfb is there but fails to start,
    // the call returns false and the next one tries again.
    if (find_program("Xvfb").empty() && d && *d) {
        shared = true;
        return true;
    }
    own = PrivateXServer::start(why);
    if (!own) return false;
    own->use();
    return true;
}

void PrivateXServer::use() const {
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
}

}  // namespace vell_test
