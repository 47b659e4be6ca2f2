#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {
std::atomic<std::uint16_t> g_attribute{0x07};

// Win32 colour bits (1 blue, 2 green, 4 red) to the ANSI colour number
// (1 red, 2 green, 4 blue).
int ansi_colour(unsigned bits) {
    return ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0);
}
}  // namespace

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::string ansi_sequence(std::uint16_t attribute) {
    if ((attribute & 0xFF) == 0x07) return "\x1b[0m";
    const unsigned fg = attribute & 0x0F;
    const unsigned bg = (attribute >> 4) & 0x0F;
    std::string s = "\x1b[0;";
    s += std::to_string(((fg & 8) ? 90 : 30) + ansi_colour(fg & 7));
    if (bg != 0) {
        s += ';';
        s += std::to_string(((bg & 8) ? 100 : 40) + ansi_colour(bg & 7));
    }
    s += 'm';
    return s;
}

std::uint16_t console_attribute() { return g_attribute.load(std::memory_order_relaxed); }

bool console_set_attribute(std::uint16_t attribute, int* error) {
    g_attribute.store(attribute, std::memory_order_relaxed);
    if (!stdout_is_terminal()) return true;
    const std::string seq = ansi_sequence(attribute);
    if (std::fwrite(seq.data(), 1, seq.size(), stdout) != seq.size() || std::fflush(stdout) != 0) {
        if (error) *error = errno;
        return false;
    }
    return true;
}

bool console_write(std::string_view text) {
    if (text.empty()) return true;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

void console_flush() { std::fflush(stdout); }

void console_wait_key(std::string_view prompt) {
    console_write(prompt);
    console_flush();
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    console_write("\n");
    console_flush();
}

}  // namespace platform
