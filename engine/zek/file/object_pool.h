#pragma once
// Storage for the file objects of one pack: fixed-size slots carved from
// blocks, the first holding 32 objects and every further block twice as many
// as the one before. Counts the blocks it took ("alloctime") and their bytes
// ("allocsize"). Destroying the pool destroys every object still in it.
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace zek {

template <class T>
class object_pool {
public:
    object_pool() = default;
    object_pool(const object_pool&) = delete;
    object_pool& operator=(const object_pool&) = delete;
    ~object_pool() {
        for (block& b : blocks_) {
            for (size_t i = 0; i < b.count; ++i)
                if (b.slots[i].live) reinterpret_cast<T*>(b.slots[i].storage)->~T();
            ::operator delete(b.slots);
        }
    }

    template <class... A>
    T* make(A&&... args) {
        if (!free_) grow();
        if (!free_) return nullptr;
        slot* s = free_;
        free_ = s->next;
        T* obj = new (s->storage) T(std::forward<A>(args)...);
        s->live = true;
        ++live_;
        return obj;
    }

    // Destroys obj and takes its slot back; false when obj is not ours.
    bool recycle(T* obj) {
        slot* s = find(obj);
        if (!s || !s->live) return false;
        obj->~T();
        s->live = false;
        s->next = free_;
        free_ = s;
        --live_;
        return true;
    }

    uint32_t alloctime() const { return static_cast<uint32_t>(blocks_.size()); }
    uint64_t allocsize() const { return bytes_; }
    size_t live() const { return live_; }

private:
    struct slot {
        alignas(T) unsigned char storage[sizeof(T)];
        slot* next;
        bool live;
    };
    struct block {
        slot* slots;
        size_t count;
    };

    void grow() {
        size_t n = next_count_;
        void* mem = ::operator new(n * sizeof(slot), std::nothrow);
        if (!mem) return;
        slot* slots = static_cast<slot*>(mem);
        for (size_t i = 0; i < n; ++i) {
            slots[i].live = false;
            slots[i].next = i + 1 < n ? &slots[i + 1] : free_;
        }
        free_ = slots;
        blocks_.push_back(block{slots, n});
        bytes_ += n * sizeof(slot);
        next_count_ *= 2;
    }

    slot* find(T* obj) {
        auto* p = reinterpret_cast<unsigned char*>(obj);
        for (block& b : blocks_) {
            auto* lo = reinterpret_cast<unsigned char*>(b.slots);
            auto* hi = lo + b.count * sizeof(slot);
            if (p >= lo && p < hi) {
                size_t i = static_cast<size_t>(p - lo) / sizeof(slot);
                if (reinterpret_cast<unsigned char*>(b.slots[i].storage) == p) return &b.slots[i];
                return nullptr;
            }
        }
        return nullptr;
    }

    std::vector<block> blocks_;
    slot* free_ = nullptr;
    size_t next_count_ = 32;
    uint64_t bytes_ = 0;
    size_t live_ = 0;
};

}  // namespace zek
