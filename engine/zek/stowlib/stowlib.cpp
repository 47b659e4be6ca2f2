// libstowlib.so: the library build's utility object and its one export.
#include "engine/zek/stowlib/zek_utility.h"

#include "engine/zek/compress.h"
#include "engine/zek/compress_file.h"
#include "engine/zek/dir.h"
#include "engine/zek/crash.h"
#include "engine/zek/file/crc.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_services.h"
#include "engine/zek/file/pack_write.h"
#include "engine/zek/ini_file.h"
#include "engine/zek/print_sink.h"
#include "platform/crash.h"

#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace zek_dll {
// Inline, so callers write zek_dll::zek_utility_default without naming library_build, while the
// linker names of what is declared here still carry it.
inline namespace library_build {

namespace {

// Null becomes the empty string here and in text_of, since building a string_view from a null
// pointer is undefined.
const char* c_text(const char* s) { return s ? s : ""; }
std::string_view text_of(const char* s) { return s ? std::string_view(s) : std::string_view(); }
zek::pack_manager& manager() { return *zek::get_packmanager(); }
// Saturates instead of wrapping: 3000000000 comes back as 2147483647, where a plain cast would
// give a negative number.
int clamp_int(uint64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Adapts the C types of the interface to the zek functions and the pack manager. Most methods turn
// null strings into empty ones, narrow wide counts with clamp_int and pass results through locals
// so that optional out pointers may be null. The object has no data members; its state lives in
// the manager and behind the functions it calls.
class zek_utility_default final : public zek_utility {
public:
    // Only root is used; the unnamed flag and the two strings after it are ignored. The path is
    // printed before the manager receives it.
    void set_path(const char* root, bool, const char*, const char*) override {
        std::string line = "get_packmanager()->set_path 【";
        line += text_of(root);
        line += "】\n";
        zek::console_print(line);
        manager().set_root(text_of(root));
    }

    void close() override {
        zek::release_compressors();
        manager().close();
    }

    int compress_file(const char* source, const char* target, int compress_type) override {
        return zek::compress_file(c_text(source), c_text(target), compress_type);
    }

    int uncompress_file(const char* source, const char* target) override {
        return zek::uncompress_file(c_text(source), c_text(target));
    }

    int unzip_buffer(const void* data, int size, unsigned char** out, int* out_size) override {
        return zek::unzip_buffer(data, size, out, out_size);
    }

    const char* get_error_name(int code) override { return zek::get_error_name(code); }

    bool build_path(const char* path) override { return zek::build_path(text_of(path)); }

    bool copy_file(const char* source, const char* target) override {
        return zek::copy_file(text_of(source), text_of(target));
    }

    // The result is true whatever the walk did, so it tells a caller nothing about single files.
    // remove_all_like answers the same way.
    bool remove_all_readonly(const char* folder) override {
        zek::remove_readonly_walk(text_of(folder));
        return true;
    }

    bool remove_all_like(const char* folder, const char* wildcard) override {
        zek::remove_files_walk(text_of(folder), text_of(wildcard));
        return true;
    }

    uint32_t crc_file(const char* path) override { return zek::crc_file(text_of(path)); }

    uint32_t crc_buffer(const void* data, int length) override {
        // Tested before the cast, because a length of -1 would turn into a huge size_t. Null data
        // or a length of 0 or less gives the checksum of no bytes.
        if (!data || length <= 0) return zek::crc_buffer("", 0);
        return zek::crc_buffer(data, static_cast<size_t>(length));
    }

    bool crc_dir_out(const char* folder, int relative_names, const char* output_list, const char* cache_file,
                     const char* exclusions, zek::zek_i_crc_callback* callback) override {
        return zek::crc_dir_out(text_of(folder), relative_names != 0, text_of(output_list), text_of(cache_file),
                                text_of(exclusions), callback);
    }

    int pack_check(const char* pack_path, int* error) override {
        int err = 0;
        int result = zek::pack_check(text_of(pack_path), err);
        // Written whatever the result is, and 0 unless pack_check set it, so the caller need not
        // clear it first.
        if (error) *error = err;
        return result;
    }

    bool pack_check_crc(const char* pack_path) override {
        return zek::pack_check_crc(text_of(pack_path), std::string());
    }

    const char* get_error_file() override {
        // Kept until the next call, so the caller may hold the text a while.
        static std::string text;
        // One buffer serves all callers: the next call, from anywhere, replaces the text behind a
        // pointer handed out earlier.
        text = zek::get_error_file();
        return text.c_str();
    }

    // On failure *crc keeps its old value. With a null crc the call still tells whether the lookup
    // succeeded.
    bool get_file_crc(const char* pack_name, const char* member_name, uint32_t* crc) override {
        uint32_t value = 0;
        if (!manager().get_file_crc(std::string(text_of(pack_name)), text_of(member_name), value)) return false;
        if (crc) *crc = value;
        return true;
    }

    // count goes both ways: its value on entry is handed to zek::pack_insert_files, and the
    // updated number is written back even when the call fails.
    bool pack_insert_files(const char* pack_path, const char* const* names, int name_count, const char* folder,
                           int* count) override {
        std::vector<std::string> list;
        // A null array or a count of 0 or less gives an empty list; the call still goes on to
        // zek::pack_insert_files.
        if (names && name_count > 0) {
            list.reserve(static_cast<size_t>(name_count));
            // A null entry becomes an empty name and keeps its place in the list.
            for (int i = 0; i < name_count; ++i) list.emplace_back(text_of(names[i]));
        }
        // A null count or a negative value such as -5 enters as 0, since a cast would make it
        // 4294967291.
        uint32_t n = count && *count > 0 ? static_cast<uint32_t>(*count) : 0;
        bool ok = zek::pack_insert_files(text_of(pack_path), list, text_of(folder), std::string(), n);
        if (count) *count = clamp_int(n);
        return ok;
    }

    zek::file* open_file(const char* pack_name, const char* file_name, bool report_missing) override {
        return manager().open_file(std::string(text_of(pack_name)), text_of(file_name), report_missing);
    }

    bool load_pack(const char* pack_name) override { return manager().load_pack(std::string(text_of(pack_name))); }

    void set_pack_cache(const char* pack_name, int bytes) override {
        // A negative size means 0 here; cast directly, -1 would ask for 4294967295 bytes.
        manager().set_pack_cache(std::string(text_of(pack_name)), bytes < 0 ? 0u : static_cast<uint32_t>(bytes));
    }

    int release_idle(int seconds) override { return clamp_int(manager().release_idle(seconds)); }

    int trace(char* buffer, int size, int flags) override { return manager().trace_text(buffer, size, flags); }

    // The pointers go on as given, without the null-to-empty step the path methods use.
    zek::crash_filter_fn set_crash_report(const char* reporter, const char* log_path, const char* version,
                                          zek::crash_callback callback, std::intptr_t argument) override {
        return zek::install_crash_filter(reporter, log_path, version, callback, argument);
    }

    bool read_ini(const char* ini_path, const char* section, const char* key, char* out, int size) override {
        // Here null is refused instead of replaced by an empty string, and out stays untouched in
        // that case.
        if (!ini_path || !section || !key || !out) return false;
        return zek::read_ini(ini_path, section, key, out, size, zek::build::library);
    }

    void get_memory_info(int* in_use, int* held, int* loaded) override {
        // The manager fills unsigned locals by reference, two of them 64-bit, so the caller's ints
        // can be clamped and each skipped when its pointer is null.
        uint64_t u = 0, h = 0;
        uint32_t l = 0;
        manager().get_memory_info(u, h, l);
        if (in_use) *in_use = clamp_int(u);
        if (held) *held = clamp_int(h);
        if (loaded) *loaded = clamp_int(l);
    }
};

}  // namespace

}  // namespace library_build
}  // namespace zek_dll

// C linkage keeps the exported name unmangled for lookup by name, and default visibility exports
// it even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) zek_dll::zek_utility* get_stowlib() {
    // Built on the first call, and every call returns this same object. It has static storage, so
    // a caller must never delete it.
    static zek_dll::zek_utility_default object;
    return &object;
}

namespace {
// The library carries its own crash guard; when it is unloaded (the launcher
// does), its signal handlers and its thread key must not outlive its code.
[[gnu::destructor]] void stowlib_unloaded() { platform::crash::uninstall(); }
}  // namespace
