/*
 * Moves whole files and byte ranges between memory and disk through stdio streams opened in binary
 * mode, and builds the program-name, folder and time texts. Streams are held in a file_ptr, so an
 * early return closes them. Writes that carry data end in close_ok, since buffered bytes may fail
 * to reach the file only at the close. No state is kept between calls.
 */
#include "engine/zek/file_os.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>

#include "engine/zek/log.h"
#include "platform/files.h"
#include "platform/process.h"

namespace zek {

namespace files = platform::files;

namespace {

file_ptr open(std::string_view path, const char* mode) { return file_ptr(files::open(path, mode)); }

// Closes the stream and tells whether every byte reached the file.
bool close_ok(file_ptr& f) {
    // The error flag is read first because the stream is gone after fclose. release() gives up
    // ownership so the file_ptr does not close a second time. fclose runs whatever the flag says,
    // and its own result reports a failed last flush.
    const bool ok = !std::ferror(f.get());
    return std::fclose(f.release()) == 0 && ok;
}

bool size_of(std::FILE* f, std::uint64_t& size) {
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    // ftell answers in a long, so where long has 32 bits a file above 2147483647 bytes cannot be
    // measured. The last seek puts the stream back at the start for the reads that follow.
    const long end = std::ftell(f);
    if (end < 0) return false;
    size = static_cast<std::uint64_t>(end);
    return std::fseek(f, 0, SEEK_SET) == 0;
}

std::string stamp_text(std::int64_t unix_seconds, char time_sep) {
    const auto t = files::local_time(unix_seconds * 1000000000LL);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d_%02d_%02d-%02d%c%02d%c%02d", t.year, t.month, t.day, t.hour, time_sep,
                  t.minute, time_sep, t.second);
    return buf;
}

}  // namespace

bool read_text_file(std::string_view path, std::string& out) {
    auto f = open(path, "rb");
    if (!f) return false;
    std::uint64_t size = 0;
    out.clear();
    // The measured size only reserves room; the loop reads until fread gives 0, so the content
    // does not depend on it.
    if (size_of(f.get(), size) && size > 0) out.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
    return !std::ferror(f.get());
}

bool write_buffer_file(std::string_view path, const void* data, std::size_t length) {
    auto f = open(path, "wb");
    if (!f) return false;
    if (length == 0) return true;
    std::fwrite(data, 1, length, f.get());
    return close_ok(f);
}

bool load_whole_file(std::string_view path, std::unique_ptr<unsigned char[]>& buffer, std::size_t& length) {
    auto f = open(path, "rb");
    if (!f) return false;
    std::uint64_t size = 0;
    if (!size_of(f.get(), size) || size > SIZE_MAX) return false;
    length = static_cast<std::size_t>(size);
    if (length == 0) {
        buffer.reset();
        return true;
    }
    buffer.reset(new (std::nothrow) unsigned char[length]);
    if (!buffer) {
        length = 0;
        return false;
    }
    // A short read returns false with buffer and length already set, so callers must go by the
    // result.
    return std::fread(buffer.get(), 1, length, f.get()) == length;
}

bool get_file_size(std::string_view path, std::uint64_t& size) {
    auto f = open(path, "rb");
    return f && size_of(f.get(), size);
}

std::uint64_t file_size_of(std::string_view path) {
    std::uint64_t size = 0;
    return get_file_size(path, size) ? size : 0;
}

bool overwrite_filefile(std::string_view path, std::uint64_t offset, const void* data, std::size_t length) {
    auto f = open(path, "r+b");
    if (!f) {
        ZEK_LOG(log_assert(), 1000) << "file\\file_os(262) zek::overwrite_filefile 无法打开文件 " << path << "\n";
        return false;
    }
    // fseek takes a long, so a larger offset is refused before the cast could change it.
    bool ok = offset <= static_cast<std::uint64_t>(LONG_MAX) &&
              std::fseek(f.get(), static_cast<long>(offset), SEEK_SET) == 0;
    if (ok && length) ok = std::fwrite(data, 1, length, f.get()) == length;
    ok = close_ok(f) && ok;
    if (!ok)
        ZEK_LOG(log_assert(), 1000) << "file\\file_os(262) zek::overwrite_filefile write failed " << path << "\n";
    return ok;
}

bool append_filebuffer_bin(std::string_view path, const void* data, std::size_t length) {
    auto f = open(path, "ab");
    if (!f) {
        ZEK_LOG(log_assert(), 1000) << "file\\file_os(195) zek::append_filebuffer_bin 无法打开文件 " << path << "\n";
        return false;
    }
    // The count from fwrite is not needed here: a short write sets the stream's error flag, which
    // close_ok reads.
    if (length) std::fwrite(data, 1, length, f.get());
    return close_ok(f);
}

std::string program_name_of(std::string_view exe_path) {
    const auto sep = exe_path.find_last_of("\\/");
    std::string_view name = sep == std::string_view::npos ? exe_path : exe_path.substr(sep + 1);
    // The folder is already cut off, so a dot in its name cannot match: "a.b/tool.v2.exe" becomes
    // "tool.v2.exe", then "tool.v2".
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    return std::string(name);
}

std::string program_name() { return program_name_of(platform::program_path()); }

std::string current_dir_text() {
    std::string dir = platform::current_dir();
    if (dir.empty()) return " unknow path ";
    return dir;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string time_text(std::int64_t unix_seconds) { return stamp_text(unix_seconds, ':'); }
std::string time_text() { return time_text(now_seconds()); }
std::string file_time_text(std::int64_t unix_seconds) { return stamp_text(unix_seconds, '.'); }
std::string file_time_text() { return file_time_text(now_seconds()); }

}  // namespace zek
