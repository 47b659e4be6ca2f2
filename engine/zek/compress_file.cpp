/*
 * Packs and unpacks files and memory buffers made of a 28-byte header and a body. One header
 * object carries the fields and owns the plain content: packing loads a file into it and saves it,
 * unpacking loads the packed form and writes the content out. Both readers keep the same order:
 * fields, empty content, tag, sizes against the bytes at hand, allocation, decompression. The
 * in-memory reader leaves the owned content alone and gives its result straight to the caller.
 */
#include "engine/zek/compress_file.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/zek/compress.h"
#include "engine/zek/dir.h"
#include "engine/zek/file_os.h"
#include "engine/zek/log.h"
#include "platform/files.h"

namespace zek {

namespace {

constexpr const char* kSource = "compress_file";

// Builds the value byte by byte, so it does not depend on the host's byte order or on alignment.
// Each byte is widened before the shift, since shifting a promoted int left by 24 could reach its
// sign bit. The bytes 7A 69 70 00 give 0x0070697A, the tag.
uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

file_ptr open_file(const char* path, const char* mode) {
    return file_ptr(path ? platform::files::open(path, mode) : nullptr);
}

bool write_all(std::FILE* f, const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

// Closes f, reporting whether everything written reached the file.
bool close_ok(file_ptr& f) { return std::fclose(f.release()) == 0; }

// Bytes left in f from the current position on, or -1 when it cannot be told.
long long bytes_left(std::FILE* f) {
    // Measures by seeking to the end and back, so the caller can go on reading where it was. After
    // the header of a 128-byte file, here is 28 and end is 128, which gives 100.
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, here, SEEK_SET) != 0) return -1;
    return end - here;
}

// Returns null instead of throwing when memory runs out, which lets the callers answer with an
// error code. A request for zero bytes still gets one.
std::unique_ptr<unsigned char[]> new_buffer(size_t n) {
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[n == 0 ? 1 : n]);
}

}  // namespace

const char* get_error_name(int code) {
    switch (static_cast<unsigned>(code)) {
    case 0: return "error_ok";
    case 1: return "error_loadfile";
    case 2: return "error_compress";
    case 3: return "error_uncompress";
    case 4: return "error_savefile";
    case 5: return "error_load_unzip_file";
    case 6: return "error_load_zip_file";
    default: return "unkown error";
    }
}

// Takes ownership of the buffer. The size must be its true length, because save_file reads that
// many bytes from it.
void st_compress_file_header::set_data(std::unique_ptr<unsigned char[]> data, uint32_t size) {
    data_ = std::move(data);
    data_size = size;
}

// Only decodes; nothing is validated here. Callers must supply 28 readable bytes and check the tag
// and the sizes before using them.
void st_compress_file_header::read_fields(const unsigned char* p) {
    header_size = get32(p);
    tag = get32(p + 4);
    reserved = get32(p + 8);
    compress_type = get32(p + 12);
    data_size_compressed = get32(p + 16);
    data_size = get32(p + 20);
    data_ref = get32(p + 24);
}

// Offsets must mirror read_fields. The fields are written one by one because the struct also holds
// a pointer and its integers are in host order.
void st_compress_file_header::write_fields(unsigned char* p) const {
    put32(p, header_size);
    put32(p + 4, tag);
    put32(p + 8, reserved);
    put32(p + 12, compress_type);
    put32(p + 16, data_size_compressed);
    put32(p + 20, data_size);
    put32(p + 24, data_ref);
}

