#include "game/misc/links.h"

#include <cstdio>

#include "platform/codepage.h"

namespace misc_links {

void assertion(const char* message, const char* code, const char* file, int line, const char* expression) {
    std::printf("%s(%d):%s err: %s [code] %s\n\n", file, line, expression, message, code);
    std::fflush(stdout);
}

void console(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

bool ansi_pair_to_utf16(uint8_t lead, uint8_t trail, uint16_t* out) {
    return platform::ansi_pair_to_utf16(lead, trail, out);
}

}  // namespace misc_links
