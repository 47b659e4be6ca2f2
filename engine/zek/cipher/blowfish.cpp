/*
 * Runs the Blowfish cipher on single blocks and on runs of blocks in ECB, CBC or ciphertext
 * feedback. set_key must come first, since it fills p_ and s_, which the other methods only read.
 * encrypt and decrypt work on two 32-bit halves, and the block methods wrap them with big-endian
 * loads and stores. The run methods keep the chain in two local words, so nothing carries over
 * from one call to the next.
 */
#include "engine/zek/cipher/blowfish.h"

#include <cstring>

namespace zek::crypt {
namespace {

#include "engine/zek/cipher/blowfish_pi.inc"

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

void blowfish::set_key(const std::uint8_t* key, std::size_t len) {
    std::memcpy(p_, blowfish_init_p, sizeof p_);
    std::memcpy(s_[0], blowfish_init_s0, sizeof s_[0]);
    std::memcpy(s_[1], blowfish_init_s1, sizeof s_[1]);
    std::memcpy(s_[2], blowfish_init_s2, sizeof s_[2]);
    std::memcpy(s_[3], blowfish_init_s3, sizeof s_[3]);

    // The key repeats over the 18 words of p_: a 3-byte key gives k0 k1 k2 k0, then k1 k2 k0 k1.
    // len must be at least 1, because the wrap test is an equality.
    std::size_t k = 0;
    for (auto& p : p_) {
        std::uint32_t w = 0;
        for (int b = 0; b < 4; ++b) {
            w = (w << 8) | key[k];
            if (++k == len) k = 0;
        }
        p ^= w;
    }

    // l and r carry through all 521 encryptions (9 for p_, 512 for s_). Each one already uses the
    // entries replaced before it, so the order of these loops is part of the key schedule.
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        encrypt(l, r);
        p_[i] = l;
        p_[i + 1] = r;
    }
    for (auto& box : s_) {
        for (int i = 0; i < 256; i += 2) {
            encrypt(l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

void blowfish::encrypt(std::uint32_t& l, std::uint32_t& r) const {
    std::uint32_t a = l, b = r;
    // Each pass does two rounds with a and b trading roles, which saves swapping them.
    for (int i = 0; i < 16; i += 2) {
        a ^= p_[i];
        b ^= f(a);
        b ^= p_[i + 1];
        a ^= f(b);
    }
    a ^= p_[16];
    b ^= p_[17];
    // The halves leave crossed, so decrypt can start on l with p_[17] and undo the rounds in
    // reverse.
    l = b;
    r = a;
}

void blowfish::decrypt(std::uint32_t& l, std::uint32_t& r) const {
    std::uint32_t a = l, b = r;
    for (int i = 17; i > 1; i -= 2) {
        a ^= p_[i];
        b ^= f(a);
        b ^= p_[i - 1];
        a ^= f(b);
    }
    a ^= p_[1];
    b ^= p_[0];
    l = b;
    r = a;
}

void blowfish::encrypt_block(std::uint8_t* b) const {
    std::uint32_t l = load_be32(b), r = load_be32(b + 4);
    encrypt(l, r);
    store_be32(b, l);
    store_be32(b + 4, r);
}

void blowfish::decrypt_block(std::uint8_t* b) const {
    std::uint32_t l = load_be32(b), r = load_be32(b + 4);
    decrypt(l, r);
    store_be32(b, l);
    store_be32(b + 4, r);
}

void blowfish::encrypt_blocks(block_mode mode, const std::uint8_t* chain, std::uint8_t* buf,
                              std::size_t blocks) const {
    // ECB never reads chain.
    if (mode == block_mode::ecb) {
        for (std::size_t i = 0; i < blocks; ++i, buf += 8) encrypt_block(buf);
        return;
    }
    std::uint32_t cl = load_be32(chain), cr = load_be32(chain + 4);
    for (std::size_t i = 0; i < blocks; ++i, buf += 8) {
        if (mode == block_mode::cbc) {
            cl ^= load_be32(buf);
            cr ^= load_be32(buf + 4);
            encrypt(cl, cr);
        } else {
            // Any mode other than ECB and CBC lands here: the previous ciphertext is encrypted and
            // XORed with the plaintext.
            encrypt(cl, cr);
            cl ^= load_be32(buf);
            cr ^= load_be32(buf + 4);
        }
        store_be32(buf, cl);
        store_be32(buf + 4, cr);
    }
}

void blowfish::decrypt_blocks(block_mode mode, const std::uint8_t* chain, std::uint8_t* buf,
                              std::size_t blocks) const {
    if (mode == block_mode::ecb) {
        for (std::size_t i = 0; i < blocks; ++i, buf += 8) decrypt_block(buf);
        return;
    }
    std::uint32_t cl = load_be32(chain), cr = load_be32(chain + 4);
    for (std::size_t i = 0; i < blocks; ++i, buf += 8) {
        // The ciphertext is saved before the in-place store overwrites it, as it is the chain for
        // the next block.
        const std::uint32_t l = load_be32(buf), r = load_be32(buf + 4);
        std::uint32_t pl, pr;
        if (mode == block_mode::cbc) {  // Pi = D(Ci) ^ Ci-1
            pl = l;
            pr = r;
            decrypt(pl, pr);
            pl ^= cl;
            pr ^= cr;
        } else {  // Pi = Ci ^ E(Ci-1)
            pl = cl;
            pr = cr;
            encrypt(pl, pr);
            pl ^= l;
            pr ^= r;
        }
        store_be32(buf, pl);
        store_be32(buf + 4, pr);
        cl = l;
        cr = r;
    }
}

}  // namespace zek::crypt
