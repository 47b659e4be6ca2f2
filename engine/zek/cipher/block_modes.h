#pragma once
// The chaining modes shared by the pack's block ciphers. A cipher type C
// offers `block_size`, `encrypt_block(uint8_t*)` and `decrypt_block(uint8_t*)`,
// both working in place. Every run starts from the given initial chain block;
// blocks are taken from the buffer in order and their results written back in
// the same place.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zek::crypt {

enum class block_mode { ecb, cbc, cfb };

namespace detail {
template <std::size_t N>
inline void xor_into(std::uint8_t* dst, const std::uint8_t* src) {
    for (std::size_t i = 0; i < N; ++i) dst[i] ^= src[i];
}
}  // namespace detail

// Enciphers `blocks` whole blocks at `buf`.
template <class C>
void encrypt_blocks(const C& c, block_mode mode, const std::uint8_t* chain, std::uint8_t* buf,
                    std::size_t blocks) {
    constexpr std::size_t B = C::block_size;
    switch (mode) {
    case block_mode::ecb:
        for (std::size_t i = 0; i < blocks; ++i, buf += B) c.encrypt_block(buf);
        break;
    case block_mode::cbc: {
        // Ci = E(Pi ^ Ci-1): the previous cipher block is still in the buffer.
        const std::uint8_t* prev = chain;
        for (std::size_t i = 0; i < blocks; ++i, buf += B) {
            detail::xor_into<B>(buf, prev);
            c.encrypt_block(buf);
            prev = buf;
        }
        break;
    }
    case block_mode::cfb: {
        // Ci = Pi ^ E(Ci-1).
        std::uint8_t pad[B];
        std::memcpy(pad, chain, B);
        for (std::size_t i = 0; i < blocks; ++i, buf += B) {
            c.encrypt_block(pad);
            detail::xor_into<B>(buf, pad);
            std::memcpy(pad, buf, B);
        }
        break;
    }
    }
}

// Deciphers `blocks` whole blocks at `buf`; undoes encrypt_blocks exactly.
template <class C>
void decrypt_blocks(const C& c, block_mode mode, const std::uint8_t* chain, std::uint8_t* buf,
                    std::size_t blocks) {
    constexpr std::size_t B = C::block_size;
    switch (mode) {
    case block_mode::ecb:
        for (std::size_t i = 0; i < blocks; ++i, buf += B) c.decrypt_block(buf);
        break;
    case block_mode::cbc: {
        // Pi = D(Ci) ^ Ci-1: keep Ci before it is overwritten.
        std::uint8_t prev[B], cur[B];
        std::memcpy(prev, chain, B);
        for (std::size_t i = 0; i < blocks; ++i, buf += B) {
            std::memcpy(cur, buf, B);
            c.decrypt_block(buf);
            detail::xor_into<B>(buf, prev);
            std::memcpy(prev, cur, B);
        }
        break;
    }
    case block_mode::cfb: {
        // Pi = Ci ^ E(Ci-1).
        std::uint8_t pad[B], cur[B];
        std::memcpy(pad, chain, B);
        for (std::size_t i = 0; i < blocks; ++i, buf += B) {
            c.encrypt_block(pad);
            std::memcpy(cur, buf, B);
            detail::xor_into<B>(buf, pad);
            std::memcpy(pad, cur, B);
        }
        break;
    }
    }
}

}  // namespace zek::crypt
