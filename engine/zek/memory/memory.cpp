/*
 * Implements the pools, which lend memory and reuse what comes back. Free memory carries its own
 * bookkeeping: a free fixed-size node, or a small kept block, stores the link to the next one in
 * its first bytes. memory_dynamic puts a header before the caller's bytes and forwards to one of
 * its pools; free reads that header to find the same pool again. The counters behind report and
 * report_leak change with alloc and free. No pool here takes a lock, so callers must keep threads
 * apart.
 */
#include "engine/zek/memory/memory.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zek {

// Nodes start at the beginning of a malloc block, so their alignment rests on malloc's.
static_assert(alignof(std::max_align_t) >= memory_alignment, "malloc must hand out 16-byte aligned blocks");

void memory::report(stream& out) const {
    out << "sys_num " << sys_num() << " sys_space " << sys_space() << " user_num " << user_num() << " user_space "
        << user_space() << endl;
}

int memory::report_leak(stream& out) const {
    if (user_num() == 0) return 0;
    out << "zek::memory::report_leak" << " " << name() << " detect memory leak " << endl;
    return 1;
}

// ---- memory_fix ----

std::size_t memory_fix::node_size_for(std::size_t size) {
    // A free node must hold a pointer, and a multiple of 16 keeps the node after it aligned: 20
    // gives (20 + 15) / 16 * 16 = 32, and 0 gives 16.
    std::size_t n = size < sizeof(void*) ? sizeof(void*) : size;
    return (n + memory_alignment - 1) / memory_alignment * memory_alignment;
}

memory_fix::memory_fix(std::size_t size) : size_(size), node_size_(node_size_for(size)) {
    if (size == 0) ZEK_CHECK_LINE("memory\\memory", 84, "zek::memory_fix::memory_fix", "size > 0");
    std::snprintf(name_, sizeof name_, "memory_fix_%zu", size);
}

memory_fix::~memory_fix() {
    // Walks from the newest block to the oldest. A trailer can be found only from its block's
    // size, which is why each one records the size of the block before it; it is copied out before
    // the block is freed. Nodes still lent out die with their blocks.
    void* block = newest_block_;
    std::size_t bytes = newest_block_size_;
    while (block) {
        trailer t;
        std::memcpy(&t, static_cast<char*>(block) + bytes - sizeof(trailer), sizeof t);
        std::free(block);
        block = t.previous;
        bytes = t.previous_size;
    }
}

void* memory_fix::alloc(std::size_t size) {
    if (size == 0) ZEK_CHECK_LINE("memory\\memory", 101, "zek::memory_fix::alloc", "size > 0");
    // Compares with the rounded size, so a pool made for 20 bytes serves requests up to 32.
    if (size > node_size_) {
        ZEK_CHECK_LINE("memory\\memory", 102, "zek::memory_fix::alloc", "size <= m_size") << size;
        return nullptr;
    }
    if (!free_list_) {
        const std::size_t nodes = next_nodes_;
        // Keeps the size computed next from wrapping. The first block of 64-byte nodes takes 32 *
        // 64 + 16 = 2064 bytes.
        if (nodes > (SIZE_MAX - sizeof(trailer)) / node_size_) return nullptr;
        const std::size_t bytes = nodes * node_size_ + sizeof(trailer);
        char* block = static_cast<char*>(std::malloc(bytes));
        if (!block) return nullptr;
        ++block_count_;
        block_bytes_ += static_cast<std::int64_t>(bytes);
        // Link the nodes in address order; the last points to the old list.
        for (std::size_t i = 0; i + 1 < nodes; ++i) {
            void* next = block + (i + 1) * node_size_;
            std::memcpy(block + i * node_size_, &next, sizeof next);
        }
        std::memcpy(block + (nodes - 1) * node_size_, &free_list_, sizeof free_list_);
        const trailer t{newest_block_, newest_block_size_};
        std::memcpy(block + nodes * node_size_, &t, sizeof t);
        newest_block_ = block;
        newest_block_size_ = bytes;
        free_list_ = block;
        // Reached only after malloc succeeded, so a refused block is tried again at the same node
        // count.
        if (next_nodes_ <= SIZE_MAX / 2) next_nodes_ *= 2;
    }
    void* node = free_list_;
    std::memcpy(&free_list_, node, sizeof free_list_);
    ++lent_;
    return node;
}

