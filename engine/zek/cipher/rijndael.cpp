/*
 * Implements Rijndael for blocks of 4, 6 or 8 columns, with lookup tables worked out at compile
 * time. make_key expands the key into ek_ and dk_ and stores the chain block; the cipher methods
 * are const and only read that state. encrypt and decrypt check the length, pick the column count
 * once and pass a fixed-size view of the object to the block-mode templates. Each such call starts
 * again from the stored chain block.
 */
#include "engine/zek/cipher/rijndael.h"

#include <array>
#include <bit>
#include <cstring>

namespace zek::crypt {
namespace {

// Multiplies by 2 in GF(2^8). The cast drops the bit shifted out and 0x1B reduces the result: 0x80
// gives 0x1B.
constexpr std::uint8_t xtime(std::uint8_t a) {
    return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

// Shift-and-add product in GF(2^8): gmul(0x80, 3) is 0x80 ^ 0x1B = 0x9B.
constexpr std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// te and td join the byte substitution with the column mixing, so a table round needs four lookups
// and a key XOR per column.
struct tables {
    std::array<std::uint8_t, 256> sbox{}, inv{};
    std::array<std::uint32_t, 256> te[4]{}, td[4]{};
};

constexpr tables make_tables() {
    tables t;
    // Powers of the generator 3 give logarithms, and so inverses.
    std::uint8_t exp[255] = {}, log[256] = {};
    std::uint8_t g = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = g;
        log[g] = static_cast<std::uint8_t>(i);
        // g ^ xtime(g) is 3 * g. The powers of 3 run through all 255 nonzero values before they
        // repeat.
        g = static_cast<std::uint8_t>(g ^ xtime(g));
    }
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse in GF(2^8) (0 maps to 0), then the affine map.
        const std::uint8_t v = x ? exp[(255 - log[x]) % 255] : 0;
        std::uint8_t s = v;
        // XORs v with its left rotations by 1 to 4 bits. For x = 1, v is 1, the sum is 0x1F, and
        // 0x1F ^ 0x63 gives 0x7C.
        for (int k = 1; k <= 4; ++k) s ^= static_cast<std::uint8_t>((v << k) | (v >> (8 - k)));
        s ^= 0x63;
        t.sbox[x] = s;
        t.inv[s] = static_cast<std::uint8_t>(x);
    }
    // Needs a second loop: inv is filled in S-box output order, so inv[x] may not be set until the
    // first loop has ended.
    for (int x = 0; x < 256; ++x) {
        // For x = 0, s is 0x63, so the bytes from row 0 up are C6, 63, 63, A5 and e is 0xA56363C6.
        const std::uint8_t s = t.sbox[x], i = t.inv[x];
        // Column 0 of the mixing matrices, row 0 in the low byte.
        const std::uint32_t e = std::uint32_t{gmul(s, 2)} | std::uint32_t{s} << 8 | std::uint32_t{s} << 16 |
                                std::uint32_t{gmul(s, 3)} << 24;
        const std::uint32_t d = std::uint32_t{gmul(i, 14)} | std::uint32_t{gmul(i, 9)} << 8 |
                                std::uint32_t{gmul(i, 13)} << 16 | std::uint32_t{gmul(i, 11)} << 24;
        for (int k = 0; k < 4; ++k) {
            // Each matrix column is the one before it moved down a row, so table k is table 0
            // rotated by k bytes.
            t.te[k][x] = std::rotl(e, 8 * k);
            t.td[k][x] = std::rotl(d, 8 * k);
        }
    }
    return t;
}

constexpr tables T = make_tables();

// Row shifts for 4, 6 and 8 columns.
template <int Nb> constexpr int shift1 = 1;
template <int Nb> constexpr int shift2 = Nb == 8 ? 3 : 2;
template <int Nb> constexpr int shift3 = Nb == 8 ? 4 : 3;

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t sub_word(std::uint32_t w) {
    return std::uint32_t{T.sbox[w & 0xFF]} | std::uint32_t{T.sbox[(w >> 8) & 0xFF]} << 8 |
           std::uint32_t{T.sbox[(w >> 16) & 0xFF]} << 16 | std::uint32_t{T.sbox[w >> 24]} << 24;
}

// td undoes the S-box before mixing, so looking up T.sbox first cancels that step and leaves
// InvMixColumns alone.
inline std::uint32_t inv_mix_word(std::uint32_t w) {
    return T.td[0][T.sbox[w & 0xFF]] ^ T.td[1][T.sbox[(w >> 8) & 0xFF]] ^ T.td[2][T.sbox[(w >> 16) & 0xFF]] ^
           T.td[3][T.sbox[w >> 24]];
}

}  // namespace

