#pragma once
// Fetching one file: the URL forms (plain, or packed as "<name><middle>.7z"),
// unpacking through the utility, the size and CRC-32 check, and a durable
// write (a temporary file beside the target, synced, then renamed over it),
// so a failed fetch never leaves a half-written or unchecked file in place.
#include "download/autoupdate/http.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zek_dll {
inline namespace library_build {
class zek_utility;
}
}  // namespace zek_dll

namespace autoupdate {

class update_log;

struct fetch_context {
    zek_dll::zek_utility* zu = nullptr;
    update_log* log = nullptr;
    transfer_control ctl;
};

// The extensions stored unpacked on the servers ("7z", "zip", "rar", "jpg",
// "png", "ini", "php"), exact and case-sensitive.
bool is_uncompressed_ext(std::string_view ext);
// True when the name has no "." or its last extension is not one of those.
bool is_compressed_name(std::string_view remote);

// Whole-transfer limit of a listed file by its size, in seconds.
int timeout_for_size(std::uint32_t size);

// base + "/" + remote, without doubling a "/" that ends the base.
std::string join_url(std::string_view base, std::string_view remote);

// Size: a non-zero expected size must equal the length. CRC: an expected CRC
// is compared with the data's CRC-32; an expected CRC of 0 with a non-zero
// size accepts only data whose CRC-32 is 0; CRC 0 and size 0 accept anything
// (the fetches that carry no check).
bool check_crc_size(zek_dll::zek_utility* zu, std::uint32_t size, update_log& log, std::uint32_t crc,
                    const std::string& name, const void* data, std::size_t length);

// Writes the data to the path through a temporary file that is synced and
// renamed over the target (a read-only target is made writable first).
// Refuses a path that would leave the installation. A scratch copy (durable
// false: pack members waiting in "temp\", checked again before they are
// packed, and fetched again by the next run after a crash) is written in
// place without the sync.
bool write_download_file(zek_dll::zek_utility* zu, const std::string& path, const void* data, std::size_t length,
                         update_log& log, bool durable = true);

bool download_file(const fetch_context& ctx, const std::string& base, const std::string& remote,
                   const std::string& local, int timeout, const std::string& tail, const std::string& middle1,
                   const std::string& middle2, std::uint32_t crc, std::uint32_t size, bool plain,
                   bool durable = true);

// Up to 3 calls of download_file; stops at once when the abort flag is set.
bool download_with_retry(const fetch_context& ctx, const std::string& base, const std::string& local,
                         const std::string& tail, const std::string& remote, int timeout, const std::string& middle1,
                         const std::string& middle2, std::uint32_t crc, std::uint32_t size, bool plain,
                         bool durable = true);

// "patch\" + path: when its CRC-32 (and a listed non-zero size) match, it is
// written to the target; the patch file is deleted either way once read.
// found receives its CRC-32 (0 when missing or unreadable).
bool copy_from_patch(zek_dll::zek_utility* zu, update_log& log, std::uint32_t& found, const std::string& path,
                     const std::string& target, std::uint32_t crc, std::uint32_t size);

// The file at the path is a regular file of exactly the listed size and
// CRC-32 (checksummed in chunks; an unreadable file never matches).
bool file_matches(zek_dll::zek_utility* zu, const std::string& path, std::uint32_t crc, std::uint32_t size);

// Reads a whole file (paths with either separator); false when it cannot.
bool read_whole_file(const std::string& path, std::string& out);

}  // namespace autoupdate
