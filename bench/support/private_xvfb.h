#pragma once
// A private X server for the benchmarks that need a window or a GL context,
// started only when no display is set, and ended when the object goes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench_support {

class private_xvfb {
public:
    // Starts Xvfb with the given screen ("1280x1024x24") unless DISPLAY is
    // set; true when a display is there afterwards.
    bool start(const char* screen) {
        const char* d = std::getenv("DISPLAY");
        if (d && *d) return true;
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // No reset when the last client goes: a reset writes the display
            // number again into the pipe we closed, and the server dies of it
            // (SDL's start looks at the display with a short connection).
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        const ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (n <= 0) return false;
        std::string display = ":" + std::string(buf, static_cast<size_t>(n));
        while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        return true;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }
    ~private_xvfb() { stop(); }

private:
    pid_t pid_ = 0;
};

}  // namespace bench_support
