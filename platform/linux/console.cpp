/*
 * Writes coloured text to stdout, waits for single keys, and runs a debug console whose input
 * comes from a second thread. That reader thread passes stdin on as lines through one shared
 * buffer and blocks after each line until console_read_line has copied it out. The first
 * show_console call creates the console object, which then stays to the end of the process, so the
 * other calls only test one pointer. The reader's end is announced through the same event as a new
 * line, so a waiting thread does not hang.
 */
#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "platform/sync.h"

namespace platform {

namespace {
// Remembered even when stdout is no terminal, so console_attribute answers the last value set.
std::atomic<std::uint16_t> g_attribute{0x07};

// Win32 colour bits (1 blue, 2 green, 4 red) to the ANSI colour number
// (1 red, 2 green, 4 blue).
int ansi_colour(unsigned bits) {
    // Red and blue swap places and green stays: 4 (red) gives 1, 6 (red and green) gives 3.
    return ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0);
}
}  // namespace

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// Example: 0x1C has foreground 12 and background 1, which gives 91 and 44, so the text is
// ESC[0;91;44m.
std::string ansi_sequence(std::uint16_t attribute) {
    // The default attribute resets the terminal to its own colours instead of choosing grey on
    // black.
    if ((attribute & 0xFF) == 0x07) return "\x1b[0m";
    const unsigned fg = attribute & 0x0F;
    const unsigned bg = (attribute >> 4) & 0x0F;
    std::string s = "\x1b[0;";
    s += std::to_string(((fg & 8) ? 90 : 30) + ansi_colour(fg & 7));
    // Background 0 is left out: the leading 0 has already restored the terminal's own background.
    if (bg != 0) {
        s += ';';
        s += std::to_string(((bg & 8) ? 100 : 40) + ansi_colour(bg & 7));
    }
    s += 'm';
    return s;
}

std::uint16_t console_attribute() { return g_attribute.load(std::memory_order_relaxed); }

// The attribute is stored before the write, so it changes even when the write fails; *error is set
// only then.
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
        // Without ICANON a key arrives before Enter is pressed, and without ECHO it is not shown.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char c = 0;
    // Only an interrupted read is repeated; end of input or an error ends the wait.
    while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    console_write("\n");
    console_flush();
}

}  // namespace platform

// The debug console.

namespace platform {

namespace {

// The lock guards line and line_flag. Both events change together with the flag, except for the
// reader's last signal.
struct debug_console {
    critical_section lock;
    event line_ready{true};
    event line_taken{true};
    char line[console_line_max + 1] = {};
    bool line_flag = false;
    std::atomic<bool> reader_running{false};
    thread_handle* reader = nullptr;
};

std::mutex g_console_create;
std::atomic<debug_console*> g_console{nullptr};
std::atomic<bool> g_console_shown{false};

// Hands one line to the main thread and waits until it was taken.
void hand_over(debug_console& c, const char* text, size_t n) {
    {
        scoped_lock hold(c.lock);
        std::memcpy(c.line, text, n);
        c.line[n] = '\0';
        c.line_flag = true;
        // Reset under the lock, before the line can be taken; a later reset could wipe out the
        // taker's signal.
        c.line_taken.reset();
        c.line_ready.set();
    }
    // Waits without the lock, because console_read_line needs it to take the line.
    c.line_taken.wait(wait_infinite);
}

void reader_main(void* arg) {
    auto& c = *static_cast<debug_console*>(arg);
    console_line_cutter cutter;
    auto take = [&c](const char* line, size_t n) { hand_over(c, line, n); };
    char chunk[console_line_max];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // failed or at its end: no more lines ever
        cutter.feed(chunk, static_cast<size_t>(got), take);
    }
    cutter.finish(take);
    // Cleared before the event is set: a woken thread tests this flag and would go back to waiting
    // if it still read true.
    c.reader_running.store(false);
    // Wakes a main thread waiting for input that will not come.
    c.line_ready.set();
}

}  // namespace

void show_console(bool show, int client_number) {
    debug_console* c = g_console.load();
    if (c == nullptr) {
        std::lock_guard<std::mutex> hold(g_console_create);
        // Looks again under the mutex, since another thread may have created the console in the
        // meantime.
        c = g_console.load();
        if (c == nullptr) {
            c = new debug_console;  // lives to the end of the process
            if (stdout_is_terminal()) {
                const std::string title = "\x1b]0;console " + std::to_string(client_number) + "\x07";
                console_write(title);
                console_flush();
            }
            // Set before the thread starts: a reader that meets the end of input at once clears
            // it, and a later store would undo that.
            c->reader_running.store(true);
            c->reader = create_thread(reader_main, c);
            if (c->reader == nullptr) c->reader_running.store(false);
            g_console.store(c);
            g_console_shown.store(show);
            return;
        }
    }
    g_console_shown.store(show);
}

bool console_exists() { return g_console.load() != nullptr; }
bool console_shown() { return g_console_shown.load(); }
bool console_line_waiting() {
    debug_console* c = g_console.load();
    if (c == nullptr) return false;
    scoped_lock hold(c->lock);
    return c->line_flag;
}

bool console_reader_running() {
    debug_console* c = g_console.load();
    return c != nullptr && c->reader_running.load();
}

// Returns 1 with the line copied, or 0 with the buffer untouched when no line waits. Taking the
// line lets the reader go on.
int console_read_line(char buffer[console_line_max + 1]) {
    debug_console* c = g_console.load();
    if (c == nullptr) return 0;
    scoped_lock hold(c->lock);
    if (!c->line_flag) return 0;
    std::memcpy(buffer, c->line, console_line_max + 1);
    buffer[console_line_max] = '\0';
    c->line_flag = false;
    c->line_ready.reset();
    c->line_taken.set();
    return 1;
}

void console_printf(const char* text) {
    if (text == nullptr) return;
    console_set_attribute(0x02);
    console_write(text);
    console_flush();
    console_set_attribute(0x07);
}

// Returns once a line waits or the reader has ended. The line itself stays in place for
// console_read_line.
void console_wait_input() {
    debug_console* c = g_console.load();
    if (c == nullptr) return;
    g_console_shown.store(true);
    console_write("debug>");
    console_flush();
    for (;;) {
        {
            scoped_lock hold(c->lock);
            if (c->line_flag || !c->reader_running.load()) return;
        }
        c->line_ready.wait(wait_infinite);
        // The reader may have ended without a line: the event then stays set.
        scoped_lock hold(c->lock);
        if (c->line_flag || !c->reader_running.load()) return;
    }
}

}  // namespace platform
