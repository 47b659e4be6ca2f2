/*
 * Gives callers the content of pack members and loose files, from a decoded buffer once one is
 * loaded and otherwise from the stored bytes in a stream. The stored bytes of a pack member are
 * read, deciphered and uncompressed in that order before the buffer is ready; a loose file is used
 * as it lies on disk. Buffers come from the owning pack and go back to it with their allocated
 * size, so the pack must outlive its files. Dropping the last reference may destroy the file
 * object.
 */
#include "engine/zek/file/file.h"

#include "engine/zek/file/pack.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_services.h"
#include "engine/zek/log.h"
#include "engine/zek/print_sink.h"
#include "platform/process.h"

#include <algorithm>
#include <cstring>

namespace zek {

// ---- file -----------------------------------------------------------------

file::~file() { drop_buffer(); }

// Leaves the file unloaded, so a later read_all loads it again. m_buffer_size must still be the
// allocated size here, because the pack does its accounting with it.
void file::drop_buffer() {
    if (m_buffer) m_owner->free_buffer(m_buffer, m_buffer_size);
    m_buffer = nullptr;
    m_seek = nullptr;
    m_buffer_size = 0;
}

// Takes over p without freeing an earlier buffer, so that one has to be dropped first. bytes
// includes the NUL.
void file::set_buffer(unsigned char* p, size_t bytes) {
    m_buffer = p;
    m_buffer_size = bytes;
    m_seek = p;
}

bool file::read_stored_into(unsigned char* dst, uint32_t n) {
    input_stream* s = get_stream();
    if (!s || !s->is_open()) return false;
    // The members of a pack share one stream, so its position may belong to another file; each
    // stored read therefore seeks to its own offset first.
    if (!s->seek(get_offset(), 0)) return false;
    size_t got = s->read(dst, n);
    m_owner->add_io_read(n);
    return got == n;
}

bool file::load_stored() {
    const uint32_t n = get_sizedisk();
    // Ten stored bytes get an 11-byte buffer. An empty file still gets one byte, so a non-null
    // m_buffer can mean "loaded" for it too.
    unsigned char* buf = m_owner->alloc_buffer(size_t(n) + 1);
    if (!buf) return false;
    buf[n] = 0;
    if (!read_stored_into(buf, n)) {
        m_owner->free_buffer(buf, size_t(n) + 1);
        return false;
    }
    set_buffer(buf, size_t(n) + 1);
    return true;
}

unsigned char* file::read_all() {
    if (m_buffer) return m_buffer;
    if (!load_stored()) return nullptr;
    return m_buffer;
}

uint32_t file::read(void* dst, uint32_t count) {
    if (m_buffer) {
        const unsigned char* end = m_buffer + get_sizefile();
        // With sizefile 10, the position at 8 and a count of 5, avail is 2, so two bytes are
        // copied and 2 is returned; at the end the result is 0.
        uint32_t avail = m_seek < end ? static_cast<uint32_t>(end - m_seek) : 0;
        uint32_t n = std::min(count, avail);
        if (n) std::memcpy(dst, m_seek, n);
        m_seek += n;
        m_owner->add_buf_read(n);
        return n;
    }
    input_stream* s = get_stream();
    if (!s || !s->is_open()) return 0;
    size_t got = s->read(dst, count);
    m_owner->add_io_read(count);
    return static_cast<uint32_t>(got);
}

// The result is 0 on every path, so a caller learns the position reached from tell.
int file::seek(int32_t offset, int whence) {
    if (m_buffer) {
        const int64_t size = get_sizefile();
        int64_t pos = m_seek - m_buffer;
        if (whence == 0)
            pos = offset;
        else if (whence == 1)
            pos += offset;
        else if (whence == 2)
            pos = size + offset;
        else
            return 0;
        // With size 10 and position 4, a relative seek of 9 gives 13, which is pulled back to 10;
        // the next read then returns 0. Position 10 itself is allowed.
        if (pos < 0 || pos > size) {
            if (m_owner->rules().check_lines)
                ZEK_CHECK_LINE("file\\file", 55, "zek::file::seek_buffer", "m_seek >= m_buffer && m_seek <= m_buffer + get_sizefile()")
                    << "seek 超出了文件的范围";
            // The position stays inside the content.
            pos = std::clamp<int64_t>(pos, 0, size);
        }
        m_seek = m_buffer + pos;
        return 0;
    }
    input_stream* s = get_stream();
    if (!s || !s->is_open()) return 0;
    // Offsets count from the member, not from the data file: with base 1000 and sizefile 200, an
    // offset of -20 from the end goes to 1180. A negative offset from the start or a positive one
    // from the end leaves the stream where it is.
    const int64_t base = get_offset();
    switch (whence) {
    case 0:
        if (offset >= 0) s->seek(base + offset, 0);
        break;
    case 1: s->seek(offset, 1); break;
    case 2:
        if (offset <= 0) s->seek(base + int64_t(get_sizefile()) + offset, 0);
        break;
    default: break;
    }
    return 0;
}

int32_t file::tell() {
    if (m_buffer) return static_cast<int32_t>(m_seek - m_buffer);
    input_stream* s = get_stream();
    if (!s || !s->is_open()) return 0;
    // Stream position 1050 in a member at offset 1000 gives 50.
    return static_cast<int32_t>(s->tell() - int64_t(get_offset()));
}

int file::release() {
    int n = --m_ref;
    // At zero references a member of a pack without the private_packs rule stays cached, for
    // pack::release_idle to collect later. Otherwise the owner decides, and since this object may
    // then be gone, the result is a plain 0 rather than a member.
    if (n == 0 && (m_owner->rules().private_packs || !is_in_pack())) {
        m_owner->release_file(this);  // may destroy this file (and a private pack)
        return 0;
    }
    return n;
}

void file::trace() {
    if (!m_owner->rules().file_trace) return;
    std::string s = "offset " + std::to_string(get_offset()) + " sizefile " + std::to_string(get_sizefile()) +
                    " sizedisk " + std::to_string(get_sizedisk()) + " crc " + std::to_string(get_crc()) + "\n";
    console_print(s);
}

bool file::fill_buf(unsigned char* buffer, uint32_t capacity) {
    const uint32_t n = get_sizedisk();
    // The caller's buffer needs one byte beyond the stored size for the NUL: capacity 10 is
    // refused for 10 stored bytes.
    if (!buffer || capacity <= n) return false;
    buffer[n] = 0;
    return read_stored_into(buffer, n);
}

// The passed copy holds the pack's data file, where a loose file has no bytes, so the base version
// reads its own stream instead.
bool file::fill_from_buffer(const unsigned char*, uint64_t) { return read_all() != nullptr; }

// ---- file_pack ------------------------------------------------------------

bool file_pack::decipher(unsigned char* data, int line, const char* function) {
    if (m_owner->get_encrypt_type() == 0) return true;
    // The game build carries no ciphers: such packs cannot be read there.
    if (!m_owner->rules().ciphers) return false;
    // Without a key the bytes are passed on as stored.
    if (m_owner->key().empty()) return true;
    if (decipher_member(m_owner->get_encrypt_type(), data, get_sizedisk(), m_owner->key())) return true;
    ZEK_CHECK_LINE("file\\file", line, function, "err == true");
    return false;
}

// Deciphering comes first because the compressor's output is what was enciphered. Every failure
// drops the buffer, so half-decoded bytes are never taken for loaded content.
bool file_pack::after_read_all() {
    if (!decipher(m_buffer, 263, "zek::file_pack::after_read_all")) {
        drop_buffer();
        return false;
    }
    const uint32_t type = m_owner->get_compress_type();
    if (type == 0) return true;
    // Nothing stored for an empty member (QuickLZ cannot take an empty input).
    if (get_sizefile() == 0 && get_sizedisk() == 0) return true;

    // The content is exactly sizefile bytes: the compressor gets that much
    // room (a stream that would make more fails) and the buffer one more for
    // the NUL.
    const size_t cap = size_t(get_sizefile()) + 1;
    unsigned char* out = m_owner->alloc_buffer(cap);
    if (!out) {
        drop_buffer();
        return false;
    }
    uint32_t sz = get_sizefile();
    int err = uncompress_member(type, m_buffer, get_sizedisk(), out, &sz);
    // A stream that ends early is refused as well: the output must have exactly the length given
    // in the index.
    if (err != 0 || sz != get_sizefile()) {
        m_owner->free_buffer(out, cap);
        drop_buffer();
        if (m_owner->rules().check_lines)
            ZEK_CHECK_LINE("file\\file", 282, "zek::file_pack::after_read_all", "err == 0 && sz == sz_file")
                << std::to_string(err) + " " + std::to_string(sz) + " " + std::to_string(get_sizefile());
        return false;
    }
    // The stored bytes go back before set_buffer overwrites their pointer and size.
    drop_buffer();
    out[get_sizefile()] = 0;
    set_buffer(out, cap);
    return true;
}

unsigned char* file_pack::read_all() {
    if (m_buffer) return m_buffer;
    if (!load_stored()) return nullptr;
    if (!after_read_all()) return nullptr;
    return m_buffer;
}

// The buffer first takes the stored bytes and then the content, so it must hold the larger of the
// two plus a NUL: sizedisk 120 and sizefile 100 need a capacity of at least 121.
bool file_pack::fill_buf(unsigned char* buffer, uint32_t capacity) {
    if (!buffer || capacity <= get_sizefile()) return false;
    if (!file::fill_buf(buffer, capacity)) return false;
    if (!decipher(buffer, 231, "zek::file_pack::fill_buf")) return false;
    const uint32_t type = m_owner->get_compress_type();
    if (type == 0 || (get_sizefile() == 0 && get_sizedisk() == 0)) return true;

    const uint32_t n = get_sizedisk();
    unsigned char* tmp = m_owner->alloc_buffer(size_t(n) + 1);
    if (!tmp) return false;
    // The stored bytes move aside so that the uncompressed content can be written over them in the
    // caller's buffer.
    std::memcpy(tmp, buffer, n);
    uint32_t sz = get_sizefile();
    int err = uncompress_member(type, tmp, n, buffer, &sz);
    m_owner->free_buffer(tmp, size_t(n) + 1);
    buffer[get_sizefile()] = 0;
    if (err != 0 || sz != get_sizefile()) {
        if (m_owner->rules().check_lines)
            ZEK_CHECK_LINE("file\\file", 239, "zek::file_pack::fill_buf", "err == 0 && sz == get_sizefile()");
        return false;
    }
    return true;
}

bool file_pack::fill_from_buffer(const unsigned char* data, uint64_t size) {
    if (m_buffer) return true;
    const uint32_t n = get_sizedisk();
    // The sum is formed in 64 bits: offset 4294967290 plus 100 bytes would wrap to 94 in 32 bits
    // and pass the test.
    if (!data || uint64_t(get_offset()) + n > size) return false;
    unsigned char* buf = m_owner->alloc_buffer(size_t(n) + 1);
    if (!buf) return false;
    buf[n] = 0;
    if (n) std::memcpy(buf, data + get_offset(), n);
    m_owner->add_io_read(n);
    set_buffer(buf, size_t(n) + 1);
    return after_read_all();
}

// ---- file_raw -------------------------------------------------------------

file_raw::file_raw(pack* owner, std::string path, bool report_missing) : file(owner), m_path(std::move(path)) {
    pack_manager& mgr = owner->manager();
    // Sizes are kept in 32 bits. A closed stream makes is_open false, and pack::make_loose then
    // treats the file as missing.
    if (m_stream.open(m_path) && m_stream.size() >= UINT32_MAX) m_stream.close();  // too large to stand in
    if (m_stream.is_open()) {
        m_size = static_cast<uint32_t>(m_stream.size());
        if (owner->rules().counts_loose_opens) {
            int64_t open = ++mgr.counters().raw_open;
            int64_t limit = mgr.counters().raw_limit.load();
            // The limit moves up with each message, which keeps the output sparse: with a limit of
            // 50, the 51st open file prints and the next message comes at 61.
            if (open > limit) {
                mgr.counters().raw_limit += 10;
                console_print("\ng_open_raw num " + std::to_string(open) + ":");
            }
        }
        return;
    }
    if (!report_missing) return;
    if (owner->rules().check_lines) {
        ZEK_LOG(log_warning(), 1000) << ("not find file: " + m_path);
    } else if (!mgr.download_enabled()) {
        std::string cwd = platform::current_dir();
        console_print("file_raw not find file " + m_path + " in " + cwd + "/\n");
    }
}

file_raw::~file_raw() {
    // Only a file that opened was counted. The stream is a member and closes after this body, so
    // is_open still tells.
    if (m_stream.is_open() && m_owner->rules().counts_loose_opens) --m_owner->manager().counters().raw_open;
}

uint32_t file_raw::get_crc() { return crc32_of_file(m_path); }

}  // namespace zek
