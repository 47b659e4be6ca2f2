#pragma once
// Blowfish with the standard initial P-array and S-boxes. A block is two
// 32-bit halves, each stored most significant byte first.
#include <cstddef>
#include <cstdint>

#include "engine/zek/cipher/block_modes.h"

namespace zek::crypt {

class blowfish {
public:
    static constexpr std::size_t block_size = 8;

    // The standard key schedule over `len` key bytes (1 to 72), taken
    // cyclically.
    void set_key(const std::uint8_t* key, std::size_t len);

    void encrypt(std::uint32_t& l, std::uint32_t& r) const;
    void decrypt(std::uint32_t& l, std::uint32_t& r) const;
    void encrypt_block(std::uint8_t* b) const;
    void decrypt_block(std::uint8_t* b) const;

    // `blocks` whole blocks in place in the given mode, starting from the
    // 8-byte chain block; the same results as encrypt_blocks/decrypt_blocks
    // with the chain kept in registers.
    void encrypt_blocks(block_mode mode, const std::uint8_t* chain, std::uint8_t* buf, std::size_t blocks) const;
    void decrypt_blocks(block_mode mode, const std::uint8_t* chain, std::uint8_t* buf, std::size_t blocks) const;

private:
    std::uint32_t f(std::uint32_t x) const {
        return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
    }

    std::uint32_t p_[18];
    std::uint32_t s_[4][256];
};

}  // namespace zek::crypt
