#include "engine/zek/cipher/rc4.h"

namespace zek::crypt {

void rc4::set_key(const std::uint8_t* key, std::size_t len) {
    for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
    std::uint8_t j = 0;
    std::size_t kp = 0;
    for (int k = 0; k < 256; ++k) {
        const std::uint8_t t = s_[k];
        j = static_cast<std::uint8_t>(j + t + key[kp]);
        if (++kp == len) kp = 0;
        s_[k] = s_[j];
        s_[j] = t;
    }
    i_ = j_ = 0;
}

void rc4::process(std::uint8_t* buf, std::size_t len) {
    std::uint8_t i = i_, j = j_;
    std::uint8_t* s = s_;
    for (std::size_t n = 0; n < len; ++n) {
        i = static_cast<std::uint8_t>(i + 1);
        const std::uint8_t a = s[i];
        j = static_cast<std::uint8_t>(j + a);
        const std::uint8_t b = s[j];
        s[i] = b;
        s[j] = a;
        buf[n] ^= s[static_cast<std::uint8_t>(a + b)];
    }
    i_ = i;
    j_ = j;
}

}  // namespace zek::crypt