int st_compress_file_header::save_file(const char* path) {
    file_ptr f = open_file(path, "wb");
    if (!f) return error_savefile;
    unsigned char head[header_bytes];
    if (data_size == 0) {
        write_fields(head);
        // The close is part of the success test, since buffered bytes may fail to reach the disk
        // only then. If the write already failed, close_ok is skipped and f keeps the handle.
        return write_all(f.get(), head, header_bytes) && close_ok(f) ? error_ok : error_savefile;
    }
    if (!data_) {
        ZEK_CHECK_LINE(kSource, 42, "zek::st_compress_file_header::save_file", "data");
        return error_savefile;  // nothing to write the claimed bytes from
    }
    if (compress_type == compress_type_none) {
        // Stored data has no packed size: the field is written as 0 and readers take the body's
        // length from data_size.
        data_size_compressed = 0;
        write_fields(head);
        const bool ok = write_all(f.get(), head, header_bytes) && write_all(f.get(), data_.get(), data_size);
        return ok && close_ok(f) ? error_ok : error_savefile;
    }
    // Goes in as the capacity of the output buffer and comes back as the number of bytes written.
    // The header has to wait for that number, so it is written after compressing.
    uint32_t out_size = new_buffer_size_by_type(compress_type, data_size);
    auto out = new_buffer(out_size);
    if (!out) return error_compress;
    if (compress_by_type(compress_type, data_.get(), data_size, out.get(), &out_size) != 0) return error_compress;
    data_size_compressed = out_size;
    write_fields(head);
    const bool ok = write_all(f.get(), head, header_bytes) && write_all(f.get(), out.get(), out_size);
    return ok && close_ok(f) ? error_ok : error_savefile;
}

int st_compress_file_header::load_file(const char* path) {
    static constexpr const char* kFunc = "zek::st_compress_file_header::load_file";
    file_ptr f = open_file(path, "rb");
    if (!f) return error_loadfile;
    // Every writer puts a whole header first: a shorter file is cut short
    // (or not ours), not an empty content.
    unsigned char head[header_bytes];
    if (std::fread(head, 1, header_bytes, f.get()) != header_bytes) return error_load_unzip_file;
    read_fields(head);
    // Drops the earlier content once new fields are in place, so a failure below leaves data()
    // null rather than old bytes beside a new size.
    data_.reset();
    if (data_size == 0) return error_ok;
    if (!has_tag()) return error_load_unzip_file;

    const long long left = bytes_left(f.get());
    if (left < 0) return error_loadfile;
    if (compress_type == compress_type_none) {
        // Compared before allocating: a header that claims 200 bytes when 100 follow ends here,
        // without a buffer being made.
        if (data_size > left) return error_loadfile;
        auto buf = new_buffer(data_size);
        if (!buf) return error_loadfile;
        if (std::fread(buf.get(), 1, data_size, f.get()) != data_size) return error_loadfile;
        data_ = std::move(buf);
        return error_ok;
    }
    if (data_size_compressed == 0) ZEK_CHECK_LINE(kSource, 93, kFunc, "data_size_compressed != 0");
    if (data_size_compressed > left) return error_loadfile;
    // The packed size has been checked against the file, but the plain size is still only a claim.
    // Bounding it by what the packed bytes could decode to keeps a tiny file from requesting a
    // buffer of gigabytes.
    if (data_size > max_plain_size_by_type(compress_type, data_size_compressed)) return error_uncompress;
    auto packed = new_buffer(data_size_compressed);
    auto buf = new_buffer(data_size);
    if (!packed || !buf) return error_loadfile;
    if (data_size_compressed > 0 &&
        std::fread(packed.get(), 1, data_size_compressed, f.get()) != data_size_compressed)
        return error_loadfile;
    // In: the room in buf. Out: the bytes actually decoded, which become the content's size below.
    uint32_t produced = data_size;
    if (uncompress_by_type(compress_type, packed.get(), data_size_compressed, buf.get(), &produced) != 0) {
        ZEK_CHECK_LINE(kSource, 97, kFunc, "err == 0");
        return error_uncompress;
    }
    // The content is what came out; a header that claimed more leaves no
    // unwritten tail in it.
    data_size = produced;
    data_ = std::move(buf);
    return error_ok;
}

