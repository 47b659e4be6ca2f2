#pragma once
// Virtual files: reference-counted views of a pack member (file_pack) or of
// a loose file standing in for one (file_raw). Files are made, cached and
// recycled by their pack; callers retain once, read, release once.
//
// Reading rules. With a buffer (the whole decoded content plus one NUL),
// read/seek/tell work on the sizefile content bytes and never leave it.
// Without one they work on the stored bytes through the stream, relative to
// the member's offset; members of one pack share that stream position.
#include "engine/zek/file/input_stream.h"
#include "engine/zek/file/pack_format.h"

#include <cstdint>
#include <string>

namespace zek {

class pack;

class zek_i_file {
public:
    virtual const char* get_name() const = 0;
    virtual uint32_t get_offset() const = 0;
    virtual uint32_t get_sizefile() const = 0;
    virtual uint32_t get_sizedisk() const = 0;
    virtual uint32_t get_crc() = 0;
    virtual bool is_in_pack() const = 0;
    virtual unsigned char* read_all() = 0;
    virtual uint32_t read(void* dst, uint32_t count) = 0;
    virtual int seek(int32_t offset, int whence) = 0;
    virtual int32_t tell() = 0;
    virtual unsigned char* get_data() const = 0;
    virtual void retain() = 0;
    virtual int release() = 0;
    virtual int32_t get_refcount() const = 0;
    virtual int64_t get_time() const = 0;
    virtual void trace() = 0;
    virtual input_stream* get_stream() = 0;
    virtual ~zek_i_file() = default;
    // Game build: loads a member (read_all); nothing for other kinds.
    virtual bool load() = 0;
    virtual bool fill_buf(unsigned char* buffer, uint32_t capacity) = 0;
    virtual bool fill_from_buffer(const unsigned char* data, uint64_t size) = 0;
};

class file : public zek_i_file {
public:
    explicit file(pack* owner) : m_owner(owner) {}
    ~file() override;
    file(const file&) = delete;
    file& operator=(const file&) = delete;

    unsigned char* read_all() override;
    uint32_t read(void* dst, uint32_t count) override;
    int seek(int32_t offset, int whence) override;
    int32_t tell() override;
    unsigned char* get_data() const override { return m_buffer; }
    void retain() override { ++m_ref; }
    int release() override;
    int32_t get_refcount() const override { return m_ref; }
    int64_t get_time() const override { return m_time; }
    void trace() override;
    bool load() override { return true; }
    bool fill_buf(unsigned char* buffer, uint32_t capacity) override;
    bool fill_from_buffer(const unsigned char* data, uint64_t size) override;

    bool has_buffer() const { return m_buffer != nullptr; }
    // Buffer size as allocated (content + NUL, or the stored bytes + NUL).
    size_t buffer_bytes() const { return m_buffer_size; }
    pack* owner() const { return m_owner; }
    void stamp(int64_t seconds) { m_time = seconds & 0xFFFFFFFF; }
    // The pack's name-map item that holds this file (opaque here).
    void* item() const { return m_item; }
    void set_item(void* item) { m_item = item; }

protected:
    // Reads the sizedisk stored bytes into a new buffer (+ NUL); false on a
    // short read or when no buffer can be had.
    bool load_stored();
    void drop_buffer();
    void set_buffer(unsigned char* p, size_t bytes);
    bool read_stored_into(unsigned char* dst, uint32_t n);

    int32_t m_ref = 0;
    unsigned char* m_buffer = nullptr;
    int64_t m_time = 0;
    pack* m_owner;
    unsigned char* m_seek = nullptr;
    size_t m_buffer_size = 0;
    void* m_item = nullptr;
};

class file_pack final : public file {
public:
    file_pack(pack* owner, const st_pack_entry* entry, input_stream* stream)
        : file(owner), m_entry(entry), m_stream(stream) {}

    const char* get_name() const override { return m_entry->name; }
    uint32_t get_offset() const override { return m_entry->offset; }
    uint32_t get_sizefile() const override { return m_entry->sizefile; }
    uint32_t get_sizedisk() const override { return m_entry->sizedisk; }
    uint32_t get_crc() override { return m_entry->crc; }
    bool is_in_pack() const override { return true; }
    unsigned char* read_all() override;
    input_stream* get_stream() override { return m_stream; }
    bool load() override { return read_all() != nullptr; }
    bool fill_buf(unsigned char* buffer, uint32_t capacity) override;
    bool fill_from_buffer(const unsigned char* data, uint64_t size) override;

    const st_pack_entry* entry() const { return m_entry; }

private:
    // Deciphers and uncompresses the stored bytes in m_buffer; on failure
    // the file is left unloaded.
    bool after_read_all();
    bool decipher(unsigned char* data, int line, const char* function);

    const st_pack_entry* m_entry;
    input_stream* m_stream;
};

class file_raw final : public file {
public:
    // Opens path (pack name, separator, requested name). is_open() tells
    // whether it is there.
    file_raw(pack* owner, std::string path, bool report_missing);
    ~file_raw() override;

    const char* get_name() const override { return m_path.c_str(); }
    uint32_t get_offset() const override { return 0; }
    uint32_t get_sizefile() const override { return m_size; }
    uint32_t get_sizedisk() const override { return m_size; }
    uint32_t get_crc() override;
    bool is_in_pack() const override { return false; }
    input_stream* get_stream() override { return &m_stream; }

    bool is_open() const { return m_stream.is_open(); }

private:
    uint32_t m_size = 0;
    input_stream m_stream;
    std::string m_path;
};

}  // namespace zek
