#pragma once
// Compressors chosen by a compress type, and their process-wide registry.
//
//   0            stored as it is (handled by the callers, never passed here)
//   3            zlib level 1, stream memory from a pool
//   4            QuickLZ 1.5.0 level 1
//   other values zlib at its default level
//
// Results are 0 on success; zlib's codes (-5 target too small, -3 bad data)
// for the zlib types, -1 for QuickLZ. On entry *target_size is the target's
// capacity, on success the number of bytes written.
#include <cstdint>
#include <memory>

namespace zek {

class memory;

inline constexpr uint32_t compress_type_none = 0;
inline constexpr uint32_t compress_type_zlib_pool_id = 3;
inline constexpr uint32_t compress_type_quicklz_id = 4;

class compress_type {
public:
    virtual ~compress_type() = default;
    // Worst-case output size of compress() for an input of `size` bytes.
    virtual uint32_t get_new_buffer_size(uint32_t size) = 0;
    virtual int compress(const void* source, uint32_t size, void* target, uint32_t* target_size) = 0;
    virtual int uncompress(const void* source, uint32_t size, void* target, uint32_t* target_size) = 0;
};

// zlib's one-call functions at the default level.
class compress_type_zlib : public compress_type {
public:
    uint32_t get_new_buffer_size(uint32_t size) override;
    int compress(const void* source, uint32_t size, void* target, uint32_t* target_size) override;
    int uncompress(const void* source, uint32_t size, void* target, uint32_t* target_size) override;
};

// zlib streams at level 1 whose memory comes from the object's own pool.
class compress_type_zlib_memorypool : public compress_type {
public:
    compress_type_zlib_memorypool();
    ~compress_type_zlib_memorypool() override;
    compress_type_zlib_memorypool(const compress_type_zlib_memorypool&) = delete;
    compress_type_zlib_memorypool& operator=(const compress_type_zlib_memorypool&) = delete;

    uint32_t get_new_buffer_size(uint32_t size) override;
    int compress(const void* source, uint32_t size, void* target, uint32_t* target_size) override;
    int uncompress(const void* source, uint32_t size, void* target, uint32_t* target_size) override;

    struct pool;  // the stream memory: a dynamic pool, locked
    const memory* stream_memory() const;

private:
    std::unique_ptr<pool> pool_;
};

// QuickLZ; its hash tables are per thread, so calls on several threads at
// once do not disturb each other.
class compress_type_quicklz : public compress_type {
public:
    uint32_t get_new_buffer_size(uint32_t size) override;
    int compress(const void* source, uint32_t size, void* target, uint32_t* target_size) override;
    int uncompress(const void* source, uint32_t size, void* target, uint32_t* target_size) override;
};

class compress_types {
public:
    virtual ~compress_types() = default;
    virtual uint32_t get_new_buffer_size(uint32_t type, uint32_t size) = 0;
    virtual int compress(uint32_t type, const void* source, uint32_t size, void* target, uint32_t* target_size) = 0;
    virtual int uncompress(uint32_t type, const void* source, uint32_t size, void* target, uint32_t* target_size) = 0;
    virtual compress_type* get_compressor(uint32_t type) = 0;
};

class my_compress_types : public compress_types {
public:
    uint32_t get_new_buffer_size(uint32_t type, uint32_t size) override;
    int compress(uint32_t type, const void* source, uint32_t size, void* target, uint32_t* target_size) override;
    int uncompress(uint32_t type, const void* source, uint32_t size, void* target, uint32_t* target_size) override;
    compress_type* get_compressor(uint32_t type) override;

private:
    compress_type_zlib zlib_;
    compress_type_zlib_memorypool zlib_pool_;
    compress_type_quicklz quicklz_;
};

// The process-wide registry, made on first use, destroyed by release_compressors().
uint32_t new_buffer_size_by_type(uint32_t type, uint32_t size);
int compress_by_type(uint32_t type, const void* source, uint32_t size, void* target, uint32_t* target_size);
int uncompress_by_type(uint32_t type, const void* source, uint32_t size, void* target, uint32_t* target_size);
void release_compressors();

// Largest plain size that `compressed_size` bytes of the given type can
// decode to; the unpackers allocate no more than this for a header's claim.
uint64_t max_plain_size_by_type(uint32_t type, uint64_t compressed_size);

}  // namespace zek