// The node goes to the head of the list and is the next one lent. Its first bytes are overwritten
// by the link, and p must come from this pool.
void memory_fix::free(void* p, std::size_t) {
    if (!p) return;
    --lent_;
    std::memcpy(p, &free_list_, sizeof free_list_);
    free_list_ = p;
}

// ---- memory_large ----

memory_large::~memory_large() { release_kept(); }

// Frees the kept blocks but not the lent ones, and leaves sizes_ and the held totals as they are;
// the destructor is its caller.
void memory_large::release_kept() {
    for (auto& [size, block] : tree_) std::free(block);
    tree_.clear();
    if (bins_) {
        for (void*& head : bins_->head) {
            while (head) {
                void* next;
                std::memcpy(&next, head, sizeof next);
                std::free(head);
                head = next;
            }
        }
        bins_.reset();
    }
    kept_count_ = 0;
}

// Files a free block under its recorded size. Size 100 goes to list 100, sets bit 36 of bits[1]
// and bit 1 of summary.
void memory_large::keep(void* p, std::size_t size) {
    ++kept_count_;
    if (size >= bin_limit) {
        tree_.emplace(size, p);
        return;
    }
    if (!bins_) bins_ = std::make_unique<bins>();
    bins& b = *bins_;
    std::memcpy(p, &b.head[size], sizeof(void*));
    b.head[size] = p;
    b.bits[size / 64] |= std::uint64_t(1) << (size % 64);
    b.summary |= std::uint64_t(1) << (size / 64);
}

// Unlinks the smallest kept block of at least size bytes, or returns null. If only a 300-byte
// block is kept, a request for 100 finds nothing in word 1, then summary leads to word 4, where
// bit 44 gives 4 * 64 + 44 = 300.
void* memory_large::take(std::size_t size) {
    if (size < bin_limit && bins_) {
        bins& b = *bins_;
        std::size_t w = size / 64;
        std::uint64_t m = b.bits[w] & (~std::uint64_t(0) << (size % 64));
        if (!m) {
            // Shifting a 64-bit value by 64 is undefined, so the last word is handled apart.
            const std::uint64_t later = w + 1 < 64 ? b.summary & (~std::uint64_t(0) << (w + 1)) : 0;
            if (later) {
                w = std::size_t(__builtin_ctzll(later));
                m = b.bits[w];
            }
        }
        if (m) {
            const std::size_t s = w * 64 + std::size_t(__builtin_ctzll(m));
            void* p = b.head[s];
            void* next;
            std::memcpy(&next, p, sizeof next);
            b.head[s] = next;
            // An emptied list must clear its bit, and an emptied word its summary bit, or a later
            // search would follow a null head.
            if (!next) {
                b.bits[w] &= ~(std::uint64_t(1) << (s % 64));
                if (!b.bits[w]) b.summary &= ~(std::uint64_t(1) << w);
            }
            --kept_count_;
            return p;
        }
    }
    // Larger requests come here, and so do small ones that no list can serve.
    auto it = tree_.lower_bound(size);
    if (it == tree_.end()) return nullptr;
    void* p = it->second;
    tree_.erase(it);
    --kept_count_;
    return p;
}

void* memory_large::alloc(std::size_t size) {
    if (size == 0) ZEK_CHECK_LINE("memory\\memory", 30, "zek::memory_large::alloc", "size > 0");
    void* block = take(size);
    if (!block) {
        // Room for the link the block holds while it is kept.
        block = std::malloc(std::max(size, sizeof(void*)));
        if (!block) return nullptr;
        ++held_num_;
        held_bytes_ += static_cast<std::int64_t>(size);
        // The entry keeps the size the block was made with, even when it later serves a smaller
        // request.
        sizes_[block] = size;
    }
    ++lent_num_;
    lent_bytes_ += static_cast<std::int64_t>(size);
    return block;
}

