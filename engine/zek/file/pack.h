#pragma once
// One opened pack archive: the loaded index, the shared data stream, the
// pack key, and a name map that remembers every name ever asked for with the
// file made for it (or the fact that it is missing).
//
// Lookup modes: 0 member else loose file, 1 loose file first, 2 member only,
// 3 loose file only. Load modes: 1 files handed out unloaded, 3 whole data
// file read at open, 0 and 2 each file read whole when opened (only 0 allows
// idle release).
#include "engine/zek/build.h"
#include "engine/zek/file/file.h"
#include "engine/zek/file/input_stream.h"
#include "engine/zek/file/object_pool.h"
#include "engine/zek/file/pack_format.h"
#include "engine/zek/memory/memory.h"
#include "engine/zek/stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zek {

class pack_manager;

struct st_pack_item {
    const st_pack_entry* m_header = nullptr;  // null: not in the index
    zek::file* file = nullptr;
    int32_t index = -1;
    bool tried = false;  // with a null file: known to be missing
    entry_fault fault = entry_fault::none;
};

// What a file asks of the pack that made it.
class pack_for_file {
public:
    virtual uint32_t get_encrypt_type() const = 0;
    virtual uint32_t get_compress_type() const = 0;
    virtual void add_io_read(uint32_t bytes) = 0;
    virtual void add_buf_read(uint32_t bytes) = 0;
    virtual bool release_file(file* f) = 0;

protected:
    ~pack_for_file() = default;
};

class pack final : public pack_for_file {
public:
    // shared: a pack of the manager's registry. A private pack (game build)
    // serves one file and destroys itself when that file is released.
    pack(pack_manager& manager, int lookup_mode, int load_mode, bool shared = true);
    ~pack();
    pack(const pack&) = delete;
    pack& operator=(const pack&) = delete;

    bool open_pack(std::string_view name, std::string_view key);
    void set_name(std::string_view name, std::string_view key);
    bool read_header(std::string_view name);

    // cached: set when the name already had its file.
    file* find_file(std::string_view name, bool report_missing, bool* cached = nullptr);
    file* open_file(std::string_view name, bool report_missing);
    bool release_file(file* f) override;
    uint32_t release_idle(int64_t cutoff);
    void set_cache(uint32_t bytes);
    bool read_all();
    bool check_crc();
    // Bytes lent out by the buffer pool, bytes it holds, items with a file.
    void get_memory_info(uint64_t& in_use, uint64_t& held, uint32_t& loaded) const;
    void reset();
    void trace_pack(stream& out, int flags) const;
    // Game build: forget that a name is missing so the next request looks again.
    void reset_file_state(std::string_view name);
    // The item of a name without inserting one (nullptr if never seen).
    const st_pack_item* find_item(std::string_view name);

    uint32_t get_encrypt_type() const override { return header_.encrypt_method; }
    uint32_t get_compress_type() const override { return header_.compress_type; }
    void add_io_read(uint32_t bytes) override {
        ++io_reads_;
        io_bytes_ += bytes;
    }
    void add_buf_read(uint32_t bytes) override {
        ++buf_reads_;
        buf_bytes_ += bytes;
    }

    build kind() const { return kind_; }
    const pack_rules& rules() const { return rules_; }
    pack_manager& manager() const { return manager_; }
    const std::string& name() const { return name_; }
    const std::string& key() const { return key_; }
    bool shared() const { return shared_; }
    int lookup_mode() const { return lookup_mode_; }
    int load_mode() const { return load_mode_; }
    void set_load_mode(int mode) { load_mode_ = mode; }
    uint32_t entry_count() const { return entry_count_; }
    uint32_t cache_size() const { return cache_size_; }
    uint32_t released_count() const { return released_; }
    bool data_open() const { return stream_.is_open(); }
    uint64_t data_size() const { return stream_.size(); }
    uint32_t loaded_files() const;
    uint32_t live_pack_files() const { return live_pack_files_; }
    uint32_t live_raw_files() const { return live_raw_files_; }
    void count_locate(bool located) {
        ++locate_;
        if (located) ++located_;
    }

    unsigned char* alloc_buffer(size_t size);
    void free_buffer(unsigned char* p, size_t size);

private:
    struct name_hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept;
    };
    using name_map = std::unordered_map<std::string, st_pack_item, name_hash, std::equal_to<>>;

    st_pack_item& item_for(std::string_view normalized);
    file* make_member(st_pack_item& item, std::string_view request);
    file* make_loose(std::string_view request, bool report_missing);
    void recycle(file* f);
    void new_pools();

    pack_manager& manager_;
    build kind_;
    const pack_rules& rules_;
    int lookup_mode_;
    int load_mode_;
    uint32_t released_ = 0;
    std::string name_;
    uint32_t io_reads_ = 0, io_bytes_ = 0, buf_reads_ = 0, buf_bytes_ = 0;
    input_stream stream_;
    std::vector<st_pack_entry> entries_;
    st_pack_header header_;
    bool header_loaded_ = false;
    std::string key_;
    uint32_t index_size_ = 0;
    uint32_t entry_count_ = 0;
    struct pool_deleter {
        void operator()(memory* m) const { destroy_memory(m); }
    };
    std::unique_ptr<memory, pool_deleter> buffers_;  // library build only
    name_map items_;
    std::unique_ptr<object_pool<file_pack>> pack_pool_;
    std::unique_ptr<object_pool<file_raw>> raw_pool_;
    uint32_t cache_size_ = 0;
    bool shared_;
    uint32_t locate_ = 0, located_ = 0;
    uint32_t live_pack_files_ = 0, live_raw_files_ = 0;
    std::string scratch_;  // lower-cased request, reused by every lookup
};

}  // namespace zek
