// The CRC list reader takes text from disk (an earlier list used as cache).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/zek/file/crc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zek::crc_cache cache;
    zek::parse_crc_list(std::string_view(reinterpret_cast<const char*>(data), size), cache);
    for (const auto& [name, e] : cache) {
        if (name.empty()) __builtin_trap();
        for (char c : name)
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t') __builtin_trap();
    }
    return 0;
}
