/*
 * Forwards uncompressing, deciphering and CRC calls straight to the library functions, and keeps
 * the error-file name in one process-wide string. A mutex guards that string, so it may be set and
 * read from different threads.
 */
#include "engine/zek/file/pack_services.h"

#include "engine/zek/cipher.h"
#include "engine/zek/compress.h"
#include "engine/zek/file/crc.h"
#include "engine/zek/log.h"

#include <mutex>

namespace zek {

int uncompress_member(uint32_t compress_type, const unsigned char* src, uint32_t src_size, unsigned char* dst,
                      uint32_t* dst_size) {
    return uncompress_by_type(compress_type, src, src_size, dst, dst_size);
}

bool decipher_member(uint32_t method, unsigned char* data, uint32_t size, const std::string& key) {
    return decrypt_buffer(static_cast<int32_t>(method), data, size, key.c_str());
}

uint32_t crc32_bytes(const unsigned char* data, size_t size) { return crc_buffer(data, size); }

uint32_t crc32_of_file(std::string_view path) { return crc_file(path); }

namespace {
std::mutex g_error_file_lock;
std::string g_error_file;
}  // namespace

void set_error_file(std::string_view name) {
    std::lock_guard<std::mutex> g(g_error_file_lock);
    g_error_file.assign(name);
}

// Returns a copy made under the lock, so a later set_error_file cannot change the string a caller
// already holds.
std::string get_error_file() {
    std::lock_guard<std::mutex> g(g_error_file_lock);
    return g_error_file;
}

}  // namespace zek
