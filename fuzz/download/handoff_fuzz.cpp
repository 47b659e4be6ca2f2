// What another running copy hands this one: the path text of a request's
// shared memory, and the window title it publishes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/download_handoff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string path;
    if (handoff_request_path(data, size, &path)) {
        if (path.empty() || path.size() >= size || path.find('\0') != std::string::npos) __builtin_trap();
    }
    const int client = micro_title_client(std::string(reinterpret_cast<const char*>(data), size));
    if (client < 0 || client > 99) __builtin_trap();
    return 0;
}
