// Free-space search of the pack writer over hostile index entries: whatever
// the entries claim (overlaps, blocks past the data file, wrapping ends), an
// offset it hands out lies inside the data file and under no entry's bytes.
//
// Input: data-file size (4 bytes), needed size (4 bytes), then (offset, size)
// pairs of 8 bytes, all little-endian.
#include "engine/zek/file/pack_write.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint32_t data_size = zek::read_u32le(data);
    const uint32_t needed = zek::read_u32le(data + 4);
    std::vector<zek::st_pack_entry> entries;
    for (size_t at = 8; at + 8 <= size && entries.size() < 4096; at += 8) {
        zek::st_pack_entry e;
        e.name[0] = 'm';
        e.offset = zek::read_u32le(data + at);
        e.sizedisk = zek::read_u32le(data + at + 4);
        if (e.sizedisk & 0x80000000u) e.name[0] = 0;  // some empty slots
        entries.push_back(e);
    }
    const int64_t got =
        zek::pack_find_space(static_cast<uint32_t>(entries.size()), entries.data(), data_size, needed);
    if (got < -1) std::abort();
    if (got < 0) return 0;
    const uint64_t begin = static_cast<uint64_t>(got), end = begin + needed;
    if (end > data_size) std::abort();
    if (needed == 0) return 0;
    for (const zek::st_pack_entry& e : entries) {
        if (e.name[0] == 0 || e.sizedisk == 0) continue;
        const uint64_t eb = e.offset, ee = eb + e.sizedisk;
        if (begin < ee && eb < end) std::abort();  // lands on a live member
    }
    return 0;
}
