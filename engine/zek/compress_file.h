#pragma once
// The compressed-file format: a 28-byte header tagged "zip" followed by the
// data, all numbers little-endian unsigned 32-bit.
//
//    0 header size (28)       4 tag "zip\0"          8 reserved (0)
//   12 compress type         16 compressed size      20 plain size
//   24 data reference (no meaning; written as 0, ignored on reading)
//   28 data: compressed size bytes, or plain size bytes when the type is 0
//
// The update server keeps the game's files in this form; the launcher unpacks
// each download with unzip_buffer. Every size in a header is checked against
// the bytes that follow it before anything is allocated or read.
#include <cstdint>
#include <memory>

namespace zek {

enum compress_error : int {
    error_ok = 0,
    error_loadfile = 1,         // the source cannot be opened or read
    error_compress = 2,         // the compressor failed
    error_uncompress = 3,       // the data does not uncompress to what the header says
    error_savefile = 4,         // the target cannot be written
    error_load_unzip_file = 5,  // not in the compressed-file format, or cut short
    error_load_zip_file = 6,    // the source to compress is already in the format
};

// "error_ok" ... "error_load_zip_file"; any other code gives "unkown error".
const char* get_error_name(int code);

struct st_compress_file_header {
    static constexpr uint32_t header_bytes = 28;
    static constexpr uint32_t zip_tag = 0x0070697A;  // "zip\0"

    uint32_t header_size = header_bytes;
    uint32_t tag = zip_tag;
    uint32_t reserved = 0;
    uint32_t compress_type = 0;
    uint32_t data_size_compressed = 0;
    uint32_t data_size = 0;  // plain size
    uint32_t data_ref = 0;

    st_compress_file_header() = default;
    st_compress_file_header(const st_compress_file_header&) = delete;
    st_compress_file_header& operator=(const st_compress_file_header&) = delete;

    // The plain content: what the last load produced, or what save writes.
    const unsigned char* data() const { return data_.get(); }
    void set_data(std::unique_ptr<unsigned char[]> data, uint32_t size);
    void release_data() { data_.reset(); }

    void read_fields(const unsigned char* p);  // 28 bytes
    void write_fields(unsigned char* p) const;  // 28 bytes
    bool has_tag() const { return header_size == header_bytes && tag == zip_tag; }

    int load_file(const char* path);
    int save_file(const char* path);
    // On success *out is a new[] buffer of *out_size bytes (null for an empty
    // content) that the caller frees with delete[]; after a failure in the
    // compressor the buffer is still handed over and must be freed too.
    int unzip_buffer(const void* data, int size, unsigned char** out, int* out_size);

private:
    std::unique_ptr<unsigned char[]> data_;
};

int compress_file(const char* source, const char* target, int type);
int uncompress_file(const char* source, const char* target);
int unzip_buffer(const void* data, int size, unsigned char** out, int* out_size);

}  // namespace zek
