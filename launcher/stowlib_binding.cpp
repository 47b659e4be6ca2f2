/*
 * Brings the pack library into the process and takes it out again. load_stowlib checks the library
 * file against the recorded list, copies it, loads the copy, stores the utility object in g_zu and
 * builds the update engine on it. g_module and g_zu are the shared state that release_stowlib
 * needs to undo this. The engine has to end before the release, since it was given the utility
 * object.
 */
#include "launcher/stowlib_binding.h"

#include <cstdio>

#include "download/autoupdate/autoupdate.h"
#include "download/autoupdate/crc_list.h"
#include "download/autoupdate/fetch.h"
#include "engine/zek/file/crc.h"
#include "engine/zek/stowlib/zek_utility.h"
#include "launcher/launcher_log.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/program_names.h"

namespace launcher {

const char* const k_stowlib_bin = "temp\\stowlib.bin";

namespace {
platform::library* g_module = nullptr;
}

const char* autoupdate_result_text(int code) {
    static const char texts[7][64] = {
        "autoupdate_ok",
        "autoupdate_wsastartup",
        "autoupdate_fail",
        "没有找到dll stowlib.dll",
        "无法把dll复制成bin stowlib.dll",
        "无法从dll载入对应的函数 stowlib.dll",
        "dll stowlib.dll 与 init/local_crc.txt 记录不符",
    };
    // The last code, 6, is also the last row of the table; -1 and 7 both get the fallback text.
    if (code < 0 || code > autoupdate_not_listed) return "unkown error";
    return texts[code];
}

std::string stowlib_file() { return platform::native_program_name("stowlib.dll"); }

bool stowlib_file_trusted(const std::string& path, const std::string& list) {
    std::string text;
    if (!autoupdate::read_whole_file(list, text)) return true;  // nothing recorded yet
    autoupdate::crc_map map;
    autoupdate::read_crc_list(text, map, {});
    const auto it = map.find(path);
    // A list that does not name the library vouches for nothing about it: a
    // run with mini 0 rewrites the list with the pack members and the
    // server's files only, and the launcher must still start after it.
    if (it == map.end()) return true;
    platform::files::find_record r;
    // The size is compared first, so a file of another length is refused without computing its
    // CRC.
    if (!platform::files::stat(path, r) || r.directory || r.size != it->second.size) return false;
    return zek::crc_file(path) == it->second.crc;
}

zek_dll::zek_utility* get_stowlib_from_bin() {
    std::string why;
    g_module = platform::load_library(k_stowlib_bin, &why);
    if (!g_module) {
        std::printf("can not find dll %s\n", k_stowlib_bin);
        launcher_log("load " + std::string(k_stowlib_bin) + ": " + why);
        return nullptr;
    }
    auto fn = reinterpret_cast<get_stowlib_fn>(platform::library_symbol(g_module, "get_stowlib"));
    if (!fn) {
        platform::free_library(g_module);
        g_module = nullptr;
        std::printf("can not find func %s in dll %s\n", "get_stowlib", k_stowlib_bin);
        return nullptr;
    }
    return fn();
}

int load_stowlib(autoupdate::autoupdate_class*& out) {
    out = nullptr;
    const std::string dll = stowlib_file();
    platform::files::find_record r;
    if (!platform::files::stat(dll, r) || r.directory) return autoupdate_no_dll;
    if (!stowlib_file_trusted(dll)) {
        launcher_log(dll + " does not match init/local_crc.txt");
        return autoupdate_not_listed;
    }
    platform::files::make_dir("temp");
    // A copy left from an earlier run may be read-only, which could stop it from being
    // overwritten.
    if (platform::files::exists(k_stowlib_bin)) platform::files::set_readonly(k_stowlib_bin, false);
    if (!platform::files::copy(dll, k_stowlib_bin)) {
        platform::files::set_readonly(k_stowlib_bin, false);
        if (!platform::files::copy(dll, k_stowlib_bin)) return autoupdate_copy_failed;
    }
    zek_dll::zek_utility* zu = get_stowlib_from_bin();
    if (!zu) return autoupdate_no_function;
    // The paths are set before the engine receives the object.
    zu->set_path("data\\", true, "log", "");
    g_zu = zu;
    out = new autoupdate::autoupdate_class(zu);
    return autoupdate_ok;
}

void release_stowlib() {
    // A second call finds both pointers null and does no further work.
    if (g_module && g_zu) {
        // close() has to run while the library is still loaded, since the object came from it. The
        // file is deleted last, once the module has been given up.
        g_zu->close();
        platform::free_library(g_module);
        g_module = nullptr;
        platform::files::remove_file(k_stowlib_bin);
    }
    g_zu = nullptr;
}

int end_autoupdate_and_release(autoupdate::autoupdate_class* engine) {
    const int r = autoupdate::end_autoupdate(engine);
    release_stowlib();
    return r;
}

}  // namespace launcher
