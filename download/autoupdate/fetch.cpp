/*
 * Brings one file from a server or from the patch folder to its place on disk. download_with_retry
 * repeats download_file, which builds the URL, gets the body through http_download_retry, unpacks
 * it if it came packed, and has check_crc_size pass it before write_download_file touches the
 * target. Size and CRC describe the unpacked data. copy_from_patch uses the same writing step for
 * a local file. The utility and log pointers in the context must be set, as they are used without
 * a test.
 */
#include "download/autoupdate/fetch.h"

#include "download/autoupdate/crc_list.h"
#include "download/autoupdate/update_log.h"
#include "engine/zek/compress_file.h"
#include "engine/zek/stowlib/zek_utility.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace autoupdate {

bool is_uncompressed_ext(std::string_view ext) {
    // The empty string ends the table, so an empty extension matches nothing: a name such as "a."
    // counts as compressed.
    static const char* const table[] = {"7z", "zip", "rar", "jpg", "png", "ini", "php", ""};
    for (const char* const* e = table; **e; ++e)
        if (ext == *e) return true;
    return false;
}

bool is_compressed_name(std::string_view remote) {
    const std::size_t dot = remote.rfind('.');
    if (dot == std::string_view::npos) return true;
    return !is_uncompressed_ext(remote.substr(dot + 1));
}

// From 12 MiB up to 40 MiB the limit is one minute for each full 2 MiB: 12582912 >> 21 is 6,
// giving 360 seconds, and one byte under 40 MiB gives 19 minutes.
int timeout_for_size(std::uint32_t size) {
    if (size >= 41943040u) return 20 * 60;
    if (size < 12582912u) return 5 * 60;
    return static_cast<int>(size >> 21) * 60;
}

std::string join_url(std::string_view base, std::string_view remote) {
    std::string u(base);
    if (u.empty() || (u.back() != '/' && u.back() != '\\')) u += '/';
    u.append(remote);
    return u;
}

bool check_crc_size(zek_dll::zek_utility* zu, std::uint32_t size, update_log& log, std::uint32_t crc,
                    const std::string& name, const void* data, std::size_t length) {
    if (size != 0 && size != length) {
        log.line("crcsize != size " + name + " " + std::to_string(size) + " " + std::to_string(length));
        return false;
    }
    // With size 0 and a CRC given, only the CRC is compared. Data of length 0 counts as CRC 0
    // without calling the utility.
    if (crc == 0 && size == 0) return true;
    const std::uint32_t got = length ? zu->crc_buffer(data, static_cast<int>(length)) : 0u;
    if (got != crc) {
        log.line("crc != crcnum " + name + " " + std::to_string(got) + " " + std::to_string(crc));
        return false;
    }
    return true;
}

namespace {

// A file the updater names itself: created at its exact spelling (no search
// of a folder that is filling up), or through the usual lookup when a level
// exists under another case only.
bool open_new(platform::files::output& out, const std::string& path, int& err) {
    if (out.open(path, platform::files::output::mode::truncate_exact, &err)) return true;
    // Only a missing path leads to the second mode; after other errors the caller clears the
    // read-only mark and tries again.
    return err == ENOENT && out.open(path, platform::files::output::mode::truncate, &err);
}

}  // namespace

bool write_download_file(zek_dll::zek_utility* zu, const std::string& path, const void* data, std::size_t length,
                         update_log& log, bool durable) {
    if (!is_safe_path(path)) {
        log.line("refused path " + path);
        return false;
    }
    // A failure here is only logged, since the open that follows decides whether the write can go
    // on.
    if (!zu->build_path(path.c_str())) log.line("build path error " + path);
    if (!durable) {
        platform::files::output out;
        int err = 0;
        if (!open_new(out, path, err)) {
            platform::files::set_readonly(path, false);
            if (!open_new(out, path, err)) {
                log.line("open file error " + path + " error no " + std::to_string(err));
                return false;
            }
        }
        const bool written = length == 0 || out.write(data, length);
        // close stands first in the test so that it runs even after a failed write; the partial
        // file is then removed.
        if (!out.close() || !written) {
            log.line("write file error " + path + " error no " + std::to_string(errno));
            platform::files::remove_file(path);
            return false;
        }
        return true;
    }
    // The temporary name keeps the target's folder, and the old file stays whole until the replace
    // at the end.
    const std::string tmp = path + ".vell-download";
    platform::files::output out;
    int err = 0;
    if (!open_new(out, tmp, err)) {
        // A temporary file left by an earlier run may be read-only, so it is made writable and
        // removed before the second try.
        platform::files::set_readonly(tmp, false);
        platform::files::remove_file(tmp);
        if (!open_new(out, tmp, err)) {
            log.line("open file error " + path + " error no " + std::to_string(err));
            return false;
        }
    }
    // The data is synced before the rename; otherwise a crash could leave the target's name on a
    // file whose contents never reached the disk.
    const bool written = (length == 0 || out.write(data, length)) && out.sync();
    const bool closed = out.close();
    if (!written || !closed) {
        log.line("write file error " + path + " error no " + std::to_string(errno));
        platform::files::remove_file(tmp);
        return false;
    }
    if (!platform::files::replace(tmp, path)) {
        // Saved at once, because building the log text may change errno.
        const int e = errno;
        log.line("open file error readonly " + path + " error no " + std::to_string(e));
        const bool writable = platform::files::set_readonly(path, false);
        if (!platform::files::replace(tmp, path)) {
            log.line("open file error " + path + " error no " + std::to_string(errno) + " remove_readonly " +
                     std::to_string(writable ? 1 : 0));
            platform::files::remove_file(tmp);
            return false;
        }
    }
    return true;
}

