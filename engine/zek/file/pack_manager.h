#pragma once
// The process-wide registry of open packs under one root. The library build
// has two registries (A for every library operation, B bound to the thread
// of its first use); the game build has one, whose packs are shared, plus
// private packs made for a single open_file call (safe from a loader
// thread: they touch only the counters below, which are atomic).
#include "engine/zek/build.h"
#include "engine/zek/file/pack.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zek {

// Counters of the game build's statistics line, shared by every pack of a
// manager (and reached from any thread).
struct pack_counters {
    std::atomic<int64_t> packs{0};           // live pack objects
    std::atomic<int64_t> private_open{0};    // private packs whose data file is open
    std::atomic<int64_t> private_limit{20};  // next warning level for private_open
    std::atomic<int64_t> pack_files{0};      // live member files
    std::atomic<int64_t> raw_files{0};       // live loose files
    std::atomic<int64_t> raw_open{0};        // loose files with an open stream
    std::atomic<int64_t> raw_limit{20};      // next warning level for raw_open
    std::atomic<int64_t> buffer_bytes{0};    // bytes of all loaded file buffers
};

class pack_manager {
public:
    using clock_fn = int64_t (*)();  // seconds since 1970

    explicit pack_manager(build kind = build::library);
    ~pack_manager();
    pack_manager(const pack_manager&) = delete;
    pack_manager& operator=(const pack_manager&) = delete;

    build kind() const { return kind_; }
    const manager_rules& rules() const { return rules_; }
    void set_root(std::string_view root) { root_.assign(root); }
    const std::string& root() const { return root_; }
    // The clock behind last-use stamps and idle release (tests inject one).
    void set_clock(clock_fn fn) { clock_ = fn; }
    int64_t now() const;
    // Game build: with downloads on, a missing loose file is fetched rather
    // than reported.
    void set_download_enabled(bool on) { download_enabled_ = on; }
    bool download_enabled() const { return download_enabled_; }
    pack_counters& counters() { return counters_; }

    // Binds registry B to the calling thread on first use; then tells whether
    // the caller is that thread (writing an assertion line when not).
    bool check_thread();

    // selector: false = registry A, true = registry B (library build).
    pack* find(const std::string& name, bool b = false);
    pack* load(const std::string& name, std::string_view key, int lookup_mode, int load_mode, bool b = false);
    pack* get_or_load(const std::string& name, std::string_view key, int lookup_mode, int load_mode, bool b = false);
    pack* register_unopened(const std::string& name, std::string_view key, int lookup_mode, int load_mode,
                            bool b = false);
    uint32_t release_idle(int seconds, bool b = false);
    void trace(stream& out, int flags, bool b = false);
    void get_memory_info(uint64_t& in_use, uint64_t& held, uint32_t& loaded, bool b = false);
    void reset(bool b = false);
    size_t pack_count(bool b = false) const;

    // The operations the utility object forwards here (registry A, empty key).
    // Library: load pack, true only when this call opened it.
    bool load_pack(const std::string& name);
    void set_pack_cache(const std::string& name, uint32_t bytes);
    // Library: '/' in the name becomes '\'; shared is not looked at.
    // Game: shared packs come from the registry; a private pack serves this
    // one file. The file comes back loaded (unless its load mode is 1),
    // stamped and rewound, without a reference taken for the caller.
    file* open_file(const std::string& pack_name, std::string_view name, bool report_missing, bool shared = true);
    bool file_exists(const std::string& pack_name, std::string_view name);
    // "pack/name" or "pack\name".
    void reset_file_state(std::string_view text);
    bool get_file_crc(const std::string& pack_name, std::string_view name, uint32_t& crc);
    // Statistics text into buf (cut to size - 1 and terminated). Library: 0,
    // or 80 when cut. Game: the length of the whole text.
    int trace_text(char* buf, int size, int flags);
    // Closes everything: registry B, then A.
    void close();

    // A private pack gives up its slot in the counters when it dies.
    void private_pack_done(pack* p);

private:
    using registry = std::unordered_map<std::string, std::unique_ptr<pack>>;
    registry& reg(bool b) { return b ? reg_b_ : reg_a_; }
    const registry& reg(bool b) const { return b ? reg_b_ : reg_a_; }
    file* open_private(const std::string& pack_name, std::string_view name, bool report_missing);

    build kind_;
    const manager_rules& rules_;
    std::string root_;
    uint64_t m_thread = 0;  // thread bound to registry B
    registry reg_a_;
    registry reg_b_;
    clock_fn clock_ = nullptr;
    bool download_enabled_ = false;
    pack_counters counters_;
};

// The library build's single manager.
pack_manager* get_packmanager();
// The game build's single manager.
pack_manager* get_game_packmanager();

}  // namespace zek
