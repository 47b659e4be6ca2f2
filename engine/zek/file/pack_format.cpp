/*
 * Turns raw index bytes into header and entry structs and back, judges whether an entry can be
 * read from its data file, and brings member names into one spelling. The functions keep no state.
 * The readers take the numbers as they come, so an entry has to pass check_entry before its offset
 * and sizes are used.
 */
#include "engine/zek/file/pack_format.h"

#include "engine/zek/compress.h"
#include "platform/gbk_name.h"

#include <cstring>

namespace zek {

bool read_pack_header(const unsigned char* data, size_t size, st_pack_header& out) {
    // True says only that 16 bytes were there: the magic is stored, not compared with pack_magic.
    if (size < pack_header_size) return false;
    out.magic = read_u32le(data);
    out.compress_type = read_u32le(data + 4);
    out.encrypt_method = read_u32le(data + 8);
    out.reserved = read_u32le(data + 12);
    return true;
}

st_pack_entry read_pack_entry(const unsigned char* data) {
    st_pack_entry e;
    // All 64 bytes are kept, even those after the NUL, so write_pack_entry gives back the same 80
    // bytes and check_entry can still see a missing NUL.
    std::memcpy(e.name, data, pack_name_size);
    e.offset = read_u32le(data + 64);
    e.sizefile = read_u32le(data + 68);
    e.sizedisk = read_u32le(data + 72);
    e.crc = read_u32le(data + 76);
    return e;
}

void write_pack_header(unsigned char* out, const st_pack_header& h) {
    write_u32le(out, h.magic);
    write_u32le(out + 4, h.compress_type);
    write_u32le(out + 8, h.encrypt_method);
    write_u32le(out + 12, h.reserved);
}

void write_pack_entry(unsigned char* out, const st_pack_entry& e) {
    std::memcpy(out, e.name, pack_name_size);
    write_u32le(out + 64, e.offset);
    write_u32le(out + 68, e.sizefile);
    write_u32le(out + 72, e.sizedisk);
    write_u32le(out + 76, e.crc);
}

std::string_view entry_name(const st_pack_entry& e) {
    // The search stops at 64 bytes, since a name without a NUL would run on into offset. The view
    // points into e and must not outlive it.
    const void* nul = std::memchr(e.name, 0, pack_name_size);
    size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - e.name) : pack_name_size;
    return std::string_view(e.name, n);
}

const char* entry_fault_text(entry_fault f) {
    switch (f) {
    case entry_fault::none: return "ok";
    case entry_fault::name_unterminated: return "name has no terminating zero";
    case entry_fault::size_wraps: return "size does not leave room for the trailing zero";
    case entry_fault::beyond_data: return "stored bytes lie beyond the data file";
    case entry_fault::size_mismatch: return "stored size differs from file size in an uncompressed pack";
    case entry_fault::impossible_size: return "file size cannot come out of the stored bytes";
    }
    return "unknown";
}

entry_fault check_entry(const st_pack_entry& e, uint64_t data_size, uint32_t compress_type) {
    if (!std::memchr(e.name, 0, pack_name_size)) return entry_fault::name_unterminated;
    if (e.sizefile == UINT32_MAX || e.sizedisk == UINT32_MAX) return entry_fault::size_wraps;
    // Added in 64 bits, because offset 0xFFFFFFF0 plus sizedisk 0x20 would wrap to 0x10 in 32 bits
    // and pass. A member ending exactly at data_size is accepted.
    if (uint64_t(e.offset) + e.sizedisk > data_size) return entry_fault::beyond_data;
    if (compress_type == 0) {
        if (e.sizefile != e.sizedisk) return entry_fault::size_mismatch;
    } else {
        // More than the compressor can make of sizedisk bytes: a hostile or
        // broken index, refused before an output buffer that size is asked for.
        if (uint64_t(e.sizefile) > max_plain_size_by_type(compress_type, e.sizedisk))
            return entry_fault::impossible_size;
    }
    return entry_fault::none;
}

void lower_name(std::string& name) { platform::gbk::lower(name); }

void replace_separator(std::string& name, char from, char to) { platform::gbk::replace(name, from, to); }

void normalize_name(std::string_view name, std::string& out, bool backslash_to_slash, bool slash_to_backslash) {
    out.assign(name);
    // A byte takes one branch at most, so with both flags set the two separators change places.
    // With only backslash_to_slash, Data\A.TXT becomes data/a.txt.
    platform::gbk::for_each_single_byte(out.data(), out.size(), [=](char& c) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
        else if (c == '\\' && backslash_to_slash)
            c = '/';
        else if (c == '/' && slash_to_backslash)
            c = '\\';
    });
}

}  // namespace zek
