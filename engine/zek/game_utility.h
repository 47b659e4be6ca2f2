#pragma once
// The game program's utility object: the 12-operation build of
// zek_dll::zek_utility over the reading side of the pack library (game
// build of the pack manager, the ini reader and the crash guard). The game
// program and the renderer library call it through this interface; the
// order of the operations is part of that contract.
//
// The launcher's 26-operation build with the same class name lives in
// engine/zek/stowlib/zek_utility.h; the two sit in different inline
// namespaces so a program may link both builds without a clash.
#include "engine/zek/crash.h"

#include <cstdint>

namespace zek {
class file;
}

namespace zek_dll {
inline namespace game_build {

class zek_utility {
public:
    // Root of every pack path; the second path is kept and never read.
    virtual void set_path(const char* root, const char* second_path) = 0;
    virtual void close() = 0;
    // Handed out without a reference for the caller: retain once, release once.
    virtual zek::file* open_file(const char* pack_name, const char* file_name, bool report_missing, bool shared) = 0;
    virtual bool file_exists(const char* pack_name, const char* file_name) = 0;
    // "pack/name" or "pack\name": the name is looked for on disk again.
    virtual void reset_file_state(const char* text) = 0;
    virtual void get_memory_info(int* in_use, int* held, int* loaded) = 0;
    virtual void set_pack_cache(const char* pack_name, int bytes) = 0;
    virtual int release_idle(int seconds) = 0;
    // Statistics text cut to size - 1 and terminated; the whole text's length.
    virtual int trace(char* buffer, int size, int flags) = 0;
    virtual bool get_file_crc(const char* pack_name, const char* member_name, uint32_t* crc) = 0;
    // The value padded with NUL bytes to size; out untouched on failure.
    virtual bool read_ini(const char* ini_path, const char* section, const char* key, char* out, int size) = 0;
    virtual zek::crash_filter_fn set_crash_report(const char* reporter, const char* log_path, const char* version,
                                                  zek::crash_callback callback, std::intptr_t argument) = 0;

protected:
    ~zek_utility() = default;
};

class zek_utility_default final : public zek_utility {
public:
    void set_path(const char* root, const char* second_path) override;
    void close() override;
    zek::file* open_file(const char* pack_name, const char* file_name, bool report_missing, bool shared) override;
    bool file_exists(const char* pack_name, const char* file_name) override;
    void reset_file_state(const char* text) override;
    void get_memory_info(int* in_use, int* held, int* loaded) override;
    void set_pack_cache(const char* pack_name, int bytes) override;
    int release_idle(int seconds) override;
    int trace(char* buffer, int size, int flags) override;
    bool get_file_crc(const char* pack_name, const char* member_name, uint32_t* crc) override;
    bool read_ini(const char* ini_path, const char* section, const char* key, char* out, int size) override;
    zek::crash_filter_fn set_crash_report(const char* reporter, const char* log_path, const char* version,
                                          zek::crash_callback callback, std::intptr_t argument) override;

    // The second path of the last set_path.
    static const char* second_path();
};

// The game program's one instance, made on the first call.
zek_utility_default* get_game_utility();

// Longest pack name the game build takes from a combined "pack/name" text.
constexpr int max_pack_name = 255;

}  // namespace game_build
}  // namespace zek_dll
