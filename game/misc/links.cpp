#include "game/misc/links.h"

#include <cstdio>
#include <string>

#include "game/misc/logs.h"
#include "platform/text.h"

namespace misc_links {

void assertion(const char* message, const char* code, const char* file, int line, const char* expression) {
    assert_report(message, code, file, line, expression);
}

void console(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

namespace {

bool one_character(std::string_view bytes, uint16_t* out) {
    std::u16string unit;
    // Exactly one character from all the bytes: a lead byte followed by
    // something that is no trail byte does not count.
    if (!platform::gbk_to_utf16(bytes, unit) || unit.size() != 1) return false;
    *out = static_cast<uint16_t>(unit[0]);
    return true;
}

}  // namespace

bool ansi_pair_to_utf16(uint8_t lead, uint8_t trail, uint16_t* out) {
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    return one_character(std::string_view(pair, 2), out);
}

bool ansi_byte_to_utf16(uint8_t byte, uint16_t* out) {
    const char single = static_cast<char>(byte);
    return one_character(std::string_view(&single, 1), out);
}

}  // namespace misc_links
