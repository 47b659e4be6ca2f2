/*
 * Compresses and restores buffers by type id, using zlib, zlib with pooled stream memory, or
 * QuickLZ. The by_type functions go through one shared registry, made on first use, which picks
 * the compressor and forwards the call. For both directions *target_size goes in as the room at
 * target and comes out, on success, as the bytes written; 0 means success. Callers can size the
 * target with new_buffer_size_by_type before compressing, and max_plain_size_by_type limits the
 * plain size to expect from a compressed size.
 */
#include "engine/zek/compress.h"

#include <zlib.h>

#include <atomic>
#include <mutex>

#include "engine/zek/log.h"
#include "engine/zek/memory/memory.h"
#include "engine/zek/quicklz.h"

namespace zek {

namespace {
constexpr const char* kSource = "compress";
}  // namespace

// ---------------------------------------------------------------- zlib

uint32_t compress_type_zlib::get_new_buffer_size(uint32_t size) {
    // Summed in 64 bits so that a size near 4 GiB is clamped instead of wrapping to a small
    // number. For 1048576 bytes the result is 1048576 + 256 + 64 + 11 = 1048907.
    const uint64_t n = uint64_t(size) + (size >> 12) + (size >> 14) + 11;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

int compress_type_zlib::compress(const void* source, uint32_t size, void* target, uint32_t* target_size) {
    // zlib takes a uLongf, whose width depends on the platform, so the size goes through a local.
    // On failure *target_size keeps the capacity.
    uLongf out = *target_size;
    const int err = ::compress(static_cast<Bytef*>(target), &out, static_cast<const Bytef*>(source), size);
    if (err == Z_OK) *target_size = uint32_t(out);
    // A target that is too small is an expected outcome: Z_BUF_ERROR goes back to the caller
    // without a report.
    if (err != Z_OK && err != Z_BUF_ERROR)
        ZEK_CHECK_LINE(kSource, 39, "zek::compress_type_zlib::compress", "err == 0 || err == (-5)")
            << "zek::compress_type_zlib::compress" << " " << err;
    return err;
}

int compress_type_zlib::uncompress(const void* source, uint32_t size, void* target, uint32_t* target_size) {
    uLongf out = *target_size;
    const int err = ::uncompress(static_cast<Bytef*>(target), &out, static_cast<const Bytef*>(source), size);
    if (err == Z_OK) *target_size = uint32_t(out);
    // Here every error is reported, Z_BUF_ERROR included.
    if (err != Z_OK)
        ZEK_CHECK_LINE(kSource, 49, "zek::compress_type_zlib::uncompress", "err == 0")
            << "zek::compress_type_zlib::uncompress" << " " << err;
    return err;
}

// ---------------------------------------------------------------- zlib with a pool

// Stream memory of the pooled compressor: a dynamic pool that keeps the
// block size in each block's header, which is what zlib's free (which gives
// no size) needs. Pools take no locks of their own; this one is locked so
// that two threads decoding at once (the map loader beside the main thread)
// cannot tear its free lists.
struct compress_type_zlib_memorypool::pool {
    // Owned by this struct, which is why copying is deleted: two copies would destroy the same
    // memory.
    memory* mem = create_memory(2, 0);
    std::mutex lock;

    pool() = default;
    ~pool() { destroy_memory(mem); }
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    void* alloc(size_t size) {
        // zlib turns a null from its allocator into Z_MEM_ERROR, so a missing pool shows up as a
        // failed init.
        if (!mem) return nullptr;
        std::lock_guard<std::mutex> g(lock);
        return mem->alloc(size);
    }
    void release(void* p) {
        if (!p || !mem) return;
        std::lock_guard<std::mutex> g(lock);
        mem->free(p, 0);
    }
};

namespace {
voidpf pool_alloc(voidpf opaque, uInt items, uInt size) {
    // Widened before multiplying, so the product of two uInt values cannot wrap.
    const uint64_t n = uint64_t(items) * size;
    return static_cast<compress_type_zlib_memorypool::pool*>(opaque)->alloc(size_t(n));
}
void pool_free(voidpf opaque, voidpf address) {
    static_cast<compress_type_zlib_memorypool::pool*>(opaque)->release(address);
}
}  // namespace

compress_type_zlib_memorypool::compress_type_zlib_memorypool() : pool_(std::make_unique<pool>()) {}
// Defined here because unique_ptr needs the complete pool type to delete it, and the type is
// completed in this file.
compress_type_zlib_memorypool::~compress_type_zlib_memorypool() = default;

const memory* compress_type_zlib_memorypool::stream_memory() const { return pool_->mem; }

uint32_t compress_type_zlib_memorypool::get_new_buffer_size(uint32_t size) {
    return compress_type_zlib().get_new_buffer_size(size);
}

int compress_type_zlib_memorypool::compress(const void* source, uint32_t size, void* target, uint32_t* target_size) {
    static constexpr const char* kFunc = "zek::compress_type_zlib_memorypool::compress";
    // Zeroed first; the allocator hooks and opaque must be in place before the init call, which
    // already allocates through them.
    z_stream zs{};
    zs.zalloc = pool_alloc;
    zs.zfree = pool_free;
    zs.opaque = pool_.get();
    // Window bits of 15 select the zlib wrapper, so the plain zlib decoder can read this output as
    // well.
    int err = deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (err == Z_OK) {
        zs.next_in = static_cast<Bytef*>(const_cast<void*>(source));
        zs.avail_in = size;
        zs.next_out = static_cast<Bytef*>(target);
        zs.avail_out = *target_size;
        // Z_FINISH asks for the whole stream in one call, so anything but Z_STREAM_END means it
        // was not completed.
        err = deflate(&zs, Z_FINISH);
        if (err == Z_STREAM_END) {
            *target_size = uint32_t(zs.total_out);
            err = deflateEnd(&zs);
        } else {
            // deflateEnd still has to run to give the stream memory back to the pool; its result
            // is dropped to keep the first error. A leftover Z_OK means the output space ran out,
            // hence Z_BUF_ERROR.
            deflateEnd(&zs);
            if (err == Z_OK) err = Z_BUF_ERROR;
        }
    }
    if (err != Z_OK && err != Z_BUF_ERROR)
        ZEK_CHECK_LINE(kSource, 130, kFunc, "err == 0 || err == (-5)") << kFunc << " " << err;
    return err;
}

int compress_type_zlib_memorypool::uncompress(const void* source, uint32_t size, void* target,
                                              uint32_t* target_size) {
    static constexpr const char* kFunc = "zek::compress_type_zlib_memorypool::uncompress";
    // Kept because *target_size is overwritten below, even when decoding fails part way.
    const uint32_t capacity = *target_size;
    z_stream zs{};
    zs.zalloc = pool_alloc;
    zs.zfree = pool_free;
    zs.opaque = pool_.get();
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    zs.avail_in = size;
    int err = inflateInit(&zs);
    if (err == Z_OK) {
        zs.next_out = static_cast<Bytef*>(target);
        zs.avail_out = capacity;
        err = inflate(&zs, Z_FINISH);
        if (err == Z_STREAM_END) {
            err = inflateEnd(&zs);
        } else {
            inflateEnd(&zs);
            // With all input used up, Z_BUF_ERROR means the stream is cut short, so it becomes a
            // data error. With input left over it stays as it is and points to a full target.
            if (err == Z_NEED_DICT || (err == Z_BUF_ERROR && zs.avail_in == 0)) err = Z_DATA_ERROR;
        }
        *target_size = uint32_t(zs.total_out);
    }
    if (err != Z_OK) ZEK_CHECK_LINE(kSource, 174, kFunc, "err == 0") << kFunc << " " << err;
    // Callers are expected to pass the exact plain size. A stream that ends early is reported here
    // but still returns Z_OK, with the smaller count in *target_size.
    if (*target_size != capacity) ZEK_CHECK_LINE(kSource, 176, kFunc, "comprLen == newsize");
    return err;
}

// ---------------------------------------------------------------- QuickLZ

uint32_t compress_type_quicklz::get_new_buffer_size(uint32_t size) {
    const uint64_t n = qlz::compress_bound(size);
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

int compress_type_quicklz::compress(const void* source, uint32_t size, void* target, uint32_t* target_size) {
    static constexpr const char* kFunc = "zek::compress_type_quicklz::compress";
    // Compared in 64 bits against the unclamped bound, so a source whose bound exceeds 32 bits is
    // refused whatever the capacity.
    if (uint64_t(*target_size) < qlz::compress_bound(size)) {
        ZEK_CHECK_LINE(kSource, 219, kFunc, "newsize >= get_new_buffer_size(size)");
        return -1;
    }
    const size_t r = qlz::compress(source, size, target, *target_size);
    if (r == 0) {
        ZEK_CHECK_LINE(kSource, 225, kFunc, "r > 0");
        return -1;
    }
    *target_size = uint32_t(r);
    return 0;
}

int compress_type_quicklz::uncompress(const void* source, uint32_t size, void* target, uint32_t* target_size) {
    const size_t r = qlz::decompress(source, size, target, *target_size);
    // QuickLZ results have no error codes here: a length of 0 is the failure sign, mapped to -1
    // with *target_size unchanged.
    if (r == 0) {
        ZEK_CHECK_LINE(kSource, 234, "zek::compress_type_quicklz::uncompress", "r > 0");
        return -1;
    }
    *target_size = uint32_t(r);
    return 0;
}

// ---------------------------------------------------------------- registry

compress_type* my_compress_types::get_compressor(uint32_t type) {
    // Ids without a case of their own fall back to plain zlib, so this never returns null. The
    // pointer refers to a member and lives as long as the registry.
    switch (type) {
    case compress_type_zlib_pool_id: return &zlib_pool_;
    case compress_type_quicklz_id: return &quicklz_;
    default: return &zlib_;
    }
}

uint32_t my_compress_types::get_new_buffer_size(uint32_t type, uint32_t size) {
    return get_compressor(type)->get_new_buffer_size(size);
}

int my_compress_types::compress(uint32_t type, const void* source, uint32_t size, void* target,
                                uint32_t* target_size) {
    return get_compressor(type)->compress(source, size, target, target_size);
}

int my_compress_types::uncompress(uint32_t type, const void* source, uint32_t size, void* target,
                                  uint32_t* target_size) {
    return get_compressor(type)->uncompress(source, size, target, target_size);
}

namespace {
// Made on first use; the lock only guards making and releasing it, so two
// threads that start at once do not both make one.
std::atomic<my_compress_types*> g_registry{nullptr};
std::mutex g_registry_lock;

my_compress_types& registry() {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished object and can skip the lock.
    my_compress_types* r = g_registry.load(std::memory_order_acquire);
    if (r) return *r;
    std::lock_guard<std::mutex> g(g_registry_lock);
    // Checked again because another thread may have made the registry while this one waited.
    // Relaxed is enough, as the mutex already orders the two.
    r = g_registry.load(std::memory_order_relaxed);
    if (!r) {
        r = new my_compress_types;
        g_registry.store(r, std::memory_order_release);
    }
    return *r;
}
}  // namespace

uint32_t new_buffer_size_by_type(uint32_t type, uint32_t size) { return registry().get_new_buffer_size(type, size); }

int compress_by_type(uint32_t type, const void* source, uint32_t size, void* target, uint32_t* target_size) {
    return registry().compress(type, source, size, target, target_size);
}

int uncompress_by_type(uint32_t type, const void* source, uint32_t size, void* target, uint32_t* target_size) {
    return registry().uncompress(type, source, size, target, target_size);
}

void release_compressors() {
    // The lock does not cover calls already using the registry, so no by_type call may be running
    // in another thread. Calling this twice is harmless, and a later by_type call makes a new
    // registry.
    std::lock_guard<std::mutex> g(g_registry_lock);
    delete g_registry.exchange(nullptr, std::memory_order_acq_rel);
}

uint64_t max_plain_size_by_type(uint32_t type, uint64_t compressed_size) {
    // For 300 compressed bytes QuickLZ gives 25500. The default case covers unknown ids too,
    // matching the zlib fallback in get_compressor: 1000 bytes give 1032000 + 1024 = 1033024.
    switch (type) {
    case compress_type_none: return compressed_size;
    // A 3-byte reference yields at most 255 bytes.
    case compress_type_quicklz_id: return compressed_size * 85;
    // Deflate's densest code gives 258 bytes for about two bits.
    default: return compressed_size * 1032 + 1024;
    }
}

}  // namespace zek
