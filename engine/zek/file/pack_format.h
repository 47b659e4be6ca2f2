#pragma once
// The pack archive format: an ".hea" index (16-byte header, then 80-byte
// entries) and a ".pak" data file holding the stored bytes of the members.
// Every field is read with explicit little-endian code; nothing here casts
// file bytes to a struct.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zek {

inline constexpr uint32_t pack_magic = 0x4B434150;  // "PACK"
inline constexpr size_t pack_header_size = 16;
inline constexpr size_t pack_entry_size = 80;
inline constexpr size_t pack_name_size = 64;  // NUL included: at most 63 characters

struct st_pack_header {
    uint32_t magic = 0;
    uint32_t compress_type = 0;
    uint32_t encrypt_method = 0;
    uint32_t reserved = 0;
};

struct st_pack_entry {
    char name[pack_name_size] = {};
    uint32_t offset = 0;
    uint32_t sizefile = 0;
    uint32_t sizedisk = 0;
    uint32_t crc = 0;
};

inline uint32_t read_u32le(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void write_u32le(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Header from the first 16 bytes; false when fewer bytes are given.
bool read_pack_header(const unsigned char* data, size_t size, st_pack_header& out);
// Entry from exactly pack_entry_size bytes. The name is copied whole; use
// entry_name() for its text.
st_pack_entry read_pack_entry(const unsigned char* data);
void write_pack_header(unsigned char* out, const st_pack_header& h);
void write_pack_entry(unsigned char* out, const st_pack_entry& e);

// Number of whole entries in an index of that many bytes (trailing bytes
// that do not fill an entry are ignored).
inline uint32_t pack_entry_count(size_t index_size) {
    return index_size < pack_header_size ? 0 : static_cast<uint32_t>((index_size - pack_header_size) / pack_entry_size);
}

// The name up to its NUL, or all 64 bytes when the NUL is missing.
std::string_view entry_name(const st_pack_entry& e);

// Why an index entry cannot be read. The index is outside input: these are
// checked before any byte of the member is touched.
enum class entry_fault {
    none,
    name_unterminated,  // 64 name bytes and no NUL
    size_wraps,         // sizefile or sizedisk + 1 does not fit 32 bits
    beyond_data,        // offset + sizedisk lies past the end of the ".pak"
    size_mismatch,      // stored as is, yet sizefile differs from sizedisk
    impossible_size,    // sizefile larger than any compressor can expand sizedisk to
};
const char* entry_fault_text(entry_fault f);
// data_size: length of the ".pak" file.
entry_fault check_entry(const st_pack_entry& e, uint64_t data_size, uint32_t compress_type);

// Member-name rules. Names are GBK: a byte 0x81..0xFE followed by another
// byte is one two-byte character whose second byte is never changed (it may
// be 0x40..0x7E, which covers 'A'..'Z' and '\').
// ASCII A..Z become a..z, independent of the process locale.
void lower_name(std::string& name);
// Replaces every `from` byte that is not the second byte of a character.
void replace_separator(std::string& name, char from, char to);
// Both at once into out (out is overwritten); the hot path of every lookup.
void normalize_name(std::string_view name, std::string& out, bool backslash_to_slash, bool slash_to_backslash);

}  // namespace zek
