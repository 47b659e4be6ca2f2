#pragma once
// CRC-32 (the IEEE one of zlib and PNG) of buffers and files, and the CRC
// list of a folder tree.
//
// A CRC list has one line per file: name, CRC-32 and size as unsigned
// decimals, separated by single spaces, each line ending in CR LF. Names are
// paths relative to the listed folder or the full walked paths. An earlier
// list serves as a cache: a file whose last write is strictly older than the
// cache file and whose size is unchanged keeps its listed CRC unread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/zek/dir.h"

namespace zek {

std::uint32_t crc_buffer(const void* data, std::size_t length);
// CRC-32 of a whole file; 0 when it cannot be read.
std::uint32_t crc_file(std::string_view path);

// Asked before each file is listed: 0 stops the rest of the current folder,
// 2 skips this file, anything else lists it.
class zek_i_crc_callback {
public:
    virtual int on_crc_file(const char* path) = 0;

protected:
    ~zek_i_crc_callback() = default;
};

struct crc_cache_entry {
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
};
using crc_cache = std::unordered_map<std::string, crc_cache_entry>;

// Reads the lines of a CRC list into the cache, a later line of a name
// overwriting an earlier one. Lines without a name, a CRC and a size (32-bit
// unsigned decimals) are ignored.
void parse_crc_list(std::string_view text, crc_cache& cache);

class st_crc_class {
public:
    st_crc_class() = default;
    ~st_crc_class();
    st_crc_class(const st_crc_class&) = delete;
    st_crc_class& operator=(const st_crc_class&) = delete;

    // Writes the CRC list of the folder tree to the output file (standard
    // output when it is empty), reusing checksums of the cache file. The
    // output may be the cache file itself. True when the listing was written,
    // also when every checksum came from the cache; false, with a "crc dir
    // wrong" check line, when the tree holds no file.
    // Exclusions: name endings separated by ";". Callers holding C texts pass
    // "" for a null one.
    bool crc_dir_out(std::string_view folder, bool relative, std::string_view output,
                     std::string_view cache_file, std::string_view exclusions, zek_i_crc_callback* callback);

    bool open_cache(std::string_view cache_file);
    bool finded_file(const std::string& path, const find_record& entry);

    int num() const { return num_; }
    int cachenum() const { return cachenum_; }
    const crc_cache& cache() const { return cache_; }

    // Seconds clock of the slow-file warning.
    std::int64_t (*clock)() = nullptr;

private:
    void write_line(const std::string& name, const std::string& path, const find_record* entry, std::uint32_t& size);
    void emit(const std::string& text);

    zek_i_crc_callback* callback_ = nullptr;
    int num_ = 0;
    int cachenum_ = 0;
    std::string folder_;
    std::string folder_prefix_;  // folder without a trailing separator
    std::vector<std::string> exclusions_;
    bool relative_ = false;
    std::FILE* out_ = nullptr;
    bool out_failed_ = false;
    crc_cache cache_;
    find_record cache_info_;
};

// One listing with a fresh state.
bool crc_dir_out(std::string_view folder, bool relative, std::string_view output, std::string_view cache_file,
                 std::string_view exclusions, zek_i_crc_callback* callback);

}  // namespace zek
