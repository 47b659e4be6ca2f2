// The disk serial decoders on arbitrary bytes: a descriptor string from an
// offset (the first byte, signed) with and without the pair swap, and the
// identify-data serial of the first 512 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/misc/machine_info.h"

namespace {
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const long offset = static_cast<std::int8_t>(data[0]);
    const std::string buffer(reinterpret_cast<const char*>(data), size);
    for (bool swap : {false, true}) {
        const std::string s = machine_info::serial_from_descriptor(buffer, offset, swap);
        if (s.size() > buffer.size()) std::abort();
        if (!s.empty() && (blank(s.front()) || blank(s.back()))) std::abort();
        if (s.find('\0') != std::string::npos) std::abort();
    }
    std::uint8_t identify[512] = {};
    std::memcpy(identify, data, size < sizeof identify ? size : sizeof identify);
    const std::string serial = machine_info::serial_from_identify(identify);
    if (serial.size() > 20 || serial.find(' ') != std::string::npos || serial.find('\0') != std::string::npos)
        std::abort();
    machine_info::serial_usable(serial);
    return 0;
}
