/*
 * Lends heap blocks by size and takes them back, either parking them by exact size or releasing
 * them. The user counters follow what is lent out, the sys counters what is held from the heap,
 * lent or parked.
 */
#include "engine/zek/file/buffer_pool.h"

#include <new>

namespace zek {

buffer_pool::~buffer_pool() {
    for (auto& [size, p] : spare_) ::operator delete(p);
}

unsigned char* buffer_pool::alloc(size_t size) {
    // Blocks are reused for requests of exactly their size, so that every
    // free() names the size the block was made with.
    auto it = spare_.find(size);
    if (it != spare_.end()) {
        unsigned char* p = it->second;
        spare_.erase(it);
        ++user_num_;
        user_space_ += size;
        return p;
    }
    auto* p = static_cast<unsigned char*>(::operator new(size ? size : 1, std::nothrow));
    if (!p) return nullptr;
    ++user_num_;
    user_space_ += size;
    ++sys_num_;
    sys_space_ += size;
    return p;
}

void buffer_pool::free(unsigned char* p, size_t size) {
    if (!p) return;
    --user_num_;
    user_space_ -= size;
    // The held total still includes the block coming back. With a limit of 100, a total of 80
    // parks it and 120 releases it; the initial limit of 0 parks nothing.
    if (sys_space_ < limit_) {
        spare_.emplace(size, p);
        return;
    }
    --sys_num_;
    sys_space_ -= size;
    ::operator delete(p);
}

void buffer_pool::report(std::string& out) const {
    out += "sys_num " + std::to_string(sys_num_) + " sys_space " + std::to_string(sys_space_) + " user_num " +
           std::to_string(user_num_) + " user_space " + std::to_string(user_space_) + "\n";
}

}  // namespace zek