bool CRijndael::make_key(const std::uint8_t* key, const std::uint8_t* chain, int key_length, int block_size) {
    // Cleared first and set again only at the end, so a failed call also disables a key set
    // earlier.
    nb_ = nr_ = 0;
    const bool key_ok = key_length == 16 || key_length == 24 || key_length == 32;
    const bool block_ok = block_size == 16 || block_size == 24 || block_size == 32;
    if (!key || !key_ok || !block_ok) return false;

    const int nk = key_length / 4, nb = block_size / 4;
    // The longer of key and block sets the rounds: 32 and 32 bytes give 14 rounds and 8 * 15 = 120
    // words, which just fills ek_ and dk_.
    const int nr = (nk > nb ? nk : nb) + 6;
    const int words = nb * (nr + 1);

    for (int i = 0; i < nk; ++i) ek_[i] = load_le32(key + 4 * i);
    std::uint8_t rcon = 1;
    for (int i = nk; i < words; ++i) {
        std::uint32_t t = ek_[i - 1];
        if (i % nk == 0) {
            // With row 0 in the low byte, rotating right by 8 moves row 1 into row 0, and rcon is
            // XORed into row 0.
            t = sub_word(std::rotr(t, 8)) ^ rcon;
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            t = sub_word(t);
        }
        ek_[i] = ek_[i - nk] ^ t;
    }

    // Decryption keys: the rounds in reverse, inner rounds through InvMixColumns.
    for (int r = 0; r <= nr; ++r) {
        for (int c = 0; c < nb; ++c) {
            // decrypt_nb adds the key after the mixing inside td. Mixing is linear, so the inner
            // round keys must be mixed too; the first and last are added where no mixing takes
            // place.
            const std::uint32_t w = ek_[(nr - r) * nb + c];
            dk_[r * nb + c] = (r == 0 || r == nr) ? w : inv_mix_word(w);
        }
    }

    if (chain) std::memcpy(chain_, chain, block_size);
    else std::memset(chain_, 0, block_size);
    nb_ = nb;
    nr_ = nr;
    return true;
}

// Adds the first round key, runs nr_ - 1 table rounds, then a last round through the plain S-box,
// since that round has no column mixing.
template <int Nb>
void CRijndael::encrypt_nb(std::uint8_t* b) const {
    constexpr int c1 = shift1<Nb>, c2 = shift2<Nb>, c3 = shift3<Nb>;
    std::uint32_t s[Nb], t[Nb];
    const std::uint32_t* rk = ek_;
    for (int c = 0; c < Nb; ++c) s[c] = load_le32(b + 4 * c) ^ rk[c];
    for (int r = 1; r < nr_; ++r) {
        rk += Nb;
        for (int c = 0; c < Nb; ++c) {
            t[c] = T.te[0][s[c] & 0xFF] ^ T.te[1][(s[(c + c1) % Nb] >> 8) & 0xFF] ^
                   T.te[2][(s[(c + c2) % Nb] >> 16) & 0xFF] ^ T.te[3][s[(c + c3) % Nb] >> 24] ^ rk[c];
        }
        // New columns are built in t because each one reads four columns of the old state.
        std::memcpy(s, t, sizeof s);
    }
    rk += Nb;
    for (int c = 0; c < Nb; ++c) {
        const std::uint32_t w = std::uint32_t{T.sbox[s[c] & 0xFF]} |
                                std::uint32_t{T.sbox[(s[(c + c1) % Nb] >> 8) & 0xFF]} << 8 |
                                std::uint32_t{T.sbox[(s[(c + c2) % Nb] >> 16) & 0xFF]} << 16 |
                                std::uint32_t{T.sbox[s[(c + c3) % Nb] >> 24]} << 24;
        store_le32(b + 4 * c, w ^ rk[c]);
    }
}