int st_compress_file_header::unzip_buffer(const void* data, int size, unsigned char** out, int* out_size) {
    static constexpr const char* kFunc = "zek::st_compress_file_header::unzip_buffer";
    if (!out || !out_size) return error_load_unzip_file;
    *out = nullptr;
    *out_size = 0;
    // The cast matters: compared as unsigned, a negative size would turn into a huge one and pass.
    if (!data || size < int(header_bytes)) return error_load_unzip_file;
    const auto* bytes = static_cast<const unsigned char*>(data);
    read_fields(bytes);
    if (data_size == 0) return error_ok;
    if (!has_tag()) return error_load_unzip_file;

    // Cannot wrap, because size is at least 28 here. A 128-byte buffer leaves 100 bytes for the
    // body, and the header's sizes are held against that.
    const uint64_t avail = uint64_t(size) - header_bytes;
    const unsigned char* body = bytes + header_bytes;
    if (compress_type == compress_type_none) {
        if (data_size > avail) return error_load_unzip_file;
    } else {
        if (data_size_compressed > avail) return error_load_unzip_file;
        if (data_size > max_plain_size_by_type(compress_type, data_size_compressed)) return error_uncompress;
    }
    if (data_size > uint32_t(INT_MAX)) return error_uncompress;  // the out size is an int

    // A raw buffer rather than data_, since ownership goes to the caller. It is handed over before
    // decoding starts, which is why the failure return further down does not free it.
    unsigned char* buf = new (std::nothrow) unsigned char[data_size];
    if (!buf) return error_uncompress;
    *out = buf;
    *out_size = int(data_size);
    if (compress_type == compress_type_none) {
        std::memcpy(buf, body, data_size);
        return error_ok;
    }
    if (data_size_compressed == 0) ZEK_CHECK_LINE(kSource, 143, kFunc, "data_size_compressed != 0");
    uint32_t produced = data_size;
    const int err = uncompress_by_type(compress_type, body, data_size_compressed, buf, &produced);
    *out_size = int(produced);
    if (err != 0) {
        ZEK_CHECK_LINE(kSource, 145, kFunc, "err == 0");
        return error_uncompress;
    }
    return error_ok;
}

// Refuses a source that is already packed, so a file is not wrapped twice. The target is not
// opened until the source has been loaded and has passed these checks.
int compress_file(const char* source, const char* target, int type) {
    std::unique_ptr<unsigned char[]> content;
    size_t length = 0;
    if (!source || !is_file(source) || !load_whole_file(source, content, length)) return error_loadfile;
    if (length > 0xFFFFFFFFu) return error_loadfile;  // the header's sizes are 32-bit
    const uint32_t size = uint32_t(length);
    // At least 28 bytes are required first, which also keeps both four-byte reads inside the
    // content. Header size and tag must both match; a file that merely starts with the number 28
    // is packed as usual.
    if (size > 27 && get32(content.get()) == st_compress_file_header::header_bytes &&
        get32(content.get() + 4) == st_compress_file_header::zip_tag)
        return error_load_zip_file;
    st_compress_file_header h;
    // A negative type wraps to a large number, for example -1 to 0xFFFFFFFF, and so falls among
    // the other values that select zlib at its default level.
    h.compress_type = uint32_t(type);
    h.set_data(std::move(content), size);
    return h.save_file(target);
}

// Loads completely before touching the target, so a source that fails to load leaves an existing
// target as it was. An empty content has null data and is written with length 0.
int uncompress_file(const char* source, const char* target) {
    st_compress_file_header h;
    const int code = h.load_file(source);
    if (code != error_ok) return code;
    if (!target || !write_buffer_file(target, h.data(), h.data() ? h.data_size : 0)) return error_savefile;
    return error_ok;
}

// The temporary header holds only the decoded fields. The output buffer does not belong to it and
// outlives this call.
int unzip_buffer(const void* data, int size, unsigned char** out, int* out_size) {
    st_compress_file_header h;
    return h.unzip_buffer(data, size, out, out_size);
}

}  // namespace zek
