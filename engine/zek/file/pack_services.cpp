#include "engine/zek/file/pack_services.h"

#include "engine/zek/file/loose_path.h"
#include "engine/zek/log.h"

#include <zlib.h>

#include <cstdio>
#include <mutex>

namespace zek {

uint64_t member_buffer_size(uint32_t compress_type, uint32_t n) {
    uint64_t v = n;
    if (compress_type == 4) return v + 400;
    return v + (v >> 12) + (v >> 14) + 11;
}

int uncompress_member(uint32_t compress_type, const unsigned char* src, uint32_t src_size, unsigned char* dst,
                      uint32_t* dst_size) {
    if (compress_type == 4) return -1;  // QuickLZ codec not linked into this build yet
    uLongf out = *dst_size;
    int err = ::uncompress(dst, &out, src, src_size);
    *dst_size = static_cast<uint32_t>(out);
    return err;
}

bool decipher_member(uint32_t, unsigned char*, uint32_t, const std::string&) {
    return false;  // no cipher linked into this build yet
}

uint32_t crc32_bytes(const unsigned char* data, size_t size) {
    uLong c = ::crc32(0L, Z_NULL, 0);
    while (size > 0) {
        uInt chunk = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        c = ::crc32(c, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(c);
}

uint32_t crc32_of_file(std::string_view path) {
    std::FILE* f = open_loose(path);
    if (!f) return 0;
    uLong c = ::crc32(0L, Z_NULL, 0);
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) c = ::crc32(c, buf, static_cast<uInt>(n));
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    return bad ? 0 : static_cast<uint32_t>(c);
}

namespace {
std::mutex g_error_file_lock;
std::string g_error_file;
}  // namespace

void report_check(const char* source, int line, const char* function, const char* expression,
                  std::string_view text) {
    ZEK_CHECK_LINE(source, line, function, expression) << text;
}

void set_error_file(std::string_view name) {
    std::lock_guard<std::mutex> g(g_error_file_lock);
    g_error_file.assign(name);
}

std::string get_error_file() {
    std::lock_guard<std::mutex> g(g_error_file_lock);
    return g_error_file;
}

}  // namespace zek
