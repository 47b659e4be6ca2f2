// Protocol files from hostile bytes: loading never reads outside the file or
// loops, and every entry it keeps can be followed by the coders.
#include <cstdint>
#include <cstring>

#include "game/net/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_unique<std::uint8_t[]>(size);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    auto f = korpc::load_pto(std::move(bytes), size);
    if (f == nullptr) return 0;
    static const std::uint8_t bodies[][12] = {
        {1, 5, 2, 0, 'h', 'i', 0, 0, 0, 0, 0, 0},
        {4, 0, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
    };
    for (const korpc::pto_entry& e : f->entries) {
        if (std::strlen(e.name) >= size) __builtin_trap();
        for (const auto& b : bodies) {
            korpc::RObject* tree = nullptr;
            if (korpc::bin_decode(e, &tree, b, sizeof b) != 0) continue;
            const std::uint8_t* out = nullptr;
            std::uint32_t n = 0;
            korpc::bin_encode(e, tree, &out, &n);
            tree->release();
        }
    }
    return 0;
}
