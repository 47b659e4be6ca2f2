/*
 * Puts a plain pointer-and-int interface over the game's pack manager, the ini reader and the
 * crash filter. Incoming texts are turned into views or strings, sizes and counts are brought into
 * range, and the work is passed on. The object itself holds no data: pack state sits in the
 * manager, and the second path in a function-local static that outlives the calls.
 */
#include "engine/zek/game_utility.h"

#include "engine/zek/file/pack_manager.h"
#include "engine/zek/ini_file.h"
#include "engine/zek/print_sink.h"

#include <climits>
#include <string>
#include <string_view>

namespace zek_dll {
inline namespace game_build {

namespace {

// A string_view must not be built from a null pointer, so null becomes an empty view and reaches
// the manager as an empty name.
std::string_view text_of(const char* s) { return s ? std::string_view(s) : std::string_view(); }

zek::pack_manager& manager() { return *zek::get_game_packmanager(); }

std::string& stored_second_path() {
    static std::string s;
    return s;
}

// For example 3000000000 gives 2147483647, where a plain cast to a 32-bit int would come out
// negative.
int clamp_int(uint64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

void zek_utility_default::set_path(const char* root, const char* second) {
    std::string line = "get_packmanager()->set_path 【";
    line += text_of(root);
    line += "】【";
    line += text_of(second);
    line += "】\n";
    zek::console_print(line);
    manager().set_root(text_of(root));
    stored_second_path().assign(text_of(second));
}

// The pointer holds only until the next set_path, which may reallocate the string.
const char* zek_utility_default::second_path() { return stored_second_path().c_str(); }

void zek_utility_default::close() { manager().close(); }

zek::file* zek_utility_default::open_file(const char* pack_name, const char* file_name, bool report_missing,
                                          bool shared) {
    return manager().open_file(std::string(text_of(pack_name)), text_of(file_name), report_missing, shared);
}

bool zek_utility_default::file_exists(const char* pack_name, const char* file_name) {
    return manager().file_exists(std::string(text_of(pack_name)), text_of(file_name));
}

void zek_utility_default::reset_file_state(const char* text) {
    std::string_view t = text_of(text);
    // The pack part must be a name: with no separator, or a pack part too
    // long for a pack name, there is nothing to reset.
    size_t sep = t.find_first_of("/\\");
    // sep is also the length of the pack part, so 255 goes on and 256 returns. The manager then
    // gets the whole text, separator included.
    if (sep == std::string_view::npos || sep > static_cast<size_t>(max_pack_name)) return;
    manager().reset_file_state(t);
}

void zek_utility_default::get_memory_info(int* in_use, int* held, int* loaded) {
    uint64_t u = 0, h = 0;
    uint32_t l = 0;
    manager().get_memory_info(u, h, l);
    if (in_use) *in_use = 0;
    if (held) *held = 0;
    if (loaded) *loaded = clamp_int(l);
}

void zek_utility_default::set_pack_cache(const char* pack_name, int bytes) {
    // A negative size is made 0 first, because the cast would turn -1 into 4294967295.
    manager().set_pack_cache(std::string(text_of(pack_name)), bytes < 0 ? 0u : static_cast<uint32_t>(bytes));
}

int zek_utility_default::release_idle(int seconds) { return clamp_int(manager().release_idle(seconds)); }

int zek_utility_default::trace(char* buffer, int size, int flags) {
    return manager().trace_text(buffer, size, flags);
}

bool zek_utility_default::get_file_crc(const char* pack_name, const char* member_name, uint32_t* crc) {
    uint32_t value = 0;
    if (!manager().get_file_crc(std::string(text_of(pack_name)), text_of(member_name), value)) return false;
    // The caller's value is written only on success; with a null crc the call just tells whether
    // the CRC can be had.
    if (crc) *crc = value;
    return true;
}

bool zek_utility_default::read_ini(const char* ini_path, const char* section, const char* key, char* out,
                                   int size) {
    // size is not tested here: zek::read_ini refuses anything below 1.
    if (!ini_path || !section || !key || !out) return false;
    return zek::read_ini(ini_path, section, key, out, size, zek::build::game);
}

zek::crash_filter_fn zek_utility_default::set_crash_report(const char* reporter, const char* log_path,
                                                           const char* version, zek::crash_callback callback,
                                                           std::intptr_t argument) {
    return zek::install_crash_filter(reporter, log_path, version, callback, argument,
                                     zek::k_game_crash_default_version);
}

zek_utility_default* get_game_utility() {
    // Built on the first call, with simultaneous first calls guarded by the language; callers must
    // not delete it.
    static zek_utility_default object;
    return &object;
}

}  // namespace game_build
}  // namespace zek_dll
