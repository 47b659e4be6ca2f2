// The server's version file: any bytes give a stamp without blanks and never
// read past the text.
#include "download/autoupdate/autoupdate.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string sub = "unchanged";
    std::int32_t main = -7;
    autoupdate::parse_version_text(std::string_view(reinterpret_cast<const char*>(data), size), sub, main);
    if (sub.empty() || sub.find_first_of(" \t\n") != std::string::npos) __builtin_trap();
    (void)autoupdate::sub_version_number(sub);
    return 0;
}
