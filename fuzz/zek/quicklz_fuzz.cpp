// QuickLZ reader on arbitrary blocks: every output lands in a buffer of
// exactly the size the block may fill, so a stray write shows at once. The
// same bytes are also compressed and must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/zek/quicklz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t capacity = zek::qlz::plain_size(data, size);
    if (capacity > (1u << 20)) capacity = 1u << 20;
    std::vector<uint8_t> out(capacity);
    zek::qlz::decompress(data, size, out.data(), out.size());

    if (size > 0) {
        std::vector<uint8_t> block(zek::qlz::compress_bound(size));
        const size_t n = zek::qlz::compress(data, size, block.data(), block.size());
        if (n == 0 || zek::qlz::block_size(block.data(), n) != n) std::abort();
        std::vector<uint8_t> back(size);
        if (zek::qlz::decompress(block.data(), n, back.data(), back.size()) != size) std::abort();
        if (std::memcmp(back.data(), data, size) != 0) std::abort();
    }
    return 0;
}
