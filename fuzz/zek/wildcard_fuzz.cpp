// Wildcards and names of directory searches: the first line is the wildcard,
// the rest the name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const auto nl = in.find('\n');
    const std::string_view wild = in.substr(0, nl);
    const std::string_view name = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    const bool m = platform::files::wildcard_match(wild, name);
    // Every name matches "*" and "*.*"; a name matches itself when it holds no wildcard.
    if (!platform::files::wildcard_match("*", name) || !platform::files::wildcard_match("*.*", name)) __builtin_trap();
    if (name.find_first_of("*?") == std::string_view::npos && !platform::files::wildcard_match(name, name))
        __builtin_trap();
    (void)m;
    return 0;
}
