/*
 * Converts text between GBK, UTF-8 and UTF-16 through iconv, with one routine, run(), doing the
 * work for all directions. Conversions that touch UTF-16 go through a byte string in little-endian
 * order, while GBK and UTF-8 convert directly into each other. Descriptors are kept per thread and
 * direction, so threads share no conversion state and need no lock. In strict mode the first bad
 * sequence empties the result and returns false; in lossy mode a '?' takes its place and the
 * conversion goes on.
 */
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>

namespace platform {

namespace {

// The values index the descriptor table in conv(), so they must stay 0 to 2 unless the table grows
// with them.
enum class enc { gbk, utf16, utf8 };

const char* iconv_name(enc e) {
    switch (e) {
        case enc::gbk: return "CP936";
        case enc::utf16: return "UTF-16LE";  // "UTF-16" would write a BOM
        case enc::utf8: return "UTF-8";
    }
    return "";
}

// Bytes of one code unit: a sequence that cannot be converted is skipped by
// this much in lossy mode.
size_t unit_size(enc e) { return e == enc::utf16 ? 2 : 1; }

// One descriptor per direction and thread, opened on first use of the direction.
class converter {
public:
    // iconv_open takes the target encoding first, the reverse of this constructor's order.
    converter(enc from, enc to) : cd_(::iconv_open(iconv_name(to), iconv_name(from))) {}
    ~converter() {
        if (ok()) ::iconv_close(cd_);
    }
    // A copy would close the same descriptor a second time.
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// A failed open is kept in the table as well, so later calls on this thread fail without trying
// again.
converter& conv(enc from, enc to) {
    thread_local std::unique_ptr<converter> table[3][3];
    std::unique_ptr<converter>& slot = table[static_cast<int>(from)][static_cast<int>(to)];
    if (!slot) slot = std::make_unique<converter>(from, to);
    return *slot;
}

// Converts bytes of encoding `from` into `out` (bytes of `to`).
bool run(enc from, enc to, const char* data, size_t size, std::string& out, bool lossy) {
    // The result is emptied before the input is read, so data must not point into out.
    out.clear();
    converter& c = conv(from, to);
    if (!c.ok()) return false;
    iconv_t cd = c.get();
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);

    const char* replacement = to == enc::utf16 ? "?\0" : "?";
    const size_t replacement_size = to == enc::utf16 ? 2 : 1;

    // The 16 extra bytes keep the size above zero for empty input, so doubling it on E2BIG makes
    // real room.
    std::string buf(size * 4 + 16, '\0');
    size_t used = 0;
    char* in = const_cast<char*>(data);
    size_t in_left = size;
    for (;;) {
        char* dst = buf.data() + used;
        size_t dst_left = buf.size() - used;
        // With no input left, null pointers ask iconv just for output it still holds; empty input
        // thus ends with an empty result.
        const size_t r = ::iconv(cd, in_left ? &in : nullptr, in_left ? &in_left : nullptr, &dst, &dst_left);
        used = buf.size() - dst_left;
        if (r != static_cast<size_t>(-1)) {
            if (in_left == 0) break;
            continue;
        }
        const int err = errno;
        // iconv has moved the input past what it wrote, so the next round goes on from there with
        // more room.
        if (err == E2BIG) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (err == EILSEQ || err == EINVAL) {
            if (!lossy) {
                out.clear();
                return false;
            }
            if (buf.size() - used < replacement_size) buf.resize(buf.size() * 2);
            std::memcpy(buf.data() + used, replacement, replacement_size);
            used += replacement_size;
            if (err == EINVAL) break;  // a sequence cut at the end of the input
            // In lossy UTF-8, the bytes 61 FF 62 become "a?b": the bad byte is skipped alone and
            // 62 is tried afresh.
            const size_t skip = in_left < unit_size(from) ? in_left : unit_size(from);
            in += skip;
            in_left -= skip;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (in_left == 0) break;
            continue;
        }
        out.clear();
        return false;
    }
    buf.resize(used);
    out = std::move(buf);
    return true;
}

// Joins byte pairs, low byte first: 2D 4E becomes 0x4E2D. An odd last byte would be dropped.
bool to_u16(const std::string& bytes, std::u16string& out) {
    out.resize(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return true;
}

std::string from_u16(std::u16string_view s) {
    std::string bytes(s.size() * 2, '\0');
    for (size_t i = 0; i < s.size(); ++i) {
        bytes[2 * i] = static_cast<char>(s[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(s[i] >> 8);
    }
    return bytes;
}

bool to_utf16(enc from, std::string_view in, std::u16string& out, bool lossy) {
    std::string bytes;
    out.clear();
    if (!run(from, enc::utf16, in.data(), in.size(), bytes, lossy)) return false;
    return to_u16(bytes, out);
}

bool from_utf16(enc to, std::u16string_view in, std::string& out, bool lossy) {
    const std::string bytes = from_u16(in);
    return run(enc::utf16, to, bytes.data(), bytes.size(), out, lossy);
}

}  // namespace

bool gbk_to_utf16(std::string_view gbk, std::u16string& out, bool lossy) { return to_utf16(enc::gbk, gbk, out, lossy); }
bool utf8_to_utf16(std::string_view utf8, std::u16string& out, bool lossy) { return to_utf16(enc::utf8, utf8, out, lossy); }
bool utf16_to_gbk(std::u16string_view utf16, std::string& out, bool lossy) { return from_utf16(enc::gbk, utf16, out, lossy); }
bool utf16_to_utf8(std::u16string_view utf16, std::string& out, bool lossy) { return from_utf16(enc::utf8, utf16, out, lossy); }
bool gbk_to_utf8(std::string_view gbk, std::string& out, bool lossy) {
    return run(enc::gbk, enc::utf8, gbk.data(), gbk.size(), out, lossy);
}
bool utf8_to_gbk(std::string_view utf8, std::string& out, bool lossy) {
    return run(enc::utf8, enc::gbk, utf8.data(), utf8.size(), out, lossy);
}

}  // namespace platform
