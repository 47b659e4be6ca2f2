#pragma once
// What packs and virtual files need of the rest of the pack library:
// uncompressing by compress type, deciphering, CRC-32, the named logs and
// the error-file text of the last failed check. Kept in one place so the
// pack code reads the same whichever build it serves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zek {

// Uncompresses src into dst (capacity *dst_size); on return *dst_size holds
// the bytes produced. 0 on success, the compressor's error otherwise.
int uncompress_member(uint32_t compress_type, const unsigned char* src, uint32_t src_size, unsigned char* dst,
                      uint32_t* dst_size);

// Deciphers in place with the pack cipher method and key; false on failure.
bool decipher_member(uint32_t method, unsigned char* data, uint32_t size, const std::string& key);

uint32_t crc32_bytes(const unsigned char* data, size_t size);
// CRC-32 of a file's content on disk; 0 when it cannot be read.
uint32_t crc32_of_file(std::string_view path);

// The name of the member or file on which the last pack check or preload
// failed (empty when none).
void set_error_file(std::string_view name);
std::string get_error_file();

}  // namespace zek
