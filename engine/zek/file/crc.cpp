/*
 * Computes CRC-32 values with zlib and lists a folder tree as lines of name, CRC and size. A run
 * loads an optional earlier listing as a cache, opens the output, then walks the tree; finded_file
 * filters each file and write_line takes its values from the cache or reads the file. Lines go to
 * the output file or, without one, to the console. The run's settings and counters live in the
 * object, so crc_dir_out resets them before it starts.
 */
#include "engine/zek/file/crc.h"

#include <zlib.h>

#include <memory>

#include "engine/zek/file_os.h"
#include "engine/zek/log.h"
#include "engine/zek/print_sink.h"
#include "platform/files.h"

namespace zek {

namespace files = platform::files;

namespace {

bool parse_u32(std::string_view t, std::uint32_t& out) {
    // Ten digits is the length of the largest 32-bit value, and ten digits cannot overflow the
    // 64-bit sum. "4294967295" passes; "4294967296" reaches the range test below and is refused.
    if (t.empty() || t.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Cuts the token off the front of the caller's view, so repeated calls step through the fields. At
// the end of the line it returns an empty view, which parse_u32 refuses.
std::string_view next_token(std::string_view& line) {
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !is_space(line[j])) ++j;
    const std::string_view tok = line.substr(i, j - i);
    line.remove_prefix(j);
    return tok;
}

std::int64_t default_clock() { return now_seconds(); }

}  // namespace

std::uint32_t crc_buffer(const void* data, std::size_t length) {
    if (length == 0) return 0;
    return static_cast<std::uint32_t>(
        crc32_z(crc32_z(0L, Z_NULL, 0), static_cast<const Bytef*>(data), static_cast<z_size_t>(length)));
}

// Returns 0 when the file cannot be opened or read, which is also the CRC of an empty file, so the
// value alone does not tell these apart.
std::uint32_t crc_file(std::string_view path) {
    file_ptr f(files::open(path, "rb"));
    if (!f) return 0;
    constexpr std::size_t chunk = 1 << 17;
    // One 128 KiB buffer per thread, made on first use and kept for later files, so a long walk
    // does not allocate for each one.
    thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[chunk]);
    uLong crc = crc32_z(0L, Z_NULL, 0);
    std::size_t n;
    while ((n = std::fread(buf.get(), 1, chunk, f.get())) > 0) crc = crc32_z(crc, buf.get(), n);
    // fread gives 0 both at the end and on an error; without this test the CRC of a partly read
    // file would pass as the whole.
    if (std::ferror(f.get())) return 0;
    return static_cast<std::uint32_t>(crc);
}

void parse_crc_list(std::string_view text, crc_cache& cache) {
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        const std::string_view name = next_token(line);
        crc_cache_entry e;
        // The || order matters: the fields are consumed left to right as CRC, then size. A line
        // with a missing or non-numeric field is skipped; '\r' counts as a blank, so CRLF listings
        // parse too.
        if (name.empty() || !parse_u32(next_token(line), e.crc) || !parse_u32(next_token(line), e.size)) continue;
        cache[std::string(name)] = e;
    }
}

st_crc_class::~st_crc_class() {
    if (out_) std::fclose(out_);
}

void st_crc_class::emit(const std::string& text) {
    if (out_) {
        // A short write only sets the flag; the walk goes on and crc_dir_out reports the failure
        // at its end.
        if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) out_failed_ = true;
    } else {
        console_print(text);
    }
}

bool st_crc_class::open_cache(std::string_view cache_file) {
    const std::string fn = "zek::st_crc_class::open_cache";
    files::search s;
    // This search also fills cache_info_, whose write time write_line compares with each file's,
    // so it must run before the walk.
    if (!s.first(cache_file, cache_info_)) {
        console_print(fn + " not find " + std::string(cache_file) + "\n");
        return false;
    }
    const auto t = files::local_time(cache_info_.write_time);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%d-%d-%d %d:%d:%d:%d ", t.year, t.month, t.day, t.hour, t.minute, t.second,
                  t.millisecond);
    console_print(fn + " find " + std::string(cache_file) + " " + stamp + "\n");
    std::string text;
    if (!read_text_file(cache_file, text)) {
        console_print(fn + " not open " + std::string(cache_file) + "\n");
        return false;
    }
    parse_crc_list(text, cache_);
    return true;
}

void st_crc_class::write_line(const std::string& name, const std::string& path, const find_record* entry,
                              std::uint32_t& size) {
    std::uint32_t crc = 0;
    bool cached = false;
    // A cached CRC is used only for a file strictly older than the listing and with the same name
    // and size. With a listing written at time 100, a file from 90 can be reused, while one from
    // 100 is read again because it may have changed after it was listed.
    if (!cache_.empty() && entry && entry->write_time < cache_info_.write_time) {
        const auto it = cache_.find(name);
        if (it != cache_.end() && it->second.size == static_cast<std::uint32_t>(entry->size)) {
            size = it->second.size;
            crc = it->second.crc;
            cached = true;
            ++cachenum_;
        }
    }
    if (!cached) {
        size = static_cast<std::uint32_t>(entry ? entry->size : file_size_of(path));
        crc = crc_file(path);
        ++num_;
    }
    // The fields stand in the order parse_crc_list reads them, so a listing can serve as the cache
    // of a later run.
    emit(name + " " + std::to_string(crc) + " " + std::to_string(size) + (out_ ? "\r\n" : "\n"));
    if ((num_ + cachenum_) % 100 == 0)
        console_print("crc dir " + folder_ + " num " + std::to_string(num_) + " cachenum " +
                        std::to_string(cachenum_) + "\n");
}

