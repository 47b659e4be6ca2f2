#include "platform/codepage.h"

#include <iconv.h>

namespace platform {

namespace {

// One converter per thread: an iconv descriptor keeps state and must not be
// shared between threads.
class gbk_to_utf16 {
public:
    gbk_to_utf16() : cd_(iconv_open("UTF-16LE", "CP936")) {}
    ~gbk_to_utf16() {
        if (cd_ != invalid()) iconv_close(cd_);
    }
    gbk_to_utf16(const gbk_to_utf16&) = delete;
    gbk_to_utf16& operator=(const gbk_to_utf16&) = delete;

    bool convert(uint8_t lead, uint8_t trail, uint16_t* out) {
        if (cd_ == invalid()) return false;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        unsigned char res[8] = {};
        char* src = in;
        char* dst = reinterpret_cast<char*>(res);
        size_t src_left = sizeof in, dst_left = sizeof res;
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
        // Exactly one character from both bytes, inside the basic plane.
        if (src_left != 0 || sizeof res - dst_left != 2) return false;
        *out = static_cast<uint16_t>(res[0] | (res[1] << 8));
        return true;
    }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
};

}  // namespace

bool ansi_pair_to_utf16(uint8_t lead, uint8_t trail, uint16_t* out) {
    thread_local gbk_to_utf16 converter;
    return converter.convert(lead, trail, out);
}

}  // namespace platform
