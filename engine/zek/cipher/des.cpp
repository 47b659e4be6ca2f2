#include "engine/zek/cipher/des.h"

#include <array>
#include <bit>

namespace zek::crypt {
namespace {

// Inside the code a 64-bit block is a uint64_t holding table bit n at bit
// position 64 - n, and a 32-bit half holds bit n at position 32 - n.

constexpr std::uint64_t rev_bits_in_bytes(std::uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return x;
}

// A 64-bit permutation as sixteen nibble tables: out = OR of t[i][nibble i].
// `pack_in` reverses the bits of each input byte first and `pack_out` those of
// each output byte after, which folds the pack layout into the lookup.
using perm_table = std::array<std::array<std::uint64_t, 16>, 16>;

constexpr perm_table make_perm(const std::uint8_t (&table)[64], bool pack_in, bool pack_out) {
    perm_table t{};
    for (int nib = 0; nib < 16; ++nib) {
        for (int v = 0; v < 16; ++v) {
            std::uint64_t in = std::uint64_t(v) << (60 - 4 * nib);
            if (pack_in) in = rev_bits_in_bytes(in);
            std::uint64_t out = 0;
            for (int n = 1; n <= 64; ++n)
                if ((in >> (64 - table[n - 1])) & 1) out |= std::uint64_t{1} << (64 - n);
            if (pack_out) out = rev_bits_in_bytes(out);
            t[nib][v] = out;
        }
    }
    return t;
}

constexpr perm_table ip_std = make_perm(des_tables::ip, false, false);
constexpr perm_table fp_std = make_perm(des_tables::fp, false, false);
constexpr perm_table ip_pack = make_perm(des_tables::ip, true, false);
constexpr perm_table fp_pack = make_perm(des_tables::fp, false, true);

inline std::uint64_t permute(const perm_table& t, std::uint64_t x) {
    std::uint64_t r = 0;
    for (int nib = 0; nib < 16; ++nib) r |= t[nib][(x >> (60 - 4 * nib)) & 0xF];
    return r;
}

// S-box i followed by P, indexed by the 6-bit group (row from its outer bits,
// column from its inner four).
using sp_table = std::array<std::array<std::uint32_t, 64>, 8>;

constexpr sp_table make_sp(bool lsb_first) {
    sp_table t{};
    for (int i = 0; i < 8; ++i) {
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 0xF;
            int s = des_tables::sbox[i][16 * row + col];
            if (lsb_first) s = ((s & 1) << 3) | ((s & 2) << 1) | ((s & 4) >> 1) | ((s & 8) >> 3);
            const std::uint32_t pre = std::uint32_t(s) << (28 - 4 * i);
            std::uint32_t out = 0;
            for (int n = 1; n <= 32; ++n)
                if ((pre >> (32 - des_tables::p[n - 1])) & 1) out |= std::uint32_t{1} << (32 - n);
            t[i][v] = out;
        }
    }
    return t;
}

constexpr sp_table sp_std = make_sp(false);
constexpr sp_table sp_pack = make_sp(true);

// Group i of the expansion is table bits 4i .. 4i+5 (0 meaning 32 and 33
// meaning 1): a rotation of the half.
constexpr bool expansion_is_rotation() {
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 6; ++k)
            if (des_tables::e[6 * i + k] != (4 * i + k + 31) % 32 + 1) return false;
    return true;
}
static_assert(expansion_is_rotation());

constexpr bool sboxes_are_permutations() {
    for (const auto& box : des_tables::sbox) {
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int c = 0; c < 16; ++c) seen |= 1u << box[16 * row + c];
            if (seen != 0xFFFF) return false;
        }
    }
    return true;
}
static_assert(sboxes_are_permutations());

inline std::uint32_t f(const sp_table& sp, std::uint32_t r, const std::uint8_t* k) {
    return sp[0][(std::rotr(r, 27) & 0x3F) ^ k[0]] | sp[1][(std::rotr(r, 23) & 0x3F) ^ k[1]] |
           sp[2][(std::rotr(r, 19) & 0x3F) ^ k[2]] | sp[3][(std::rotr(r, 15) & 0x3F) ^ k[3]] |
           sp[4][(std::rotr(r, 11) & 0x3F) ^ k[4]] | sp[5][(std::rotr(r, 7) & 0x3F) ^ k[5]] |
           sp[6][(std::rotr(r, 3) & 0x3F) ^ k[6]] | sp[7][(std::rotl(r, 1) & 0x3F) ^ k[7]];
}

inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

inline void store_be64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

}  // namespace

void des::set_key(const std::uint8_t* key, des_bits bits) {
    bits_ = bits;
    std::uint64_t k = load_be64(key);
    if (bits == des_bits::pack) k = rev_bits_in_bytes(k);

    // Permuted choice 1 into two 28-bit halves, bit j at position 28 - j.
    std::uint32_t c = 0, d = 0;
    for (int j = 1; j <= 28; ++j) {
        c |= std::uint32_t((k >> (64 - des_tables::pc1[j - 1])) & 1) << (28 - j);
        d |= std::uint32_t((k >> (64 - des_tables::pc1[j + 27])) & 1) << (28 - j);
    }
    for (int round = 0; round < 16; ++round) {
        const int s = des_tables::shifts[round];
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
        const std::uint64_t cd = (std::uint64_t{c} << 28) | d;  // bit j at position 56 - j
        for (int g = 0; g < 8; ++g) {
            std::uint8_t v = 0;
            for (int b = 0; b < 6; ++b)
                v = static_cast<std::uint8_t>((v << 1) | ((cd >> (56 - des_tables::pc2[6 * g + b])) & 1));
            k_[round][g] = v;
        }
    }
}

void des::encrypt_block(std::uint8_t* b) const {
    const bool pack = bits_ == des_bits::pack;
    const sp_table& sp = pack ? sp_pack : sp_std;
    const std::uint64_t x = permute(pack ? ip_pack : ip_std, load_be64(b));
    std::uint32_t l = static_cast<std::uint32_t>(x >> 32), r = static_cast<std::uint32_t>(x);
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t t = r;
        r = l ^ f(sp, r, k_[i]);
        l = t;
    }
    const std::uint64_t pre = pack ? (std::uint64_t{l} << 32 | r) : (std::uint64_t{r} << 32 | l);
    store_be64(b, permute(pack ? fp_pack : fp_std, pre));
}

void des::decrypt_block(std::uint8_t* b) const {
    const bool pack = bits_ == des_bits::pack;
    const sp_table& sp = pack ? sp_pack : sp_std;
    const std::uint64_t x = permute(pack ? ip_pack : ip_std, load_be64(b));
    std::uint32_t l = static_cast<std::uint32_t>(x >> 32), r = static_cast<std::uint32_t>(x);
    std::uint64_t pre;
    if (pack) {
        // The exact inverse of the unswapped rounds.
        for (int i = 15; i >= 0; --i) {
            const std::uint32_t t = l;
            l = r ^ f(sp, l, k_[i]);
            r = t;
        }
        pre = std::uint64_t{l} << 32 | r;
    } else {
        for (int i = 15; i >= 0; --i) {
            const std::uint32_t t = r;
            r = l ^ f(sp, r, k_[i]);
            l = t;
        }
        pre = std::uint64_t{r} << 32 | l;
    }
    store_be64(b, permute(pack ? fp_pack : fp_std, pre));
}

}  // namespace zek::crypt