bool file_matches(zek_dll::zek_utility* zu, const std::string& path, std::uint32_t crc, std::uint32_t size) {
    platform::files::find_record r;
    if (!platform::files::stat(path, r) || r.directory || r.size != size) return false;
    // An empty file is judged by the listed CRC alone. Below, a checksum of 0 is taken as a failed
    // read and so is never a match.
    if (size == 0) return crc == 0;
    const std::uint32_t got = zu->crc_file(path.c_str());
    return got != 0 && got == crc;
}

// out is left as it was when the open fails, but may hold part of the file when a read fails, so
// use it only after true.
bool read_whole_file(const std::string& path, std::string& out) {
    std::FILE* f = platform::files::open(path, "rb");
    if (!f) return false;
    out.clear();
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool download_file(const fetch_context& ctx, const std::string& base, const std::string& remote,
                   const std::string& local, int timeout, const std::string& tail, const std::string& middle1,
                   const std::string& middle2, std::uint32_t crc, std::uint32_t size, bool plain, bool durable) {
    update_log& log = *ctx.log;
    std::string body;
    if (!plain && is_compressed_name(remote)) {
        // With base b, remote a.dll, middles _1 and _2 and tail ?5 this gives b/a.dll_1_2.7z?5.
        const std::string url = join_url(base, remote) + middle1 + middle2 + ".7z" + tail;
        if (!http_download_retry(ctx.ctl, log, url, body, timeout)) return false;
        if (body.size() < zek::st_compress_file_header::header_bytes) {
            // Even an empty file is packed as its header: a shorter answer
            // (an empty 200 of a broken server or cache) is no file at all,
            // and taking it for an empty one would record an empty list.
            log.line("unzip buffer error " + url + " body of " + std::to_string(body.size()) +
                     " bytes is shorter than the packed header");
            return false;
        }
        // Declared outside the try so that the handler can free a buffer set before the throw;
        // after a normal return unique_ptr owns it, error results included.
        unsigned char* out = nullptr;
        int out_size = 0;
        int rc = 0;
        try {
            rc = ctx.zu->unzip_buffer(body.data(), static_cast<int>(body.size()), &out, &out_size);
        } catch (...) {
            delete[] out;
            log.line("unzip buffer crash " + url);
            return false;
        }
        std::unique_ptr<unsigned char[]> plain_data(out);
        if (rc != 0 || out_size < 0) {
            log.line("unzip buffer error " + url);
            return false;
        }
        body.clear();
        // The write depends on the check, so data that fails it leaves the target as it was.
        return check_crc_size(ctx.zu, size, log, crc, url, plain_data.get(), static_cast<std::size_t>(out_size)) &&
               write_download_file(ctx.zu, local, plain_data.get(), static_cast<std::size_t>(out_size), log, durable);
    }
    const std::string url = join_url(base, remote) + tail;
    if (!http_download_retry(ctx.ctl, log, url, body, timeout)) return false;
    return check_crc_size(ctx.zu, size, log, crc, url, body.data(), body.size()) &&
           write_download_file(ctx.zu, local, body.data(), body.size(), log, durable);
}

// Each attempt may itself make three requests, so a dead server is asked up to nine times. The
// argument order differs from download_file: local and tail come before remote here, and all are
// strings, so a swap still compiles.
bool download_with_retry(const fetch_context& ctx, const std::string& base, const std::string& local,
                         const std::string& tail, const std::string& remote, int timeout, const std::string& middle1,
                         const std::string& middle2, std::uint32_t crc, std::uint32_t size, bool plain,
                         bool durable) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (ctx.ctl.abort && ctx.ctl.abort->load(std::memory_order_relaxed)) break;
        if (download_file(ctx, base, remote, local, timeout, tail, middle1, middle2, crc, size, plain, durable)) {
            std::string s = "download file OK " + remote;
            if (ctx.ctl.counter) s += " size " + std::to_string(ctx.ctl.counter->load(std::memory_order_relaxed));
            ctx.log->line(s);
            return true;
        }
    }
    ctx.log->line("download file ERROR " + remote);
    return false;
}

bool copy_from_patch(zek_dll::zek_utility* zu, update_log& log, std::uint32_t& found, const std::string& path,
                     const std::string& target, std::uint32_t crc, std::uint32_t size) {
    found = 0;
    if (!is_safe_path(path)) return false;
    const std::string patch = "patch\\" + path;
    std::string bytes;
    if (!read_whole_file(patch, bytes)) return false;
    found = bytes.empty() ? 0u : zu->crc_buffer(bytes.data(), static_cast<int>(bytes.size()));
    if (found == 0) return false;
    bool used = false;
    // A listed size of 0 means the size is not compared. When the write fails, used stays false
    // and the patch file is still deleted, so the caller needs another source.
    if (found == crc && (size == 0 || size == bytes.size()))
        used = write_download_file(zu, target, bytes.data(), bytes.size(), log);
    platform::files::set_readonly(patch, false);
    platform::files::remove_file(patch);
    return used;
}

}  // namespace autoupdate
