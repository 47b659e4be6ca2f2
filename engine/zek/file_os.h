#pragma once
// Whole-file reads and writes (all binary), writes at an offset, appends, and
// the process texts of the pack library.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zek {

// An open stdio file that closes itself.
struct file_closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The whole file as bytes; false when it cannot be opened or read.
bool read_text_file(std::string_view path, std::string& out);
// Empties or creates the file, then writes the bytes; length 0 leaves an
// empty file and succeeds.
bool write_buffer_file(std::string_view path, const void* data, std::size_t length);
// The whole file into a new buffer owned by the caller; an empty file gives
// true, a null buffer and length 0.
bool load_whole_file(std::string_view path, std::unique_ptr<unsigned char[]>& buffer, std::size_t& length);
bool get_file_size(std::string_view path, std::uint64_t& size);
// 0 when the file cannot be opened.
std::uint64_t file_size_of(std::string_view path);
// Writes the bytes at the offset of an existing file (never creates one);
// false when it cannot be opened or the write fails.
bool overwrite_filefile(std::string_view path, std::uint64_t offset, const void* data, std::size_t length);
// Appends to the file, creating it when it is missing.
bool append_filebuffer_bin(std::string_view path, const void* data, std::size_t length);

// The running program's file name without folder and extension.
std::string program_name();
// The name part of an executable path: after the last '\' or '/', before the
// last '.'.
std::string program_name_of(std::string_view exe_path);
// The current folder, or " unknow path " when the system cannot give it.
std::string current_dir_text();
// Local time as "%Y_%m_%d-%H:%M:%S" and, safe in file names, "%Y_%m_%d-%H.%M.%S".
std::string time_text();
std::string time_text(std::int64_t unix_seconds);
std::string file_time_text();
std::string file_time_text(std::int64_t unix_seconds);
// Calendar time in seconds.
std::int64_t now_seconds();

}  // namespace zek
