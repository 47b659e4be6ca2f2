/*
 * Checks a pack's two files on disk, verifies its checksums, and refuses insertions. The existence
 * check glues the pack manager's root, the pack path and an extension together with no separator
 * added, while the checksum check passes the path as given to a pack object built on the same
 * manager. Files that can't be found or opened are reported on the console as well as in the
 * return value.
 */
#include "engine/zek/stowlib/writer_pending.h"

#include "engine/zek/file/pack.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_services.h"
#include "engine/zek/print_sink.h"
#include "platform/files.h"

#include <cerrno>
#include <utility>

namespace stowlib_pending {

namespace {
std::string root_path(std::string_view pack_path, const char* ext) {
    std::string p = zek::get_packmanager()->root();
    p += pack_path;
    p += ext;
    return p;
}
}  // namespace

// ".hea" is tested first, so a pack lacking both files gives 2. error is written only on failure;
// with 0 it keeps the caller's value.
int pack_check(std::string_view pack_path, int& error) {
    static constexpr std::pair<const char*, int> files[] = {{".hea", 2}, {".pak", 1}};
    for (const auto& [ext, code] : files) {
        const std::string path = root_path(pack_path, ext);
        int err = 0;
        bool ok = platform::files::exists(path, &err);
        // A directory bearing the file's name must not count as the file, so it becomes a failure
        // with EISDIR.
        if (ok && platform::files::is_directory(path)) {
            ok = false;
            err = EISDIR;
        }
        if (!ok) {
            error = err;
            zek::console_print("pack_check no " + std::string(pack_path) + ext + " " + std::to_string(err) + "\n");
            return code;
        }
    }
    return 0;
}

bool pack_check_crc(std::string_view pack_path, const std::string& key) {
    zek::pack p(*zek::get_packmanager(), 2, 3);
    if (!p.open_pack(pack_path, key)) {
        zek::console_print("check_pack_crc can not open pack " + std::string(pack_path) + " file " +
                           zek::get_error_file() + "\n");
        return false;
    }
    return p.check_crc();
}

bool pack_insert_files(std::string_view pack_path, const std::vector<std::string>&, std::string_view,
                       const std::string&, uint32_t&) {
    zek::console_print("pack_insert_files: no pack writer in this build, " + std::string(pack_path) + " unchanged\n");
    return false;
}

}  // namespace stowlib_pending
