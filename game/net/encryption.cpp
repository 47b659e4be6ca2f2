/*
 * Makes a random session key of lowercase letters, encrypts it with an RSA public key and XORs
 * traffic with the RC4 stream the key gives. init_encrypt goes first: it fills the key, has
 * EncPublicRSA write the encrypted copy and then keys both RC4 states through reset_rc4_keys.
 * send_rc4 and recv_rc4 hand out those shared states, whose positions move with each byte run
 * through them.
 */
#include "game/net/encryption.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

#include "game/misc/logs.h"
#include "game/misc/trace_time.h"

namespace gamengine::net {

// length must not be 0, since it divides the index into the key. A short key repeats, and j wraps
// at 256: a key starting with 'a' (97) first swaps entries 0 and 97.
void rc4_state::set_key(const std::uint8_t* key, std::size_t length) {
    for (int k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
    std::uint8_t j = 0;
    for (int k = 0; k < 256; ++k) {
        j = static_cast<std::uint8_t>(j + s_[k] + key[static_cast<std::size_t>(k) % length]);
        std::uint8_t t = s_[k];
        s_[k] = s_[j];
        s_[j] = t;
    }
    i_ = 0;
    j_ = 0;
}

// The position is kept between calls, so 10 bytes and then 6 give the same as 16 at once. A byte
// skipped or run twice puts the stream out of step with the other side.
void rc4_state::run(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    std::uint8_t i = i_, j = j_;
    for (std::size_t k = 0; k < n; ++k) {
        i = static_cast<std::uint8_t>(i + 1);
        const std::uint8_t si = s_[i];
        j = static_cast<std::uint8_t>(j + si);
        const std::uint8_t sj = s_[j];
        s_[i] = sj;
        s_[j] = si;
        out[k] = in[k] ^ s_[static_cast<std::uint8_t>(si + sj)];
    }
    i_ = i;
    j_ = j;
}

namespace {

std::uint8_t g_session_key[k_session_key_size];
std::uint8_t g_encrypted[k_encrypted_key_capacity];
int g_encrypted_length = 0;
rc4_state g_send;
rc4_state g_recv;

}  // namespace

rc4_state& send_rc4() { return g_send; }
rc4_state& recv_rc4() { return g_recv; }
const std::uint8_t* session_key() { return g_session_key; }

const std::uint8_t* encrypted_session_key(int* length) {
    *length = g_encrypted_length > 0 ? g_encrypted_length : 0;
    return g_encrypted;
}

void reset_rc4_keys() {
    g_send.set_key(g_session_key, k_session_key_size);
    g_recv.set_key(g_session_key, k_session_key_size);
}

int EncPublicRSA() {
    timed_section section(100, false, "EncPublicRSA");
    BIO* bio = BIO_new_file("init/pub.pem", "r");
    if (bio == nullptr) {
        assert_report("init/pub.pem", "0", "encryption", 1, "bio");
        return -1;
    }
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        assert_report("init/pub.pem", "0", "encryption", 2, "rsa");
        EVP_PKEY_free(key);
        return -1;
    }
    const int bits = EVP_PKEY_get_bits(key);
    if (bits < k_min_rsa_bits) {
        assert_report_num("rsa key too small", bits, "encryption", 3, "bits >= 1024");
        EVP_PKEY_free(key);
        return -1;
    }
    // At most the 64 letters, and never more than the padding leaves room for.
    const int room = EVP_PKEY_get_size(key) - 11;
    // The smallest accepted key, 1024 bits, is 128 bytes long and leaves room for 117, so all 64
    // letters fit.
    const std::size_t n = room <= 64 ? static_cast<std::size_t>(room) : 64;
    int result = -1;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t out_len = sizeof g_encrypted;
    if (ctx != nullptr && EVP_PKEY_encrypt_init(ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_encrypt(ctx, g_encrypted, &out_len, g_session_key, n) > 0)
        result = static_cast<int>(out_len);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (result < 0) assert_report("rsa encrypt", "0", "encryption", 4, "result >= 0");
    return result;
}

int init_encrypt() {
    timed_section section(100, false, "init_encrypt");
    std::memset(g_session_key, 0, sizeof g_session_key);
    std::uint8_t random[k_session_key_size];
    if (RAND_bytes(random, sizeof random) != 1) return 0;
    // 256 is a multiple of 2 but not of 26: reject the top values so every letter is equally likely.
    for (std::size_t k = 0; k < k_session_key_size; ++k) {
        std::uint8_t r = random[k];
        // 234 is 9 * 26, so 233 still gives 'z', while 234 to 255 are drawn again one byte at a
        // time.
        while (r >= 234) {
            if (RAND_bytes(&r, 1) != 1) return 0;
        }
        g_session_key[k] = static_cast<std::uint8_t>('a' + r % 26);
    }
    std::memset(g_encrypted, 0, sizeof g_encrypted);
    g_encrypted_length = EncPublicRSA();
    if (g_encrypted_length <= 0) {
        g_encrypted_length = 0;
        return 0;
    }
    // Reached only with an encrypted key in hand; a failure above leaves both streams as they
    // were.
    reset_rc4_keys();
    return 1;
}

}  // namespace gamengine::net
