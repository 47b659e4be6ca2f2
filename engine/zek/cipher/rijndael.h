#pragma once
// Rijndael with 128-, 192- and 256-bit blocks and keys. The pack ciphers use
// the 256-bit block with a 256-bit key (14 rounds); the other sizes are the
// same code with fewer columns (the 128-bit block is AES).
//
// The state is kept column by column as little-endian 32-bit words: byte 4c+r
// of a block is row r of column c.
#include <cstddef>
#include <cstdint>

#include "engine/zek/cipher/block_modes.h"

namespace zek::crypt {

class CRijndael {
public:
    static constexpr int max_block = 32;

    // Sets the key and the initial chain block (block_size bytes, may be null
    // for zeros). key_length and block_size are 16, 24 or 32; anything else
    // gives false and leaves the object unusable.
    bool make_key(const std::uint8_t* key, const std::uint8_t* chain, int key_length, int block_size);

    int block_size() const { return nb_ * 4; }
    int rounds() const { return nr_; }
    bool ready() const { return nb_ != 0; }

    // One block in place (block_size() bytes).
    void encrypt_block(std::uint8_t* b) const;
    void decrypt_block(std::uint8_t* b) const;

    // `length` bytes in place, a whole number of blocks, in the given mode,
    // starting from the initial chain block. False when no key is set or the
    // length is not a whole number of blocks.
    bool encrypt(std::uint8_t* buf, std::size_t length, block_mode mode) const;
    bool decrypt(std::uint8_t* buf, std::size_t length, block_mode mode) const;

private:
    template <int Nb> void encrypt_nb(std::uint8_t* b) const;
    template <int Nb> void decrypt_nb(std::uint8_t* b) const;
    template <int Nb> void run(std::uint8_t* buf, std::size_t blocks, block_mode mode, bool enc) const;
    template <int Nb> struct fixed;

    int nb_ = 0;  // columns of the block (4, 6 or 8)
    int nr_ = 0;  // rounds
    std::uint32_t ek_[8 * 15];  // encryption round keys
    std::uint32_t dk_[8 * 15];  // decryption round keys, in use order, columns mixed back
    std::uint8_t chain_[max_block];
};

}  // namespace zek::crypt