// size must be the one given to alloc, since lent_bytes_ grew by that and not by the block's
// recorded size.
void memory_large::free(void* p, std::size_t size) {
    if (!p) return;
    auto it = sizes_.find(p);
    if (it == sizes_.end()) {
        ZEK_CHECK_LINE("memory\\memory", 54, "zek::memory_large::free", "m_sizes.find(p) != m_sizes.end()");
        return;
    }
    --lent_num_;
    lent_bytes_ -= static_cast<std::int64_t>(size);
    const std::size_t recorded = it->second;
    if (recorded < size) ZEK_CHECK_LINE("memory\\memory", 55, "zek::memory_large::free", "sz >= size");
    // held_bytes_ still includes this block, so a limit of 0 sends it straight back to the heap.
    // With a limit of 1000, it is kept at 900 bytes held and released at 1000.
    if (held_bytes_ < static_cast<std::int64_t>(limit_)) {
        keep(p, recorded);
    } else {
        --held_num_;
        held_bytes_ -= static_cast<std::int64_t>(recorded);
        sizes_.erase(it);
        std::free(p);
    }
}

// ---- memory_dynamic ----

memory_dynamic::memory_dynamic(std::size_t limit) : large_(limit) {}

const memory& memory_dynamic::pool(int index) const {
    return *pools_[index >= 0 && index < pool_count ? index : 0];
}

// A request for 48 bytes totals 64 and fits the 64-byte pool; one for 49 totals 65 and goes to the
// 128-byte pool. The 16-byte header keeps the caller's address aligned.
void* memory_dynamic::alloc(std::size_t size) {
    if (size > SIZE_MAX - header_size) return nullptr;
    const std::size_t total = size + header_size;
    char* block = static_cast<char*>(pool_for_total(total).alloc(total));
    if (!block) return nullptr;
    std::memcpy(block, &total, sizeof total);
    return block + header_size;
}

void memory_dynamic::free(void* p, std::size_t) {
    if (!p) return;
    char* block = static_cast<char*>(p) - header_size;
    std::size_t total;
    std::memcpy(&total, block, sizeof total);
    // The stored total leads to the pool that alloc chose, so the header must be intact when p
    // comes back.
    pool_for_total(total).free(block, total);
}

std::int64_t memory_dynamic::sys_num() const {
    std::int64_t n = 0;
    for (int i = 0; i < pool_count; ++i) n += pool(i).sys_num();
    return n;
}
std::int64_t memory_dynamic::sys_space() const {
    std::int64_t n = 0;
    for (int i = 0; i < pool_count; ++i) n += pool(i).sys_space();
    return n;
}
std::int64_t memory_dynamic::user_num() const {
    std::int64_t n = 0;
    for (int i = 0; i < pool_count; ++i) n += pool(i).user_num();
    return n;
}
// Fixed pools count their full size per node: a 40-byte request adds 64 here, while one of 2000
// goes to the large pool and adds 2016.
std::int64_t memory_dynamic::user_space() const {
    std::int64_t n = 0;
    for (int i = 0; i < pool_count; ++i) n += pool(i).user_space();
    return n;
}

int memory_dynamic::report_leak(stream& out) const {
    int sum = 0;
    // Each pool adds 0 or 1, so sum counts leaking pools, not lost allocations.
    for (int i = 0; i < pool_count; ++i) sum += pool(i).report_leak(out);
    if (sum > 0) {
        out << "zek::memory_dynamic::report_leak" << " sum = " << sum << endl;
        file_lines_.report_fileline(out);
    }
    return sum;
}

void memory_dynamic::set_limit(std::size_t bytes) {
    large_.set_limit(bytes);
    // memory_fix inherits the empty set_limit, so the limit takes effect in large_ alone.
    fix64_.set_limit(bytes);
    fix128_.set_limit(bytes);
    fix256_.set_limit(bytes);
    fix512_.set_limit(bytes);
    fix1024_.set_limit(bytes);
}

// ---- factory ----

memory* create_memory(int kind, std::size_t argument) {
    switch (kind) {
        case 0: return new (std::nothrow) memory_fix(argument);
        case 1: return new (std::nothrow) memory_large(argument);
        case 2: return new (std::nothrow) memory_dynamic(argument);
        default: return nullptr;
    }
}

void destroy_memory(memory* pool) { delete pool; }

}  // namespace zek
