#pragma once
// A private X server (Xvfb) for one test program. Windows, keyboard focus,
// the pointer and the keyboard map on it belong to that program alone, so a
// test that drives real input is not disturbed by the windows of tests that
// run beside it, and may change the keyboard map without touching anyone
// else's display.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace vell_test {

// Full path of a program found on PATH; empty when there is none.
std::string find_program(const std::string& name);

// Runs "xdotool <args>" (output dropped) and calls pump() about every
// millisecond until it ends, so the window under test keeps reading its
// events as a person's input arrives. The exit status, or -1.
int xdotool(const std::string& args, const std::function<void()>& pump);

// A display for this test program alone: a private Xvfb started on the
// first call and kept until the program ends (the window system stays
// connected to it from one test to the next), so no window of a test running
// beside it can cover this program's windows while their pixels are read
// back from the server. Only where Xvfb is not installed is the display in
// DISPLAY used. Also runs Mesa's
// software rasteriser on the calling thread: no worker threads are left
// running while the leak checker stops the process at exit (its thread
// tracer has crashed on them under load). False with the reason in `why`.
bool ensure_display(std::string* why);

class PrivateXServer {
public:
    // Starts Xvfb on a display number it finds free itself and waits (up to
    // `timeout_ms`) until it accepts connections. Null with the reason in
    // `why` when Xvfb is missing or does not come up.
    static std::unique_ptr<PrivateXServer> start(std::string* why, int timeout_ms = 30000);
    // Ends the server and reaps it.
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", the value for DISPLAY.
    const std::string& display() const { return display_; }
    // Points this process (and the programs it starts) at this server: sets
    // DISPLAY and clears WAYLAND_DISPLAY, so the x11 driver is used.
    void use() const;

private:
    PrivateXServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_;
    std::string display_;
};

}  // namespace vell_test
