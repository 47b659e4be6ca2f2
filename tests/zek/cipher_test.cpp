// Pack ciphers: the block ciphers against published answers and against
// independent implementations (OpenSSL for RC4, Blowfish and DES, libmcrypt
// for Rijndael), the pack's own DES layout against a bit-by-bit reference
// written straight from the tables, the length and key rules of the eight
// methods, and frozen answers that pin the built-in constants.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/rc4.h>

#include <mcrypt.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/zek/cipher.h"
#include "engine/zek/cipher/blowfish.h"
#include "engine/zek/cipher/des.h"
#include "engine/zek/cipher/rc4.h"
#include "engine/zek/cipher/rijndael.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using zek::crypt::block_mode;
using zek::crypt::des_bits;

// Reads the text two digits at a time, so an empty string gives an empty vector and a lone last
// digit is dropped. A pair that does not start with a hex digit makes std::stoi throw, which fails
// the test instead of passing on a wrong byte.
bytes from_hex(const std::string& h) {
    bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes the high half of each byte first and uses lower-case digits. The expected strings in the
// tables below are compared as text, so they have to be lower case too.
std::string to_hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
std::string to_hex(const bytes& b) { return to_hex(b.data(), b.size()); }

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Takes the low 8 bits of one generator output per byte. The standard fixes the sequence of
// mt19937 for a given seed, so a failing case comes back with the same bytes on each run.
bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// A printable key text of `len` characters.
std::string random_key(std::size_t len, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(len, ' ');
    // Gives codes 33 to 126, '!' to '~'. No character can be zero, so c_str() passes on the whole
    // text and the key length seen by the cipher is exactly `len`.
    for (auto& c : s) c = static_cast<char>('!' + rng() % 94);
    return s;
}

// The 32-byte key area of the block methods.
std::array<std::uint8_t, 32> key_area(const std::string& text) {
    // The braces zero the array first, so a short text is followed by zeros: "ab" gives 61 62 and
    // thirty zeros. Text beyond 32 characters is cut, and no terminator is stored when the text
    // fills the area.
    std::array<std::uint8_t, 32> k{};
    std::memcpy(k.data(), text.data(), std::min<std::size_t>(text.size(), 32));
    return k;
}

// OpenSSL's block type; its "const" variant is not const.
DES_cblock* cblock(const std::uint8_t* p) { return reinterpret_cast<DES_cblock*>(const_cast<std::uint8_t*>(p)); }

// The accepted method numbers. The tests for bad methods use the values just outside, 0 and 9, as
// well as negative ones.
const std::int32_t all_methods[] = {1, 2, 3, 4, 5, 6, 7, 8};

// ---------------------------------------------------------------------------
// Published answers for the block ciphers themselves.

TEST(CipherKnownAnswers, Rc4) {
    struct row { bytes key, plain; std::string cipher; };
    // A plain text of zeros turns the cipher text into the bare keystream, since RC4 only XORs the
    // two. The last row uses that to compare 32 keystream bytes directly.
    const row rows[] = {
        {text_bytes("Key"), text_bytes("Plaintext"), "bbf316e8d940af0ad3"},
        {text_bytes("Wiki"), text_bytes("pedia"), "1021bf0420"},
        {text_bytes("Secret"), text_bytes("Attack at dawn"), "4543cb48deea40ac797757fb1333"},
        // keystream of the 40-bit key 0102030405, offsets 0 and 16
        {from_hex("0102030405"), bytes(32, 0), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
    };
    for (const auto& r : rows) {
        // A new object for each row, because RC4 keeps a running state: processing a second text
        // without setting the key again would continue the earlier keystream.
        zek::crypt::rc4 c;
        c.set_key(r.key.data(), r.key.size());
        bytes b = r.plain;
        c.process(b.data(), b.size());
        EXPECT_EQ(to_hex(b), r.cipher);
    }
}

TEST(CipherKnownAnswers, Blowfish) {
    struct row { const char *key, *plain, *cipher; };
    const row rows[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    };
    // Works on one 8-byte block in place and then deciphers the result with the same object, so
    // one set_key call has to serve both directions.
    for (const auto& r : rows) {
        zek::crypt::blowfish bf;
        const bytes key = from_hex(r.key);
        bf.set_key(key.data(), key.size());
        bytes b = from_hex(r.plain);
        bf.encrypt_block(b.data());
        EXPECT_EQ(to_hex(b), r.cipher) << r.key;
        bf.decrypt_block(b.data());
        EXPECT_EQ(to_hex(b), r.plain);
    }
}

TEST(CipherKnownAnswers, StandardDes) {
    struct row { const char *key, *plain, *cipher; };
    const row rows[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
    };
    for (const auto& r : rows) {
        zek::crypt::des d;
        // The temporary vector from from_hex lives until the end of this statement, so the pointer
        // is good only during the set_key call. The lines after it pass if the object no longer
        // needs the key bytes.
        d.set_key(from_hex(r.key).data(), des_bits::standard);
        bytes b = from_hex(r.plain);
        d.encrypt_block(b.data());
        EXPECT_EQ(to_hex(b), r.cipher) << r.key;
        d.decrypt_block(b.data());
        EXPECT_EQ(to_hex(b), r.plain);
    }
}

// With 128-bit blocks the Rijndael code is AES.
TEST(CipherKnownAnswers, RijndaelWith128BitBlocksIsAes) {
    struct row { const char *key, *cipher; };
    const row rows[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& r : rows) {
        const bytes key = from_hex(r.key);
        zek::crypt::CRijndael c;
        // The last two arguments are the key length and the block length in bytes, here 16, 24 or
        // 32 with a block of 16. The test uses only encrypt_block and decrypt_block, which involve
        // no chaining, so it passes null where a chain block could go.
        ASSERT_TRUE(c.make_key(key.data(), nullptr, static_cast<int>(key.size()), 16));
        bytes b = from_hex("00112233445566778899aabbccddeeff");
        c.encrypt_block(b.data());
        EXPECT_EQ(to_hex(b), r.cipher) << r.key;
        c.decrypt_block(b.data());
        EXPECT_EQ(to_hex(b), "00112233445566778899aabbccddeeff");
    }
}

// Rejected are a 20-byte key, a 64-byte block and a null key, each with the other arguments valid
// so that one cause is tested at a time.
TEST(CipherKnownAnswers, RijndaelRejectsOddSizes) {
    const std::uint8_t key[32] = {};
    zek::crypt::CRijndael c;
    EXPECT_FALSE(c.make_key(key, nullptr, 20, 32));
    EXPECT_FALSE(c.make_key(key, nullptr, 32, 64));
    EXPECT_FALSE(c.make_key(nullptr, nullptr, 32, 32));
    std::uint8_t b[32] = {};
    // None of the three make_key calls above succeeded, so the object has no key yet and encrypt
    // must refuse even a buffer of the right length.
    EXPECT_FALSE(c.encrypt(b, 32, block_mode::ecb));
    ASSERT_TRUE(c.make_key(key, nullptr, 32, 32));
    // The class itself accepts only whole blocks: 31 bytes fail where 32 pass. Handling of short
    // buffers and tails belongs to encrypt_buffer, which later tests cover.
    EXPECT_FALSE(c.encrypt(b, 31, block_mode::ecb));
    EXPECT_TRUE(c.encrypt(b, 32, block_mode::ecb));
}

// ---------------------------------------------------------------------------
// Against independent implementations.

const std::size_t whole_lengths[] = {8, 32, 64, 256, 4096, 65536};

// RC4 mixes the key length into its key setup, so a text of 5 characters used as a 5-byte key
// gives another stream than the same text padded with zeros to 256 bytes. This test pins the
// padded form.
TEST(CipherAgainstOpenSsl, Rc4MethodUsesTheTextPaddedTo256Bytes) {
    for (std::size_t len : {std::size_t{1}, std::size_t{77}, std::size_t{65536}}) {
        for (std::size_t klen : {1u, 5u, 32u, 200u, 256u}) {
            const std::string text = random_key(klen, static_cast<std::uint32_t>(klen * 7 + len));
            const bytes plain = random_bytes(len, static_cast<std::uint32_t>(len));
            bytes ours = plain, theirs = plain;
            ASSERT_TRUE(zek::encrypt_buffer(1, ours.data(), ours.size(), text.c_str()));

            // Zeroed before the copy to supply the padding. The longest text here is 256
            // characters, which fills the array exactly; a longer one in the list above would
            // write past its end.
            std::uint8_t k[256] = {};
            std::memcpy(k, text.data(), text.size());
            RC4_KEY ks;
            RC4_set_key(&ks, 256, k);
            RC4(&ks, theirs.size(), plain.data(), theirs.data());
            EXPECT_EQ(ours, theirs) << "len " << len << " key " << klen;
        }
    }
}

TEST(CipherAgainstOpenSsl, BlowfishMethodsMatchEcbCbcAndCfb64) {
    const std::int32_t methods[] = {2, 3, 4};
    for (std::int32_t m : methods) {
        for (std::size_t len : whole_lengths) {
            // The text length follows the buffer length: 8 gives 9 characters, and the other
            // lengths, being multiples of 32, give one character.
            const std::string text = random_key(1 + len % 32, static_cast<std::uint32_t>(m * 1000 + len));
            const auto key = key_area(text);
            const bytes plain = random_bytes(len, static_cast<std::uint32_t>(len + m));
            bytes ours = plain, theirs(len);
            ASSERT_TRUE(zek::encrypt_buffer(m, ours.data(), ours.size(), text.c_str()));

            BF_KEY ks;
            // The whole 32-byte area is the key, zeros included, whatever the length of the text.
            // Blowfish repeats a short key cyclically, so passing only the text would give a
            // different key schedule for most texts.
            BF_set_key(&ks, 32, key.data());
            std::uint8_t iv[8];
            // A copy is needed because OpenSSL writes the running chain value back into `iv`.
            // Handing it the shared constant would change the start value for later cases.
            std::memcpy(iv, zek::blowfish_chain, 8);
            // Position inside the current keystream block for CFB. Zero starts at a block
            // boundary; OpenSSL updates it, so it is declared afresh for each case.
            int num = 0;
            if (m == 2) {
                // OpenSSL's ECB call handles one 8-byte block, hence the loop; its CBC and CFB
                // calls take the full length at once.
                for (std::size_t i = 0; i < len; i += 8) BF_ecb_encrypt(plain.data() + i, theirs.data() + i, &ks, BF_ENCRYPT);
            } else if (m == 3) {
                BF_cbc_encrypt(plain.data(), theirs.data(), static_cast<long>(len), &ks, iv, BF_ENCRYPT);
            } else {
                BF_cfb64_encrypt(plain.data(), theirs.data(), static_cast<long>(len), &ks, iv, &num, BF_ENCRYPT);
            }
            EXPECT_EQ(ours, theirs) << "method " << m << " len " << len;

            // `ours` has just been compared with OpenSSL's output, so this deciphers it in place
            // and expects the plain text back.
            ASSERT_TRUE(zek::decrypt_buffer(m, ours.data(), ours.size(), text.c_str()));
            EXPECT_EQ(ours, plain);
        }
    }
}

// Triple DES with two keys enciphers with k1, deciphers with k2 and enciphers with k1 again, which
// is why s1 is passed to OpenSSL both first and third.
TEST(CipherAgainstOpenSsl, StandardDesAndTwoKeyTripleDes) {
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
        const bytes k1 = random_bytes(8, seed), k2 = random_bytes(8, seed + 1000);
        const bytes plain = random_bytes(8, seed + 2000);
        DES_key_schedule s1, s2;
        // The unchecked form skips the parity and weak-key tests. Random bytes seldom have odd
        // parity in all eight positions, so a checking call would refuse most of these keys.
        DES_set_key_unchecked(cblock(k1.data()), &s1);
        DES_set_key_unchecked(cblock(k2.data()), &s2);

        bytes theirs(8), ours = plain;
        DES_ecb_encrypt(cblock(plain.data()), cblock(theirs.data()), &s1, DES_ENCRYPT);
        zek::crypt::des d;
        d.set_key(k1.data(), des_bits::standard);
        d.encrypt_block(ours.data());
        EXPECT_EQ(ours, theirs);

        DES_ecb3_encrypt(cblock(plain.data()), cblock(theirs.data()), &s1, &s2, &s1, DES_ENCRYPT);
        zek::crypt::des_ede2 t;
        t.set_key(k1.data(), k2.data(), des_bits::standard);
        // `ours` still holds the single DES result, so it has to be reset to the plain text before
        // the triple DES pass.
        ours = plain;
        t.encrypt_block(ours.data());
        EXPECT_EQ(ours, theirs);
        t.decrypt_block(ours.data());
        EXPECT_EQ(ours, plain);
    }
}

// Runs libmcrypt's Rijndael over `buf` in place.
bool mcrypt_run(const char* algo, const char* mode, const std::uint8_t* key, int key_len, const std::uint8_t* iv,
                bytes& buf, bool enc) {
    // The library's signature takes non-const char pointers, hence the casts. A failed open
    // returns before there is a handle to close.
    MCRYPT m = mcrypt_module_open(const_cast<char*>(algo), nullptr, const_cast<char*>(mode), nullptr);
    if (m == MCRYPT_FAILED) return false;
    // libmcrypt wants a writable start block, so the bytes are copied. Without an iv the copy is
    // taken from the key just to have a readable source, and null is passed on below. The key
    // pointer must therefore have at least one block of bytes behind it, even if key_len is
    // smaller.
    std::vector<std::uint8_t> ivc(iv ? iv : key, (iv ? iv : key) + mcrypt_enc_get_iv_size(m));
    // A negative return means the setup failed. Only a successful setup is followed by the cipher
    // call and by deinit, while the module is closed on both paths.
    bool ok = mcrypt_generic_init(m, const_cast<std::uint8_t*>(key), key_len, iv ? ivc.data() : nullptr) >= 0;
    if (ok) {
        ok = (enc ? mcrypt_generic(m, buf.data(), static_cast<int>(buf.size()))
                  : mdecrypt_generic(m, buf.data(), static_cast<int>(buf.size()))) == 0;
        mcrypt_generic_deinit(m);
    }
    mcrypt_module_close(m);
    return ok;
}

TEST(CipherAgainstMcrypt, RijndaelEveryBlockAndKeySize) {
    struct row { const char* algo; int block; };
    const row rows[] = {{"rijndael-128", 16}, {"rijndael-192", 24}, {"rijndael-256", 32}};
    for (const auto& r : rows) {
        for (int key_len : {16, 24, 32}) {
            // The vector has 32 bytes for each key length. With a 16-byte key and a 32-byte block,
            // mcrypt_run may copy 32 bytes from this pointer because no iv is given.
            const bytes key = random_bytes(32, static_cast<std::uint32_t>(r.block * 100 + key_len));
            // Five blocks, for example 120 bytes with a 24-byte block, so the ECB loop over
            // several blocks is compared as well as the single block.
            const bytes plain = random_bytes(static_cast<std::size_t>(r.block) * 5, static_cast<std::uint32_t>(key_len));
            bytes theirs = plain, ours = plain;
            ASSERT_TRUE(mcrypt_run(r.algo, "ecb", key.data(), key_len, nullptr, theirs, true));
            zek::crypt::CRijndael c;
            ASSERT_TRUE(c.make_key(key.data(), nullptr, key_len, r.block));
            ASSERT_TRUE(c.encrypt(ours.data(), ours.size(), block_mode::ecb));
            EXPECT_EQ(ours, theirs) << r.algo << " key " << key_len;
            ASSERT_TRUE(c.decrypt(ours.data(), ours.size(), block_mode::ecb));
            EXPECT_EQ(ours, plain);
        }
    }
}

TEST(CipherAgainstMcrypt, RijndaelMethodsMatchEcbCbcAndWholeBlockCfb) {
    struct row { std::int32_t method; const char* mode; };
    // In libmcrypt "cfb" feeds back 8 bits at a time, while "ncfb" feeds back whole blocks. Method
    // 7 matches the second, and the two give different bytes.
    const row rows[] = {{5, "ecb"}, {6, "cbc"}, {7, "ncfb"}};
    for (const auto& r : rows) {
        for (std::size_t len : whole_lengths) {
            // The list is shared with Blowfish. Its first length, 8, is below the 32-byte block
            // and would take the short-buffer path, which libmcrypt has no match for.
            if (len % 32) continue;
            const std::string text = random_key(1 + len % 32, static_cast<std::uint32_t>(r.method * 1000 + len));
            const auto key = key_area(text);
            const bytes plain = random_bytes(len, static_cast<std::uint32_t>(len + r.method));
            bytes ours = plain, theirs = plain;
            ASSERT_TRUE(zek::encrypt_buffer(r.method, ours.data(), ours.size(), text.c_str()));
            // The key length passed is the full 32 bytes of the padded area, not the length of the
            // text. ECB takes no start block, so method 5 passes null.
            ASSERT_TRUE(mcrypt_run("rijndael-256", r.mode, key.data(), 32, r.method == 5 ? nullptr : zek::rijndael_chain, theirs, true));
            EXPECT_EQ(ours, theirs) << "method " << r.method << " len " << len;

            // mcrypt_run opens and sets up a new module on each call, so deciphering starts again
            // from the initial chain block and not from where the enciphering ended.
            ASSERT_TRUE(mcrypt_run("rijndael-256", r.mode, key.data(), 32, r.method == 5 ? nullptr : zek::rijndael_chain, theirs, false));
            EXPECT_EQ(theirs, plain);
            ASSERT_TRUE(zek::decrypt_buffer(r.method, ours.data(), ours.size(), text.c_str()));
            EXPECT_EQ(ours, plain);
        }
    }
}

// ---------------------------------------------------------------------------
// The pack's DES layout, checked against a slow implementation that follows
// the tables bit by bit, in arrays of single bits.

struct reference_des {
    // Selects the bit numbering. When set, bit 0 of a byte counts as its first bit; when clear,
    // bit 7 does, as in standard DES. It also changes the S-box output order, the way deciphering
    // runs and the final order of the halves.
    bool pack;
    // The sixteen round keys, one bit per int, filled by the constructor. crypt only reads them,
    // so one object can process many blocks in either direction.
    int sub[16][48];

    using bits64 = std::array<int, 64>;

    bits64 unpack(const std::uint8_t* b) const {
        bits64 x{};
        for (int n = 0; n < 64; ++n) {
            // For n = 10 the byte is 1 in both layouts; the bit is 2 in the pack layout and 7 - 2
            // = 5 in the standard one.
            const int bit = pack ? n % 8 : 7 - n % 8;
            x[n] = (b[n / 8] >> bit) & 1;
        }
        return x;
    }
    // Inverse of unpack with the same numbering. The block is cleared first because bits are only
    // ORed in.
    void repack(const bits64& x, std::uint8_t* b) const {
        std::memset(b, 0, 8);
        for (int n = 0; n < 64; ++n) {
            const int bit = pack ? n % 8 : 7 - n % 8;
            b[n / 8] = static_cast<std::uint8_t>(b[n / 8] | (x[n] << bit));
        }
    }

    // Builds the key schedule: 56 of the 64 key bits are picked by pc1, and each round rotates
    // both halves and picks 48 bits by pc2. The rotations add up, since each round starts from the
    // halves the last one left.
    reference_des(const std::uint8_t* key, bool pack_layout) : pack(pack_layout) {
        namespace t = zek::crypt::des_tables;
        const bits64 k = unpack(key);
        int cd[56];
        // The tables count bits from 1 and the arrays from 0, hence the -1 here and at the other
        // table lookups.
        for (int j = 0; j < 56; ++j) cd[j] = k[t::pc1[j] - 1];
        for (int r = 0; r < 16; ++r) {
            for (int s = 0; s < t::shifts[r]; ++s) {
                // Rotates C (entries 0 to 27) and D (28 to 55) left by one place. The first bit of
                // each half is saved because the loop overwrites it, and it goes back in at the
                // end of its own half.
                const int c0 = cd[0], d0 = cd[28];
                for (int j = 0; j < 27; ++j) {
                    cd[j] = cd[j + 1];
                    cd[28 + j] = cd[29 + j];
                }
                cd[27] = c0;
                cd[55] = d0;
            }
            for (int j = 0; j < 48; ++j) sub[r][j] = cd[t::pc2[j] - 1];
        }
    }

    // One DES round function: widen the 32-bit half to 48 bits, XOR the round key, replace each
    // group of six bits by four through its S-box, then permute. `out` is overwritten in full, and
    // the caller does the XOR with the other half.
    void f(const int* r, const int* k, int* out) const {
        namespace t = zek::crypt::des_tables;
        int x[48], s[32];
        for (int j = 0; j < 48; ++j) x[j] = r[t::e[j] - 1] ^ k[j];
        for (int i = 0; i < 8; ++i) {
            const int* b = x + 6 * i;
            // The outer two bits choose the row and the inner four the column. Bits 0 1 1 0 1 1
            // give row 1 and column 13, so entry 16 + 13 = 29.
            const int v = t::sbox[i][16 * (2 * b[0] + b[5]) + 8 * b[1] + 4 * b[2] + 2 * b[3] + b[4]];
            // The S-box value is spread low bit first in the pack layout and high bit first in the
            // standard one. A value of 1 gives 1 0 0 0 or 0 0 0 1.
            for (int q = 0; q < 4; ++q) s[4 * i + q] = pack ? (v >> q) & 1 : (v >> (3 - q)) & 1;
        }
        for (int j = 0; j < 32; ++j) out[j] = s[t::p[j] - 1];
    }

    void crypt(std::uint8_t* block, bool enc) const {
        namespace t = zek::crypt::des_tables;
        const bits64 m = unpack(block);
        int l[32], r[32], fo[32];
        for (int j = 0; j < 32; ++j) {
            l[j] = m[t::ip[j] - 1];
            r[j] = m[t::ip[32 + j] - 1];
        }
        // Pack encipherment stores the halves unswapped, so the standard trick of rerunning the
        // same rounds with reversed keys would not undo it. Each round is taken back directly
        // instead: the left half holds the old right half, so f is fed from it and the keys run
        // from 15 down to 0.
        if (pack && !enc) {
            for (int i = 15; i >= 0; --i) {
                f(l, sub[i], fo);
                for (int j = 0; j < 32; ++j) {
                    // The new left bit needs the old right bit, so it is worked out before r[j] is
                    // replaced. `fo` was computed from the whole half beforehand, so updating bit
                    // by bit does not disturb it.
                    const int nl = r[j] ^ fo[j];
                    r[j] = l[j];
                    l[j] = nl;
                }
            }
        } else {
            for (int n = 0; n < 16; ++n) {
                // Standard deciphering differs from enciphering only in the key order. The pack
                // layout comes here for enciphering alone and so uses the keys from 0 up.
                f(r, sub[enc ? n : 15 - n], fo);
                for (int j = 0; j < 32; ++j) {
                    const int nr = l[j] ^ fo[j];
                    l[j] = r[j];
                    r[j] = nr;
                }
            }
        }
        bits64 pre{}, out{};
        for (int j = 0; j < 32; ++j) {
            // Standard DES swaps the halves before the final permutation, which is what lets the
            // same rounds decipher. The pack layout leaves them as left, right.
            pre[j] = pack ? l[j] : r[j];
            pre[32 + j] = pack ? r[j] : l[j];
        }
        for (int j = 0; j < 64; ++j) out[j] = pre[t::fp[j] - 1];
        repack(out, block);
    }
};

// The reference reads its tables from the engine's own des_tables. Comparing it with OpenSSL in
// the standard layout therefore checks those tables along with the bit code, before the next test
// relies on both.
TEST(CipherDes, ReferenceInStandardLayoutMatchesOpenSsl) {
    for (std::uint32_t seed = 0; seed < 32; ++seed) {
        const bytes key = random_bytes(8, seed), plain = random_bytes(8, seed + 77);
        DES_key_schedule ks;
        DES_set_key_unchecked(cblock(key.data()), &ks);
        bytes theirs(8), ours = plain;
        DES_ecb_encrypt(cblock(plain.data()), cblock(theirs.data()), &ks, DES_ENCRYPT);
        reference_des ref(key.data(), false);
        ref.crypt(ours.data(), true);
        EXPECT_EQ(ours, theirs);
        ref.crypt(ours.data(), false);
        EXPECT_EQ(ours, plain);
    }
}

TEST(CipherDes, PackLayoutMatchesReferenceBothWays) {
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
        const bytes key = random_bytes(8, seed), plain = random_bytes(8, seed + 500);
        reference_des ref(key.data(), true);
        zek::crypt::des d;
        d.set_key(key.data(), des_bits::pack);

        bytes want = plain, got = plain;
        // The two implementations work on separate copies and are compared after enciphering, then
        // each deciphers its own copy back to the plain text.
        ref.crypt(want.data(), true);
        d.encrypt_block(got.data());
        EXPECT_EQ(got, want);
        ref.crypt(want.data(), false);
        d.decrypt_block(got.data());
        EXPECT_EQ(got, plain);
        EXPECT_EQ(want, plain);

        // Deciphering a block that was never enciphered is the same function too.
        want = plain;
        got = plain;
        ref.crypt(want.data(), false);
        d.decrypt_block(got.data());
        EXPECT_EQ(got, want);
    }
}

