#pragma once
// The console: is standard output a terminal, and its colours.
//
// Colours use the Win32 console attribute numbering: bit 0 blue, bit 1 green,
// bit 2 red, bit 3 intensity for the foreground; the same four bits shifted
// left by 4 for the background. On a terminal they become ANSI escapes; when
// standard output is a file or a pipe no escape is written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// True when standard output is a terminal (checked on every call, so a
// redirection made at run time is seen).
bool stdout_is_terminal();

// The ANSI escape that shows this attribute: "\x1b[0m" for the default
// attribute 0x07, else a reset followed by the foreground and, when the
// background bits are set, the background colour.
std::string ansi_sequence(std::uint16_t attribute);

// The attribute last set through console_set_attribute (0x07 at start).
std::uint16_t console_attribute();

// Makes the attribute current and, on a terminal, writes its escape to
// standard output. Returns false (error code in *error when given) only when
// the escape could not be written.
bool console_set_attribute(std::uint16_t attribute, int* error = nullptr);

// Writes bytes to standard output unchanged, in one call (lines from several
// threads stay whole). Returns false when the write failed.
bool console_write(std::string_view text);
void console_flush();

// The console's "pause": writes the prompt to standard output and waits for
// one key on standard input (in raw mode on a terminal, so any key counts;
// otherwise for one byte or the end of the input).
void console_wait_key(std::string_view prompt);

}  // namespace platform

// The debug console: with "-console" the terminal the program runs in. A
// reader thread reads typed lines from standard input and hands them to the
// main thread one at a time: it waits until the line it handed over was
// taken before it reads the next (a line typed meanwhile waits in the
// terminal's own buffer). Lines are cut into pieces of at most 255 bytes;
// trailing carriage returns and line feeds are dropped. The reader ends when
// standard input fails or reaches its end.
namespace platform {

inline constexpr int console_line_max = 255;

// The first call creates the console (title "console <client number>" on a
// terminal) and starts the reader; later calls with the value last given do
// nothing. Then remembers whether it is shown. The console is never
// destroyed.
void show_console(bool show, int client_number);
bool console_exists();
// The last show value (false before the first show_console).
bool console_shown();
// 0 when no line waits; else copies it (at most 255 bytes and the
// terminator) into buffer, lets the reader go on, and returns 1.
int console_read_line(char buffer[console_line_max + 1]);
// Writes the text unchanged in green, flushes, and goes back to white.
void console_printf(const char* text);
// Shows the console, prints "debug>", and blocks until a line is waiting;
// the line is left for console_read_line. Returns at once when the reader
// has ended.
void console_wait_input();
// How the reader cuts what it reads into lines: bytes go in as they come;
// a line ends at a line feed or when it holds 255 bytes, and leaves without
// its trailing carriage returns and line feeds.
class console_line_cutter {
public:
    // Feeds bytes; calls take(line, length) for every line they complete.
    template <class Take>
    void feed(const char* bytes, std::size_t count, Take&& take) {
        for (std::size_t i = 0; i < count; ++i) {
            pending_[have_++] = bytes[i];
            if (bytes[i] == '\n' || have_ == console_line_max) flush(take);
        }
    }
    // At the end of the input: a last line without its line break.
    template <class Take>
    void finish(Take&& take) {
        if (have_ > 0) flush(take);
    }

private:
    template <class Take>
    void flush(Take& take) {
        std::size_t n = have_;
        while (n > 0 && (pending_[n - 1] == '\r' || pending_[n - 1] == '\n')) --n;
        have_ = 0;
        take(static_cast<const char*>(pending_), n);
    }
    char pending_[console_line_max] = {};
    std::size_t have_ = 0;
};

// True while a typed line waits for console_read_line.
bool console_line_waiting();
// True while the reader thread runs.
bool console_reader_running();

}  // namespace platform