template <int Nb>
void CRijndael::decrypt_nb(std::uint8_t* b) const {
    // Undoes the row shifts by going round the other way: 3, 2, 1 for four columns and 7, 5, 4 for
    // eight. The offsets stay positive, so % Nb gives a valid index.
    constexpr int c1 = Nb - shift1<Nb>, c2 = Nb - shift2<Nb>, c3 = Nb - shift3<Nb>;
    std::uint32_t s[Nb], t[Nb];
    const std::uint32_t* rk = dk_;
    for (int c = 0; c < Nb; ++c) s[c] = load_le32(b + 4 * c) ^ rk[c];
    for (int r = 1; r < nr_; ++r) {
        rk += Nb;
        for (int c = 0; c < Nb; ++c) {
            t[c] = T.td[0][s[c] & 0xFF] ^ T.td[1][(s[(c + c1) % Nb] >> 8) & 0xFF] ^
                   T.td[2][(s[(c + c2) % Nb] >> 16) & 0xFF] ^ T.td[3][s[(c + c3) % Nb] >> 24] ^ rk[c];
        }
        std::memcpy(s, t, sizeof s);
    }
    rk += Nb;
    for (int c = 0; c < Nb; ++c) {
        const std::uint32_t w = std::uint32_t{T.inv[s[c] & 0xFF]} |
                                std::uint32_t{T.inv[(s[(c + c1) % Nb] >> 8) & 0xFF]} << 8 |
                                std::uint32_t{T.inv[(s[(c + c2) % Nb] >> 16) & 0xFF]} << 16 |
                                std::uint32_t{T.inv[s[(c + c3) % Nb] >> 24]} << 24;
        store_le32(b + 4 * c, w ^ rk[c]);
    }
}

// With no key set, nb_ is 0 and the block is left unchanged without any error; ready() tells the
// two cases apart.
void CRijndael::encrypt_block(std::uint8_t* b) const {
    switch (nb_) {
    case 4: encrypt_nb<4>(b); break;
    case 6: encrypt_nb<6>(b); break;
    case 8: encrypt_nb<8>(b); break;
    default: break;
    }
}

void CRijndael::decrypt_block(std::uint8_t* b) const {
    switch (nb_) {
    case 4: decrypt_nb<4>(b); break;
    case 6: decrypt_nb<6>(b); break;
    case 8: decrypt_nb<8>(b); break;
    default: break;
    }
}

// One column count, seen by the block-mode templates.
template <int Nb>
struct CRijndael::fixed {
    static constexpr std::size_t block_size = 4 * Nb;
    // Not owned; run points it at the current object for the length of one call.
    const CRijndael* r;
    void encrypt_block(std::uint8_t* b) const { r->encrypt_nb<Nb>(b); }
    void decrypt_block(std::uint8_t* b) const { r->decrypt_nb<Nb>(b); }
};

template <int Nb>
void CRijndael::run(std::uint8_t* buf, std::size_t blocks, block_mode mode, bool enc) const {
    const fixed<Nb> c{this};
    if (enc) encrypt_blocks(c, mode, chain_, buf, blocks);
    else decrypt_blocks(c, mode, chain_, buf, blocks);
}

bool CRijndael::encrypt(std::uint8_t* buf, std::size_t length, block_mode mode) const {
    // A false return leaves buf untouched. With a key set, length 0 is valid and returns true.
    if (!nb_ || length % (4u * nb_) != 0) return false;
    const std::size_t blocks = length / (4u * nb_);
    switch (nb_) {
    case 4: run<4>(buf, blocks, mode, true); break;
    case 6: run<6>(buf, blocks, mode, true); break;
    default: run<8>(buf, blocks, mode, true); break;
    }
    return true;
}

bool CRijndael::decrypt(std::uint8_t* buf, std::size_t length, block_mode mode) const {
    if (!nb_ || length % (4u * nb_) != 0) return false;
    const std::size_t blocks = length / (4u * nb_);
    switch (nb_) {
    case 4: run<4>(buf, blocks, mode, false); break;
    case 6: run<6>(buf, blocks, mode, false); break;
    default: run<8>(buf, blocks, mode, false); break;
    }
    return true;
}

}  // namespace zek::crypt
