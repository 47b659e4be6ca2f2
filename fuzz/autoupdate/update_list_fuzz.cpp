// CRC lists come from the update server: every entry the reader keeps has a
// path that stays inside the installation, and writing the entries out and
// reading them again gives the same map.
#include "download/autoupdate/crc_list.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    autoupdate::crc_map map;
    std::size_t bad = 0;
    autoupdate::read_crc_list(text, map, [&](std::string_view, autoupdate::line_fault) { ++bad; });
    std::string out;
    for (const auto& [path, e] : map) {
        if (path != e.path || !autoupdate::is_safe_path(path)) __builtin_trap();
        if (path.find_first_of(" \t\r\n") != std::string::npos) __builtin_trap();
        if (path.find("..") != std::string::npos) {
            for (std::size_t i = 0; (i = path.find("..", i)) != std::string::npos; ++i) {
                const bool starts = i == 0 || path[i - 1] == '\\' || path[i - 1] == '/';
                const bool ends = i + 2 == path.size() || path[i + 2] == '\\' || path[i + 2] == '/';
                if (starts && ends) __builtin_trap();
            }
        }
        out += autoupdate::crc_line(e);
    }
    autoupdate::crc_map again;
    autoupdate::read_crc_list(out, again, [](std::string_view, autoupdate::line_fault) { __builtin_trap(); });
    if (again.size() != map.size()) __builtin_trap();
    for (const auto& [path, e] : map) {
        const auto it = again.find(path);
        if (it == again.end() || it->second.crc != e.crc || it->second.size != e.size) __builtin_trap();
    }
    return 0;
}
