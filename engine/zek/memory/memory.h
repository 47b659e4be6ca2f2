#pragma once
// Memory pools of the pack library.
//
// zek::memory is the pool interface; memory_fix hands out nodes of one size
// carved from growing blocks, memory_large hands out heap blocks of any size
// and keeps freed ones for reuse up to a byte limit, memory_dynamic picks one
// of five fixed pools (64..1024 bytes) or a large pool by request size.
//
// Every block handed out is aligned to 16 bytes, as malloc's are; block
// trailers and headers hold pointers and sizes at their native width.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/zek/log.h"
#include "engine/zek/stream.h"

namespace zek {

constexpr std::size_t memory_alignment = 16;

class memory {
public:
    virtual ~memory() = default;
    // Null when the heap refuses memory.
    virtual void* alloc(std::size_t size) = 0;
    // Callers pass the size they asked alloc for.
    virtual void free(void* p, std::size_t size) = 0;
    virtual std::int64_t sys_num() const = 0;     // blocks held from the heap
    virtual std::int64_t sys_space() const = 0;   // bytes held from the heap
    virtual std::int64_t user_num() const = 0;    // allocations lent out
    virtual std::int64_t user_space() const = 0;  // bytes lent out
    // "sys_num N sys_space N user_num N user_space N" and an end of line.
    virtual void report(stream& out) const;
    // Writes the leak line(s); returns the number of leaking pools.
    virtual int report_leak(stream& out) const;
    virtual const char* name() const = 0;
    virtual void set_limit(std::size_t bytes) {}
};

// Nodes of one size from blocks of 32, 64, 128, ... nodes. A request larger
// than the pool's size is refused (null).
class memory_fix final : public memory {
public:
    // Each block ends with this trailer: the block made before it and its size.
    struct trailer {
        void* previous;
        std::size_t previous_size;
    };
    static_assert(sizeof(trailer) == 2 * sizeof(void*));
    static_assert(sizeof(trailer) % memory_alignment == 0);
    static constexpr int first_block_nodes = 32;

    explicit memory_fix(std::size_t size);
    ~memory_fix() override;
    memory_fix(const memory_fix&) = delete;
    memory_fix& operator=(const memory_fix&) = delete;

    void* alloc(std::size_t size) override;
    void free(void* p, std::size_t size) override;
    std::int64_t sys_num() const override { return block_count_; }
    std::int64_t sys_space() const override { return block_bytes_; }
    std::int64_t user_num() const override { return lent_; }
    std::int64_t user_space() const override { return lent_ * static_cast<std::int64_t>(size_); }
    const char* name() const override { return name_; }

    std::size_t size() const { return size_; }
    // The requested size rounded up to the alignment (and to hold a pointer).
    std::size_t node_size() const { return node_size_; }
    static std::size_t node_size_for(std::size_t size);

private:
    void* free_list_ = nullptr;
    std::int64_t block_count_ = 0;
    std::int64_t block_bytes_ = 0;
    void* newest_block_ = nullptr;
    std::size_t newest_block_size_ = 0;
    std::size_t size_;
    std::size_t node_size_;
    std::size_t next_nodes_ = first_block_nodes;
    std::int64_t lent_ = 0;
    char name_[32];
};

// Heap blocks of any size; freed blocks are kept for best-fit reuse while
// the pool holds fewer bytes than its limit.
class memory_large final : public memory {
public:
    explicit memory_large(std::size_t limit = 0) : limit_(limit) {}
    ~memory_large() override;
    memory_large(const memory_large&) = delete;
    memory_large& operator=(const memory_large&) = delete;

    void* alloc(std::size_t size) override;
    void free(void* p, std::size_t size) override;
    std::int64_t sys_num() const override { return held_num_; }
    std::int64_t sys_space() const override { return held_bytes_; }
    std::int64_t user_num() const override { return lent_num_; }
    std::int64_t user_space() const override { return lent_bytes_; }
    const char* name() const override { return "memory_large"; }
    void set_limit(std::size_t bytes) override { limit_ = bytes; }
    std::size_t limit() const { return limit_; }
    std::size_t free_blocks() const { return kept_count_; }

private:
    // Kept blocks below bin_limit hold their own link, so keeping one
    // allocates nothing: one list per exact size, with a bitmap of the lists
    // that hold a block (best fit is two bit scans away). Larger blocks (few,
    // and costly to get from the heap anyway) go to a map by size. Both take
    // the smallest block that holds.
    static constexpr std::size_t bin_limit = 4096;
    struct bins {
        void* head[bin_limit] = {};
        std::uint64_t bits[bin_limit / 64] = {};
        std::uint64_t summary = 0;  // bit w: bits[w] is not 0
    };
    void keep(void* p, std::size_t size);
    void* take(std::size_t size);
    void release_kept();

    std::unique_ptr<bins> bins_;  // made on the first keep
    std::multimap<std::size_t, void*> tree_;  // sizes from bin_limit on
    std::size_t kept_count_ = 0;
    std::unordered_map<void*, std::size_t> sizes_;
    std::size_t limit_;
    std::int64_t lent_num_ = 0;
    std::int64_t lent_bytes_ = 0;
    std::int64_t held_num_ = 0;
    std::int64_t held_bytes_ = 0;
};

// A large pool and fixed pools of 64, 128, 256, 512 and 1024 bytes. Each
// block starts with a header holding its total size (request + header); the
// caller gets the address after it.
class memory_dynamic final : public memory {
public:
    static constexpr std::size_t header_size = memory_alignment;
    static constexpr int pool_count = 6;
    static constexpr std::size_t fixed_sizes[5] = {64, 128, 256, 512, 1024};

    explicit memory_dynamic(std::size_t limit = 0);
    ~memory_dynamic() override = default;
    memory_dynamic(const memory_dynamic&) = delete;
    memory_dynamic& operator=(const memory_dynamic&) = delete;

    void* alloc(std::size_t size) override;
    // The size is read from the block's header; the argument is not used.
    void free(void* p, std::size_t size = 0) override;
    std::int64_t sys_num() const override;
    std::int64_t sys_space() const override;
    std::int64_t user_num() const override;
    std::int64_t user_space() const override;
    int report_leak(stream& out) const override;
    const char* name() const override { return "memory_large"; }
    void set_limit(std::size_t bytes) override;

    // Pool 0 is the large pool, 1..5 the fixed pools from 64 to 1024 bytes.
    const memory& pool(int index) const;
    // The pool that serves a request of this size.
    static int pool_index_for(std::size_t size) {
        if (size > SIZE_MAX - header_size) return 0;
        const std::size_t total = size + header_size;
        for (int i = 0; i < 5; ++i)
            if (total <= fixed_sizes[i]) return i + 1;
        return 0;
    }
    file_line_imp& file_lines() { return file_lines_; }

private:
    memory& pool_for_total(std::size_t total) { return *pools_[pool_index_for(total - header_size)]; }

    memory_large large_;
    memory_fix fix64_{64}, fix128_{128}, fix256_{256}, fix512_{512}, fix1024_{1024};
    memory* const pools_[pool_count] = {&large_, &fix64_, &fix128_, &fix256_, &fix512_, &fix1024_};
    file_line_imp file_lines_;
};

// Kind 0: memory_fix with the argument as node size; 1: memory_large with the
// argument as limit; 2: memory_dynamic with the argument as its large pool's
// limit; any other kind: null.
memory* create_memory(int kind, std::size_t argument);
void destroy_memory(memory* pool);

}  // namespace zek
