/*
 * Enciphers and deciphers pack data in place from a key text given with each call. Both public
 * functions go through run, which builds a fresh cipher_key, picks the cipher family by method and
 * hands over the buffer. No state outlives a call, so each buffer starts again from the key and
 * the fixed chain block. The length decides which bytes are changed, so it must be the same in
 * both directions.
 */
#include "engine/zek/cipher.h"

#include <cstring>

#include "engine/zek/cipher/blowfish.h"
#include "engine/zek/cipher/des.h"
#include "engine/zek/cipher/rc4.h"
#include "engine/zek/cipher/rijndael.h"

namespace zek {

const std::uint8_t blowfish_chain[8] = {0x3B, 0x91, 0x6E, 0x0D, 0xC4, 0x27, 0xA8, 0x52};
const std::uint8_t rijndael_chain[32] = {
    0x71, 0x0C, 0xE5, 0x9A, 0x2F, 0xB6, 0x43, 0xD8, 0x1E, 0x87, 0x64, 0xF9, 0x35, 0xCA, 0x0B, 0x96,
    0x5D, 0xE2, 0x28, 0xB3, 0x7F, 0x14, 0xA1, 0x4C, 0xEB, 0x39, 0x86, 0x0F, 0xD2, 0x6B, 0x50, 0xAD};

namespace {

// Length of a text, counting no further than `limit`.
std::size_t bounded_length(const char* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n]) ++n;
    return n;
}

}  // namespace

bool cipher_key::build(std::int32_t m, const char* text) {
    // The fields are reset before any check, so a reused object keeps no bytes of an earlier key,
    // even when the build fails.
    method = m;
    std::memset(rc4, 0, sizeof rc4);
    std::memset(block, 0, sizeof block);
    text_length = 0;
    if (m < cipher_rc4 || m > cipher_des) return false;
    if (!text || !*text) return false;
    if (m == cipher_rc4) {
        text_length = bounded_length(text, 256);
        std::memcpy(rc4, text, text_length);
        return true;
    }
    // Counting to 33 tells a full key from one too long: 32 characters give 32 and pass, 40 give
    // 33 and are refused.
    const std::size_t n = bounded_length(text, 33);
    if (n > 32) return false;
    std::memcpy(block, text, n);
    text_length = n;
    return true;
}

namespace {

using crypt::block_mode;

block_mode mode_of(std::int32_t method) {
    switch (method) {
    case cipher_blowfish_cbc:
    case cipher_rijndael_cbc: return block_mode::cbc;
    case cipher_blowfish_cfb:
    case cipher_rijndael_cfb: return block_mode::cfb;
    default: return block_mode::ecb;
    }
}

void xor_all(std::uint8_t* buf, std::size_t n, std::uint8_t v) {
    for (std::size_t i = 0; i < n; ++i) buf[i] ^= v;
}

bool run_blowfish(const cipher_key& key, std::uint8_t* buf, std::size_t length, bool enc) {
    if (length < crypt::blowfish::block_size) {
        // XOR undoes itself, so the short path serves both directions and ignores enc.
        xor_all(buf, length, blowfish_short_xor);
        return true;
    }
    crypt::blowfish bf;
    // The whole zero-padded area is the key, not just the text: "abc" is used as 3 characters and
    // 29 zeros. Passing text_length instead would give different output.
    bf.set_key(key.block, 32);
    const std::size_t blocks = length / crypt::blowfish::block_size;
    if (enc) bf.encrypt_blocks(mode_of(key.method), blowfish_chain, buf, blocks);
    else bf.decrypt_blocks(mode_of(key.method), blowfish_chain, buf, blocks);
    return true;
}

bool run_rijndael(const cipher_key& key, std::uint8_t* buf, std::size_t length, bool enc) {
    if (length < 32) {
        xor_all(buf, length, rijndael_short_xor);
        return true;
    }
    crypt::CRijndael r;
    if (!r.make_key(key.block, rijndael_chain, 32, 32)) return false;
    // For 70 bytes, 64 are processed and the last 6 stay plain.
    const std::size_t whole = length - length % 32;
    return enc ? r.encrypt(buf, whole, mode_of(key.method)) : r.decrypt(buf, whole, mode_of(key.method));
}

bool run_des(const cipher_key& key, std::uint8_t* buf, std::size_t length, bool enc) {
    if (length > des_max_length) return true;
    const std::size_t blocks = length / 8;
    // Eight characters fill one DES key. A ninth starts the second, so 9 characters give a second
    // key of one character and seven zeros.
    if (key.text_length >= 9) {
        crypt::des_ede2 d;
        d.set_key(key.block, key.block + 8, crypt::des_bits::pack);
        // ECB never reads the chain block, so null is allowed here.
        if (enc) crypt::encrypt_blocks(d, block_mode::ecb, nullptr, buf, blocks);
        else crypt::decrypt_blocks(d, block_mode::ecb, nullptr, buf, blocks);
    } else {
        crypt::des d;
        d.set_key(key.block, crypt::des_bits::pack);
        if (enc) crypt::encrypt_blocks(d, block_mode::ecb, nullptr, buf, blocks);
        else crypt::decrypt_blocks(d, block_mode::ecb, nullptr, buf, blocks);
    }
    return true;
}

bool run(std::int32_t method, void* buffer, std::size_t length, const char* text, bool enc) {
    // Tested first, so an empty buffer succeeds even with a null pointer, a bad method or no key.
    if (length == 0) return true;
    if (!buffer) return false;
    cipher_key key;
    if (!key.build(method, text)) return false;
    auto* buf = static_cast<std::uint8_t*>(buffer);
    switch (method) {
    case cipher_rc4: {
        crypt::rc4 r;
        r.set_key(key.rc4, 256);
        // RC4 XORs a key stream onto the data, so one call serves both directions. The stream
        // restarts with each call, so a buffer enciphered whole cannot be deciphered in separate
        // pieces.
        r.process(buf, length);
        return true;
    }
    case cipher_blowfish_ecb:
    case cipher_blowfish_cbc:
    case cipher_blowfish_cfb: return run_blowfish(key, buf, length, enc);
    case cipher_rijndael_ecb:
    case cipher_rijndael_cbc:
    case cipher_rijndael_cfb: return run_rijndael(key, buf, length, enc);
    case cipher_des: return run_des(key, buf, length, enc);
    default: return false;
    }
}

}  // namespace

bool encrypt_buffer(std::int32_t method, void* buffer, std::size_t length, const char* key) {
    return run(method, buffer, length, key, true);
}

bool decrypt_buffer(std::int32_t method, void* buffer, std::size_t length, const char* key) {
    return run(method, buffer, length, key, false);
}

}  // namespace zek