bool st_crc_class::finded_file(const std::string& path, const find_record& entry) {
    const auto now = clock ? clock : default_clock;
    const std::int64_t tm = now();
    for (const auto& ex : exclusions_)
        if (path.size() >= ex.size() && path.compare(path.size() - ex.size(), ex.size(), ex) == 0) return true;
    if (callback_) {
        // An answer of 0 ends the listing of the current folder, 2 leaves out just this file, and
        // other values let it be listed.
        const int r = callback_->on_crc_file(path.c_str());
        if (r == 0) return false;
        if (r == 2) return true;
    }
    std::string name = path;
    const std::size_t fl = folder_prefix_.size();
    // The separator test makes sure the prefix ends at a whole folder name. For the folder "d\x"
    // the length is 3, so "d\x\a.txt" becomes "a.txt".
    if (relative_ && path.size() > fl && path.compare(0, fl, folder_prefix_) == 0 &&
        (fl == 0 || path[fl] == '\\' || path[fl] == '/'))
        name = path.substr(fl == 0 ? 0 : fl + 1);
    std::uint32_t size = 0;
    write_line(name, path, &entry, size);
    const std::int64_t spent = now() - tm;
    if (spent > 1)
        ZEK_LOG(log_warning(), 1000) << "crc(248) zek::st_crc_class::finded_file clock_s::gettimenow() - tm <= 1 "
                                     << path << " time " << spent << " size " << size << "\n";
    return true;
}

bool st_crc_class::crc_dir_out(std::string_view folder, bool relative, std::string_view output,
                               std::string_view cache_file, std::string_view exclusions,
                               zek_i_crc_callback* callback) {
    num_ = cachenum_ = 0;
    cache_.clear();
    cache_info_ = find_record{};
    exclusions_.clear();
    out_failed_ = false;
    if (out_) {
        std::fclose(out_);
        out_ = nullptr;
    }
    callback_ = callback;

    // The cache is read completely before the output is opened, since "wb" empties an existing
    // file and both arguments may name the same one.
    if (!cache_file.empty()) {
        if (open_cache(cache_file))
            console_print("open cache " + std::string(cache_file) + " ok " + std::to_string(cache_.size()) + "\n");
        else
            console_print("open cache " + std::string(cache_file) + " error \n");
    }
    bool output_ok = true;
    if (!output.empty()) {
        out_ = files::open(output, "wb");
        if (!out_) {
            // out_ stays null here, so emit sends the lines to the console while the run still
            // returns false.
            output_ok = false;
            ZEK_LOG(log_error(), 1000) << "zek::st_crc_class::crc_dir_out cannot open " << output
                                       << ", listing to standard output\n";
        }
    }
    folder_.assign(folder);
    folder_prefix_ = strip_trailing_slash(folder);
    relative_ = relative;
    if (!exclusions.empty()) {
        std::size_t start = 0;
        for (;;) {
            const auto semi = exclusions.find(';', start);
            // For the last part semi is npos, and substr clamps the huge length to the end of the
            // text: "a;b" gives "a" and "b".
            exclusions_.emplace_back(exclusions.substr(start, semi - start));
            if (semi == std::string_view::npos) break;
            start = semi + 1;
        }
    }

    // Without walk_dirs only files reach finded_file, so the counters count files alone.
    walk_dir(folder, "*.*", [this](const std::string& p, const find_record& e) { return finded_file(p, e); },
             walk_subdirs);

    if (out_) {
        // fclose writes out what is still buffered, so a full disk may show only here; the flag is
        // therefore tested after closing.
        if (std::fclose(out_) != 0) out_failed_ = true;
        out_ = nullptr;
    }
    if (out_failed_) {
        output_ok = false;
        ZEK_LOG(log_error(), 1000) << "zek::st_crc_class::crc_dir_out write failed " << output << "\n";
    }
    console_print("finish crc dir " + folder_ + " num " + std::to_string(num_) + " cachenum " +
                    std::to_string(cachenum_) + "\n");
    // A listing taken wholly from the cache is still a listing: only a tree
    // with no file at all is reported as wrong.
    const bool listed = num_ + cachenum_ > 0;
    if (!listed)
        ZEK_CHECK_LINE("crc", 86, "zek::st_crc_class::crc_dir_out", "g_num > 0") << "crc dir wrong" << folder_;
    // The callback belongs to the caller and is not kept beyond the run.
    callback_ = nullptr;
    return listed && output_ok;
}

bool crc_dir_out(std::string_view folder, bool relative, std::string_view output, std::string_view cache_file,
                 std::string_view exclusions, zek_i_crc_callback* callback) {
    // A fresh object for each call, so no cache, counter or open output carries over between
    // calls.
    st_crc_class c;
    return c.crc_dir_out(folder, relative, output, cache_file, exclusions, callback);
}

}  // namespace zek
