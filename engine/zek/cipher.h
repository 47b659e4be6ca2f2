#pragma once
// Pack ciphers: the eight methods a pack index can name for its members.
// Both operations work in place and never change the length. The library
// never stores a key: the caller hands the key text to every call.
#include <cstddef>
#include <cstdint>

namespace zek {

enum cipher_method : std::int32_t {
    cipher_none = 0,
    cipher_rc4 = 1,
    cipher_blowfish_ecb = 2,
    cipher_blowfish_cbc = 3,
    cipher_blowfish_cfb = 4,
    cipher_rijndael_ecb = 5,
    cipher_rijndael_cbc = 6,
    cipher_rijndael_cfb = 7,
    cipher_des = 8,  // triple DES with two keys for a key text of 9 or more characters
};

// The key a call builds from the caller's key text. Both areas are zero
// filled before the text is copied in.
struct cipher_key {
    std::int32_t method = 0;
    std::uint8_t rc4[257] = {};    // method 1: the text's first 256 bytes, then zeros
    std::uint8_t block[33] = {};   // methods 2 to 8: up to 32 bytes of text, then zeros
    std::size_t text_length = 0;   // characters of the text that were taken

    // False for a method outside 1 to 8, a missing or empty text, or a text of
    // more than 32 characters for methods 2 to 8.
    bool build(std::int32_t method, const char* text);
};

// Built-in constants of the block methods. Packs enciphered with them depend
// on these values: they must never change.
extern const std::uint8_t blowfish_chain[8];     // initial chain block, methods 3 and 4
extern const std::uint8_t rijndael_chain[32];    // initial chain block, methods 6 and 7
inline constexpr std::uint8_t blowfish_short_xor = 0x5C;  // buffers below 8 bytes, methods 2 to 4
inline constexpr std::uint8_t rijndael_short_xor = 0xA3;  // buffers below 32 bytes, methods 5 to 7

// Longest buffer method 8 enciphers; a longer one is left as it is and the
// call still succeeds (packs written so keep reading back).
inline constexpr std::size_t des_max_length = 0x7FFFFFF8;

// Enciphers / deciphers `length` bytes of `buffer` in place with the method
// and key text. Length 0 succeeds at once. Methods 2 to 7 treat a buffer
// shorter than one block by XORing every byte with the family's constant, and
// leave the bytes after the last whole block plain; method 8 leaves the bytes
// after the last whole 8-byte block plain (a buffer below 8 bytes is left as
// it is). False, with the buffer unchanged, for a bad method or key text.
bool encrypt_buffer(std::int32_t method, void* buffer, std::size_t length, const char* key);
bool decrypt_buffer(std::int32_t method, void* buffer, std::size_t length, const char* key);

}  // namespace zek
