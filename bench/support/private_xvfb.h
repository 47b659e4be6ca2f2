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
        // A display number that no server holds (no socket, no lock), from a
        // place of its own per process: on a shared machine the number Xvfb
        // picks itself can be one whose socket another server still serves.
        const int first = 300 + int(getpid() % 600);
        for (int k = 0; k < 600; ++k) {
            const int n = 300 + (first - 300 + k) % 600;
            const std::string number = std::to_string(n);
            if (access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0 ||
                access(("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0)
                continue;
            if (start_on(number, screen)) {
                setenv("DISPLAY", (":" + number).c_str(), 1);
                unsetenv("WAYLAND_DISPLAY");
                return true;
            }
        }
        return false;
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
    // Xvfb on display :number; true once it writes that it is ready, false
    // when it ends first (the number was taken after all).
    bool start_on(const std::string& number, const char* screen) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) {
            close(fds[0]);
            close(fds[1]);
            pid_ = 0;
            return false;
        }
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const std::string display = ":" + number;
            // No reset when the last client goes: a reset writes the display
            // number again into the pipe we closed, and the server dies of it
            // (SDL's start looks at the display with a short connection).
            execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        const ssize_t got = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (got > 0 && std::atoi(buf) == std::atoi(number.c_str())) return true;
        stop();
        return false;
    }

    pid_t pid_ = 0;
};

}  // namespace bench_support