// Uses the key and plain text of the first standard DES row, whose published answer must not
// appear. It would catch a des_bits argument that has no effect.
TEST(CipherDes, PackLayoutDiffersFromStandardDes) {
    const bytes key = from_hex("133457799bbcdff1");
    bytes b = from_hex("0123456789abcdef");
    zek::crypt::des d;
    d.set_key(key.data(), des_bits::pack);
    d.encrypt_block(b.data());
    EXPECT_NE(to_hex(b), "85e813540f0ab405");
}

// Method 8 is single DES for key texts up to 8 characters and two-key triple
// DES from 9 on; characters after the 16th take no part.
TEST(CipherDes, MethodEightPicksSingleOrTripleByKeyLength) {
    struct row { std::string text; bool triple; };
    const row rows[] = {
        {"k", false}, {"pack-key", false}, {"pack-key!", true}, {"0123456789abcdef", true},
        {"0123456789abcdefXYZ", true}, {std::string(32, 'z'), true},
    };
    const bytes plain = random_bytes(64, 8);
    for (const auto& r : rows) {
        // Zero fill supplies the missing key bytes. "pack-key!" makes the second key '!' and seven
        // zeros, and "k" makes the first key 'k' and seven zeros.
        const auto area = key_area(r.text);
        reference_des k1(area.data(), true), k2(area.data() + 8, true);
        bytes want = plain;
        // Each block is processed on its own, with no value carried over, so the comparison also
        // shows that method 8 runs in ECB fashion.
        for (std::size_t i = 0; i < want.size(); i += 8) {
            k1.crypt(want.data() + i, true);
            if (r.triple) {
                // The middle step of the triple form deciphers with the second key, using the pack
                // layout's own deciphering rounds.
                k2.crypt(want.data() + i, false);
                k1.crypt(want.data() + i, true);
            }
        }
        bytes got = plain;
        ASSERT_TRUE(zek::encrypt_buffer(8, got.data(), got.size(), r.text.c_str()));
        EXPECT_EQ(got, want) << r.text;
        ASSERT_TRUE(zek::decrypt_buffer(8, got.data(), got.size(), r.text.c_str()));
        EXPECT_EQ(got, plain) << r.text;
    }
    bytes a = plain, b = plain;
    // Both texts share their first 16 characters and are longer than 8, so both take the triple
    // path with the same two keys.
    zek::encrypt_buffer(8, a.data(), a.size(), "0123456789abcdef");
    zek::encrypt_buffer(8, b.data(), b.size(), "0123456789abcdef-and-more");
    EXPECT_EQ(a, b);
}

