/*
 * Implements the RC4 key schedule and keystream. set_key must run before process, which advances
 * s_, i_ and j_, so successive calls continue one stream: 3 bytes and then 5 give the same result
 * as 8 at once.
 */
#include "engine/zek/cipher/rc4.h"

#include <bit>
#include <cstring>

namespace zek::crypt {

void rc4::set_key(const std::uint8_t* key, std::size_t len) {
    for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
    std::uint8_t j = 0;
    std::size_t kp = 0;
    for (int k = 0; k < 256; ++k) {
        const std::uint8_t t = s_[k];
        // The cast keeps j modulo 256.
        j = static_cast<std::uint8_t>(j + t + key[kp]);
        if (++kp == len) kp = 0;
        s_[k] = s_[j];
        s_[j] = t;
    }
    i_ = j_ = 0;
}

void rc4::process(std::uint8_t* buf, std::size_t len) {
    // The state is worked on in a local table of words: the buffer cannot
    // alias it, and word loads avoid partial-register merges.
    std::uint32_t s[256];
    for (int k = 0; k < 256; ++k) s[k] = s_[k];
    std::uint32_t i = i_, j = j_;
    auto next = [&]() -> std::uint32_t {
        i = (i + 1) & 0xFF;
        const std::uint32_t a = s[i];
        j = (j + a) & 0xFF;
        const std::uint32_t b = s[j];
        s[i] = b;
        s[j] = a;
        return s[(a + b) & 0xFF];
    };

    std::size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; n + 8 <= len; n += 8) {
            std::uint64_t ks = 0;
            // The first keystream byte goes into the lowest byte of ks, which on a little-endian
            // machine lines up with buf[n]; hence the endian test.
            for (int k = 0; k < 8; ++k) ks |= std::uint64_t{next()} << (8 * k);
            std::uint64_t w;
            std::memcpy(&w, buf + n, 8);
            w ^= ks;
            std::memcpy(buf + n, &w, 8);
        }
    }
    // Handles the last 0 to 7 bytes, or the whole buffer on other machines.
    for (; n < len; ++n) buf[n] = static_cast<std::uint8_t>(buf[n] ^ next());

    for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(s[k]);
    i_ = static_cast<std::uint8_t>(i);
    j_ = static_cast<std::uint8_t>(j);
}

}  // namespace zek::crypt
