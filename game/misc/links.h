#pragma once
// The one place where the misc tables reach the rest of the game: its
// assertion sink, its console and the system code page.
#include <cstdint>

namespace misc_links {

// An assertion that reports and lets the caller go on with its fallback.
void assertion(const char* message, const char* code, const char* file, int line, const char* expression);

// Text on the standard output, written as given.
void console(const char* text);

// The UTF-16 code unit of one character of the system code page (GBK): a
// double-byte character (lead, trail), or a single byte. False when the
// bytes are not exactly one character of it.
bool ansi_pair_to_utf16(uint8_t lead, uint8_t trail, uint16_t* out);
bool ansi_byte_to_utf16(uint8_t byte, uint16_t* out);

}  // namespace misc_links
