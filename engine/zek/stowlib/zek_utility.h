#pragma once
// The interface of libstowlib.so: the 26-operation zek_dll::zek_utility that
// the launcher loads at run time. The library exports one function,
// get_stowlib, which returns the library's single object; everything else is
// reached through the virtual operations below, whose declared order is the
// binary contract with the launcher (do not reorder, insert or remove).
//
// Texts are NUL-terminated bytes in the system's ANSI code page; paths may use
// '/' or '\'. Files handed out are retained and released by the caller,
// never deleted.
#include "engine/zek/crash.h"

#include <cstdint>

namespace zek {
class file;
class zek_i_crc_callback;
}  // namespace zek

namespace zek_dll {
inline namespace library_build {

class zek_utility {
public:
    /*  0 */ virtual void set_path(const char* root, bool flag, const char* log_folder, const char* log_name) = 0;
    /*  1 */ virtual void close() = 0;
    /*  2 */ virtual int compress_file(const char* source, const char* target, int compress_type) = 0;
    /*  3 */ virtual int uncompress_file(const char* source, const char* target) = 0;
    // *out is a new[] buffer the caller frees with delete[].
    /*  4 */ virtual int unzip_buffer(const void* data, int size, unsigned char** out, int* out_size) = 0;
    /*  5 */ virtual const char* get_error_name(int code) = 0;
    /*  6 */ virtual bool build_path(const char* path) = 0;
    /*  7 */ virtual bool copy_file(const char* source, const char* target) = 0;
    /*  8 */ virtual bool remove_all_readonly(const char* folder) = 0;
    /*  9 */ virtual bool remove_all_like(const char* folder, const char* wildcard) = 0;
    /* 10 */ virtual uint32_t crc_file(const char* path) = 0;
    /* 11 */ virtual uint32_t crc_buffer(const void* data, int length) = 0;
    /* 12 */ virtual bool crc_dir_out(const char* folder, int relative_names, const char* output_list,
                                      const char* cache_file, const char* exclusions,
                                      zek::zek_i_crc_callback* callback) = 0;
    // 0 both files exist, 2 no ".hea", 1 no ".pak".
    /* 13 */ virtual int pack_check(const char* pack_path, int* error) = 0;
    /* 14 */ virtual bool pack_check_crc(const char* pack_path) = 0;
    /* 15 */ virtual const char* get_error_file() = 0;
    /* 16 */ virtual bool get_file_crc(const char* pack_name, const char* member_name, uint32_t* crc) = 0;
    /* 17 */ virtual bool pack_insert_files(const char* pack_path, const char* const* names, int name_count,
                                            const char* folder, int* count) = 0;
    /* 18 */ virtual zek::file* open_file(const char* pack_name, const char* file_name, bool report_missing) = 0;
    /* 19 */ virtual bool load_pack(const char* pack_name) = 0;
    /* 20 */ virtual void set_pack_cache(const char* pack_name, int bytes) = 0;
    /* 21 */ virtual int release_idle(int seconds) = 0;
    // 0, or 80 when the text was cut to size - 1.
    /* 22 */ virtual int trace(char* buffer, int size, int flags) = 0;
    /* 23 */ virtual zek::crash_filter_fn set_crash_report(const char* reporter, const char* log_path,
                                                            const char* version, zek::crash_callback callback,
                                                            std::intptr_t argument) = 0;
    /* 24 */ virtual bool read_ini(const char* ini_path, const char* section, const char* key, char* out,
                                   int size) = 0;
    /* 25 */ virtual void get_memory_info(int* in_use, int* held, int* loaded) = 0;

protected:
    ~zek_utility() = default;
};

}  // namespace library_build
}  // namespace zek_dll

extern "C" {
// The library's object; the same address on every call.
zek_dll::zek_utility* get_stowlib();
using get_stowlib_fn = zek_dll::zek_utility* (*)();
}
