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