TEST(CipherDes, MethodEightLeavesTheTailAfterWholeBlocksPlain) {
    for (std::size_t len : {std::size_t{1}, std::size_t{7}, std::size_t{9}, std::size_t{15}, std::size_t{1001}}) {
        const bytes plain = random_bytes(len, static_cast<std::uint32_t>(len));
        bytes b = plain;
        ASSERT_TRUE(zek::encrypt_buffer(8, b.data(), b.size(), "tail-key"));
        // Length 15 gives 8 whole bytes and 7 left over; 1001 gives 1000 and 1. Lengths 1 and 7
        // give 0, so the entire buffer must come back unchanged.
        const std::size_t whole = len - len % 8;
        EXPECT_TRUE(std::equal(b.begin() + static_cast<std::ptrdiff_t>(whole), b.end(), plain.begin() + static_cast<std::ptrdiff_t>(whole))) << len;
        // Enciphering the whole blocks alone must give the same bytes as enciphering them with a
        // tail behind, so the tail has no influence on what comes before it.
        bytes head(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(whole));
        zek::encrypt_buffer(8, head.data(), head.size(), "tail-key");
        EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin())) << len;
        ASSERT_TRUE(zek::decrypt_buffer(8, b.data(), b.size(), "tail-key"));
        EXPECT_EQ(b, plain) << len;
    }
}

