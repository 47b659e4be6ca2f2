#pragma once
// The rich-text codes ("#" and a letter, digits or a bracketed argument),
// the colour letters read from "init/text_color.ini" and the conversions
// scripts use for colour codes. Main thread only.
#include <cstddef>
#include <cstdint>

namespace gamengine::gui {

class text_layout;

// Parses the code after a "#": the characters consumed (>= 1), 0 when the
// character is no code, -1 when the text ends right after the "#". Reads at
// most `size` bytes and stops at a zero byte.
int parse_code(text_layout& layout, const char* text, std::size_t size);
int parse_code(text_layout& layout, const char* text);

int hex_digit_value(char c);
// RGB565 of letter A + index (0..25); reads the colour file at the first call.
std::uint16_t text_color_of_letter(int index);
// Forgets the colour table, so the next lookup reads the file again.
void reload_text_colors();
// RGB565 widened to 0xRRGGBB (white stays 0xFFFFFF).
std::uint32_t widen_565(std::uint16_t c);
std::uint32_t text_color_from_code(const char* text);
const char* parse_text_color_code(std::uint32_t* out, const char* text);

}  // namespace gamengine::gui
