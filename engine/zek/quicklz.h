#pragma once
// QuickLZ 1.5.0 block codec, compression level 1, no streaming buffer: the
// format of compress type 4. Output is byte for byte what the published
// level-1 compressor writes, and the reader accepts what it writes.
//
// A block is a 3-byte header (inputs shorter than 216 bytes) or a 9-byte
// header, then either the input as it is or the compressed body. The reader
// checks every size in the header against the bytes given and the room the
// caller has, so a hostile block gets an error, never a read or write out of
// bounds.
//
// The hash tables live in a state object of the caller's (or one per thread,
// for the overloads without one): calls never share working memory.
#include <cstddef>
#include <cstdint>

namespace zek::qlz {

// Largest input the format can describe.
inline constexpr size_t max_source_size = 0xFFFFFE6Fu;
// Inputs shorter than this get the 3-byte header.
inline constexpr size_t short_header_limit = 216;
inline constexpr int hash_slots = 4096;

// Room the compressor needs for n input bytes.
constexpr size_t compress_bound(size_t n) { return n + 400; }

// Compressor table: per slot the last input position hashed there and the
// four bytes found at it, side by side so a probe touches one cache line.
// Positions are kept plus `base`, which moves past every call's input: a slot
// below base is empty, so a call starts from an empty table without clearing
// it (the table is cleared only when base would wrap).
//
// Inputs up to near_limit bytes use the narrow table instead: one word per
// slot, bits 12..23 of the three bytes in the top 12 bits (with the slot
// number those give all 24 bits back) and the position (plus near_base) in
// the low 20. Half the size, it stays in L1 beside the input.
struct compress_state {
    struct slot {
        uint32_t pos;
        uint32_t bytes;
    };
    static constexpr uint32_t near_limit = 1u << 20;
    slot slots[hash_slots] = {};
    uint64_t base = 1;
    uint32_t near_slots[hash_slots] = {};
    uint32_t near_base = 0;
};

// Reader table: per slot the output position stored there.
struct decompress_state {
    uint32_t pos[hash_slots];
};

enum class error : int {
    ok = 0,
    empty_input = -1,      // nothing to compress / a block of 0 bytes
    too_large = -2,        // input above max_source_size
    no_room = -3,          // the target is smaller than the block needs
    bad_header = -4,       // flags or sizes in the header are not possible
    truncated = -5,        // the header claims more bytes than were given
    bad_reference = -6,    // back reference to nothing, too close or too long
    body_ends_early = -7,  // the body ran out before the output was full
};

const char* error_name(error e);

// Compresses src[0..n) into dst, which must hold compress_bound(n) bytes.
// Returns the block length (> 0), or 0 with *err set (when err is given).
size_t compress(const void* src, size_t n, void* dst, size_t capacity, compress_state& st,
                error* err = nullptr);
size_t compress(const void* src, size_t n, void* dst, size_t capacity, error* err = nullptr);

// Header look-ups on a block of `avail` bytes: both answer 0 when the bytes
// given do not hold a valid-looking header.
size_t block_size(const void* block, size_t avail);   // total block length
size_t plain_size(const void* block, size_t avail);   // length of the decoded data

// Decodes the block in src[0..n) into dst[0..capacity). Returns the decoded
// length (> 0), or 0 with *err set.
size_t decompress(const void* src, size_t n, void* dst, size_t capacity, decompress_state& st,
                  error* err = nullptr);
size_t decompress(const void* src, size_t n, void* dst, size_t capacity, error* err = nullptr);

}  // namespace zek::qlz