// A buffer longer than 0x7FFFFFF8 bytes is left alone under method 8 and the
// call succeeds. The mapping has no access rights: a touch would crash.
TEST(CipherDes, MethodEightLeavesHugeBuffersAlone) {
    // One block more than the limit, so the length is still a multiple of 8 and only its size can
    // be the reason for leaving the buffer alone.
    const std::size_t len = zek::des_max_length + 8;
    // PROT_NONE makes reads fault as well as writes, and MAP_NORESERVE asks for no swap space to
    // back the roughly 2 GiB range.
    void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_TRUE(zek::encrypt_buffer(8, p, len, "huge"));
    EXPECT_TRUE(zek::decrypt_buffer(8, p, len, "huge"));
    munmap(p, len);
}

// The expected bytes are made one after another first. Then four threads with different keys,
// covering single and triple DES, run at the same time; key or schedule state shared between calls
// would mix them up and break the comparison.
TEST(CipherDes, ThreadsEncipherSideBySide) {
    const bytes plain = random_bytes(4096, 99);
    const std::string keys[4] = {"a", "longer-key-text", "8charkey", "zzzzzzzzzzzzzzzzzzzz"};
    bytes want[4];
    for (int t = 0; t < 4; ++t) {
        want[t] = plain;
        zek::encrypt_buffer(8, want[t].data(), want[t].size(), keys[t].c_str());
    }
    bool same[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference, which holds because all threads are joined before those
        // variables go out of scope.
        threads.emplace_back([&, t] {
            bool ok = true;
            for (int i = 0; i < 50; ++i) {
                bytes b = plain;
                zek::encrypt_buffer(8, b.data(), b.size(), keys[t].c_str());
                ok = ok && b == want[t];
            }
            // Each thread writes its own element once, and the main thread reads the array only
            // after the joins, so no lock is needed.
            same[t] = ok;
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(same[t]) << keys[t];
}

// ---------------------------------------------------------------------------
// The rules every method follows.

std::size_t block_of(std::int32_t method) {
    // RC4 is a stream cipher, so a block of 1 means it has neither short buffers nor tails.
    if (method == 1) return 1;
    if (method >= 5 && method <= 7) return 32;
    return 8;
}

TEST(CipherMethods, RoundTripAtEdgeLengths) {
    for (std::int32_t m : all_methods) {
        const std::size_t b = block_of(m);
        // Fixed edges are joined by edges around the method's own block: for method 5 these are
        // 31, 32, 33 and 67, for method 2 they are 7, 8, 9 and 19. Some values repeat, which does
        // no harm. The last length is five bytes past 1 MiB.
        const std::size_t lengths[] = {0, 1, 7, 8, 9, 31, 32, 33, b - 1, b, b + 1, 2 * b + 3, 1000, (1u << 20) + 5};
        for (std::size_t len : lengths) {
            const bytes plain = random_bytes(len, static_cast<std::uint32_t>(m * 7919 + len));
            bytes buf = plain;
            const std::string key = random_key(1 + len % 32, static_cast<std::uint32_t>(len));
            ASSERT_TRUE(zek::encrypt_buffer(m, buf.data(), buf.size(), key.c_str()));
            // Only method 8 may leave a buffer below one block as it is.
            if (len > 0 && !(m == 8 && len < 8)) {
                // A very short text could by chance encipher to itself, for example where an RC4
                // keystream byte is zero. Fixed seeds keep the result the same on each run, but
                // changing them may bring up such a case.
                EXPECT_NE(buf, plain) << "method " << m << " len " << len;
            }
            ASSERT_TRUE(zek::decrypt_buffer(m, buf.data(), buf.size(), key.c_str()));
            EXPECT_EQ(buf, plain) << "method " << m << " len " << len;
        }
    }
}

// Combines length zero with bad methods, null and empty keys, and then a null buffer. With any
// other length most of these would fail, so a caller with nothing to process need not check its
// method or key first.
TEST(CipherMethods, LengthZeroSucceedsBeforeAnyOtherCheck) {
    std::uint8_t b[4] = {1, 2, 3, 4};
    for (std::int32_t m : {-1, 0, 1, 8, 9}) {
        for (const char* key : {static_cast<const char*>(nullptr), "", "key"}) {
            EXPECT_TRUE(zek::encrypt_buffer(m, b, 0, key));
            EXPECT_TRUE(zek::decrypt_buffer(m, b, 0, key));
        }
    }
    EXPECT_TRUE(zek::encrypt_buffer(1, nullptr, 0, "key"));
    EXPECT_EQ(b[0], 1);
}

TEST(CipherMethods, BadMethodOrKeyFailsAndLeavesTheBuffer) {
    // These strings must outlive `rows`, which keeps only the pointers from c_str().
    const std::string k32(32, 'k'), k33(33, 'k');
    struct row { std::int32_t method; const char* key; };
    const row rows[] = {
        {0, "key"}, {9, "key"}, {-1, "key"}, {INT32_MIN, "key"},
        {1, nullptr}, {1, ""}, {4, nullptr}, {8, ""},
        {2, k33.c_str()}, {3, k33.c_str()}, {4, k33.c_str()}, {5, k33.c_str()},
        {6, k33.c_str()}, {7, k33.c_str()}, {8, k33.c_str()},
    };
    const bytes plain = random_bytes(40, 1);
    for (const auto& r : rows) {
        bytes b = plain;
        EXPECT_FALSE(zek::encrypt_buffer(r.method, b.data(), b.size(), r.key)) << r.method;
        EXPECT_FALSE(zek::decrypt_buffer(r.method, b.data(), b.size(), r.key)) << r.method;
        EXPECT_EQ(b, plain) << r.method;
    }
    // The counterpart of the 33-character rows: exactly 32 characters are still accepted by all
    // eight methods.
    for (std::int32_t m : all_methods) {
        bytes b = plain;
        EXPECT_TRUE(zek::encrypt_buffer(m, b.data(), b.size(), k32.c_str())) << m;
    }
    bytes b = plain;
    // RC4 has no 32-character limit, so the key that methods 2 to 8 refuse works here. The next
    // line shows that a null buffer fails once the length is not zero.
    EXPECT_TRUE(zek::encrypt_buffer(1, b.data(), b.size(), k33.c_str()));
    EXPECT_FALSE(zek::encrypt_buffer(1, nullptr, 4, "key"));
}

// XOR with one value is its own inverse, so enciphering and deciphering must give the same bytes.
// The value depends on the cipher family and not on the mode or key, and the limit is one block: 7
// bytes for Blowfish, 31 for Rijndael.
TEST(CipherMethods, BufferBelowOneBlockIsXoredWithTheFamilyValue) {
    struct row { std::int32_t method; std::size_t len; std::uint8_t value; };
    const row rows[] = {
        {2, 1, zek::blowfish_short_xor}, {3, 7, zek::blowfish_short_xor}, {4, 7, zek::blowfish_short_xor},
        {2, 7, zek::blowfish_short_xor}, {5, 1, zek::rijndael_short_xor}, {6, 31, zek::rijndael_short_xor},
        {7, 31, zek::rijndael_short_xor}, {5, 31, zek::rijndael_short_xor}, {7, 9, zek::rijndael_short_xor},
    };
    for (const auto& r : rows) {
        const bytes plain = random_bytes(r.len, static_cast<std::uint32_t>(r.len));
        for (bool enc : {true, false}) {
            bytes b = plain;
            ASSERT_TRUE(enc ? zek::encrypt_buffer(r.method, b.data(), b.size(), "short")
                            : zek::decrypt_buffer(r.method, b.data(), b.size(), "short"));
            for (std::size_t i = 0; i < r.len; ++i) EXPECT_EQ(b[i], plain[i] ^ r.value) << r.method << " at " << i;
        }
    }
    // A zero value would leave short buffers as plain text while the loops above still passed.
    EXPECT_NE(zek::blowfish_short_xor, 0);
    EXPECT_NE(zek::rijndael_short_xor, 0);
}

TEST(CipherMethods, BytesAfterTheLastWholeBlockStayPlain) {
    struct row { std::int32_t method; std::size_t len; };
    // Each length leaves a remainder: 63 under method 6 is one block and 31 loose bytes, 70 under
    // method 7 is two blocks and 6. Such a tail stays as it is, unlike a whole buffer of the same
    // size, which is XORed.
    const row rows[] = {{2, 20}, {3, 20}, {4, 23}, {5, 33}, {6, 63}, {7, 70}};
    for (const auto& r : rows) {
        const std::size_t whole = r.len - r.len % block_of(r.method);
        const bytes plain = random_bytes(r.len, static_cast<std::uint32_t>(r.len));
        bytes b = plain;
        ASSERT_TRUE(zek::encrypt_buffer(r.method, b.data(), b.size(), "tail"));
        for (std::size_t i = whole; i < r.len; ++i) EXPECT_EQ(b[i], plain[i]) << r.method << " at " << i;
        bytes head(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(whole));
        ASSERT_TRUE(zek::encrypt_buffer(r.method, head.data(), head.size(), "tail"));
        EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin())) << r.method;
    }
}

// Changing the first plain byte changes every later block under CBC and CFB,
// and only the first under ECB.
TEST(CipherMethods, ChainingSpreadsAChangeOverLaterBlocks) {
    for (std::int32_t m : {2, 3, 4, 5, 6, 7, 8}) {
        const std::size_t b = block_of(m);
        const bytes plain = random_bytes(64, 64);
        bytes x = plain, y = plain;
        y[0] ^= 1;
        ASSERT_TRUE(zek::encrypt_buffer(m, x.data(), x.size(), "chain"));
        ASSERT_TRUE(zek::encrypt_buffer(m, y.data(), y.size(), "chain"));
        const bool chained = m == 3 || m == 4 || m == 6 || m == 7;
        // The 64 bytes make eight blocks for the 8-byte ciphers and two for Rijndael, so there is
        // at least one later block to look at for each method.
        for (std::size_t blk = 0; blk < 64 / b; ++blk) {
            const bool differs = !std::equal(x.begin() + static_cast<std::ptrdiff_t>(blk * b),
                                             x.begin() + static_cast<std::ptrdiff_t>((blk + 1) * b),
                                             y.begin() + static_cast<std::ptrdiff_t>(blk * b));
            // The first block holds the changed byte and must differ in all modes. A later block
            // sees the change only through the previous cipher block, which the four chained
            // methods feed forward.
            EXPECT_EQ(differs, blk == 0 || chained) << "method " << m << " block " << blk;
        }
    }
}

TEST(CipherMethods, Rc4UsesOnlyTheFirst256CharactersOfTheKey) {
    std::string a(300, 'a'), b(300, 'a'), c(300, 'a');
    // Index 255 is the last character that counts and 256 the first that does not. `b` changes
    // only ignored characters, at 256 and 299, while `c` changes the last used one.
    b[256] = 'b';
    b[299] = 'c';
    c[255] = 'c';
    const bytes plain = random_bytes(1000, 5);
    bytes xa = plain, xb = plain, xc = plain;
    ASSERT_TRUE(zek::encrypt_buffer(1, xa.data(), xa.size(), a.c_str()));
    ASSERT_TRUE(zek::encrypt_buffer(1, xb.data(), xb.size(), b.c_str()));
    ASSERT_TRUE(zek::encrypt_buffer(1, xc.data(), xc.size(), c.c_str()));
    EXPECT_EQ(xa, xb);
    EXPECT_NE(xa, xc);
}

TEST(CipherMethods, KeyAreasAreZeroFilledAfterTheText) {
    // One object is built again and again on purpose, so bytes left from an earlier text would
    // show up in the later checks.
    zek::cipher_key k;
    ASSERT_TRUE(k.build(1, "abc"));
    EXPECT_EQ(std::memcmp(k.rc4, "abc", 3), 0);
    for (std::size_t i = 3; i < sizeof k.rc4; ++i) EXPECT_EQ(k.rc4[i], 0) << i;
    ASSERT_TRUE(k.build(5, std::string(32, 'x').c_str()));
    // The block area has room for at least one byte beyond the 32-character maximum, and that byte
    // must be zero after a text of full length.
    EXPECT_EQ(k.block[32], 0);
    // The 32 'x' bytes of the previous build must be gone from index 2 on, or the key would depend
    // on what the object held before.
    ASSERT_TRUE(k.build(2, "xy"));  // a shorter text after a longer one
    EXPECT_EQ(std::memcmp(k.block, "xy", 2), 0);
    for (std::size_t i = 2; i < sizeof k.block; ++i) EXPECT_EQ(k.block[i], 0) << i;
    EXPECT_EQ(k.text_length, 2u);
}

// ---------------------------------------------------------------------------
// Frozen answers: packs already written depend on these bytes. They pin the
// initial chain blocks, the short-buffer values, the key building and the
// pack DES layout.

bytes counting(std::size_t n) {
    bytes b(n);
    // Gives 1, 8, 15 and so on, wrapping at 256: index 36 gives 253 and index 37 gives 260 - 256 =
    // 4. The fixed pattern makes untouched bytes easy to recognise in the frozen answers.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

TEST(CipherFrozen, EveryMethodGivesTheSameBytesAsEver) {
    struct row { std::int32_t method; const char* key; std::size_t len; const char* cipher; };
    // Plain tails can be read off: the 20-byte rows end in 71787f86, which is the pattern at
    // indexes 16 to 19, and the 70-byte rows end in the six bytes from index 64. The 5-byte rows
    // show the short XOR: 01 becomes 5d under method 2, so the value is 5c, and a2 under method 5,
    // so it is a3.
    const row rows[] = {
        {1, "vellmar-pack-key", 24, "54ac1ccda06834987be42c12f594f92b92b406977e345726"},
        {2, "vellmar-pack-key", 20, "f5bd19ec254a2acbd7a1fbf1fca6193271787f86"},
        {3, "vellmar-pack-key", 20, "06a3537c2dc8ab87083c9d425a59d14171787f86"},
        {4, "vellmar-pack-key", 20, "b395d8318e01a19d068b052b0221728471787f86"},
        {2, "vellmar-pack-key", 5, "5d54534a41"},
        {5, "vellmar-pack-key", 70,
         "ac397148568bb880b3a3e4cd387dff348101db6d8599b81cee537e21d0493b8b"
         "0be599a0109409a885733a23fba41f27aff5d1d6fb8186aac675270ccaf12dc0"
         "c1c8cfd6dde4"},
        {6, "vellmar-pack-key", 70,
         "3b0972c90d8d032e790c29043f7d99c39f3e8d95fc4d747d3b40039460c754ff"
         "e7f2b6cc89401e9cb57e1bf25fddbb3cdf308ee59838eb5b2e6db4884c846c58"
         "c1c8cfd6dde4"},
        {7, "vellmar-pack-key", 70,
         "4c57efdc282861b2eab7765e2d48824eb213e0214e62e1fc776c2539b1053054"
         "f1a525e9037a4fa212654a99a06db463823411c7858196d80a3e3c2e97db6c2f"
         "c1c8cfd6dde4"},
        {5, "vellmar-pack-key", 5, "a2abacb5be"},
        {8, "vellmar!", 20, "cc8d25b7abc2aff793f6c5fa7811dd9771787f86"},
        {8, "vellmar-pack-key", 20, "196a08224d7c927af811638eece3dbfa71787f86"},
    };
    for (const auto& r : rows) {
        bytes b = counting(r.len);
        ASSERT_TRUE(zek::encrypt_buffer(r.method, b.data(), b.size(), r.key));
        // A mismatch here means that existing packs would no longer decipher, even if the round
        // trip below still passes, since that only shows the two directions agree with each other.
        EXPECT_EQ(to_hex(b), r.cipher) << "method " << r.method << " len " << r.len;
        ASSERT_TRUE(zek::decrypt_buffer(r.method, b.data(), b.size(), r.key));
        EXPECT_EQ(b, counting(r.len));
    }
}

}  // namespace
