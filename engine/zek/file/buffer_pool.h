#pragma once
// The memory every member buffer of a library-build pack comes from. Counts
// the bytes lent out and the bytes held from the heap, and keeps freed
// blocks for reuse while the held bytes stay below the limit (the pack's
// cache size).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace zek {

class buffer_pool {
public:
    buffer_pool() = default;
    ~buffer_pool();
    buffer_pool(const buffer_pool&) = delete;
    buffer_pool& operator=(const buffer_pool&) = delete;

    // nullptr when the heap refuses.
    unsigned char* alloc(size_t size);
    void free(unsigned char* p, size_t size);
    void set_limit(uint64_t bytes) { limit_ = bytes; }

    uint64_t user_space() const { return user_space_; }
    uint64_t sys_space() const { return sys_space_; }
    uint64_t user_num() const { return user_num_; }
    uint64_t sys_num() const { return sys_num_; }
    // "sys_num N sys_space N user_num N user_space N\n"
    void report(std::string& out) const;

private:
    std::multimap<size_t, unsigned char*> spare_;
    uint64_t limit_ = 0;
    uint64_t user_space_ = 0, sys_space_ = 0, user_num_ = 0, sys_num_ = 0;
};

}  // namespace zek
