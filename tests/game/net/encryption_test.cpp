// Session encryption: our RC4 against OpenSSL's, the RSA-wrapped session key
// and the key-size floor.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "game/net/encryption.h"
#include "platform/process.h"
#include "tests/support/scratch.h"

namespace {

using namespace gamengine::net;

// Compares the RC4 stream with OpenSSL's own cipher and opens the wrapped session key with the
// matching RSA private key. openssl_rc4 supplies the reference bytes for the stream test. The
// SessionKey fixture moves into a scratch directory and writes only the public half of a fresh key
// pair to init/pub.pem. The private half stays in key_, so decrypt can recover what
// encrypted_session_key returns. A test that expects success has to call write_key before
// init_encrypt.
std::vector<std::uint8_t> openssl_rc4(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& data) {
    // RC4 sits in OpenSSL's legacy provider. Loading any provider explicitly turns off the
    // automatic fallback to the default one, so that is loaded too. The statics make both loads
    // happen once per process.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    EXPECT_NE(legacy, nullptr);
    EXPECT_NE(deflt, nullptr);
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    EXPECT_NE(rc4, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The cipher is set without a key first, because the key length has to change from RC4's
    // default of 16 bytes before the key is read. Otherwise a 1-byte key would be read as 16
    // bytes.
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx, rc4, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())), 1);
    EXPECT_EQ(EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr), 1);
    std::vector<std::uint8_t> out(data.size());
    int n = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(rc4);
    return out;
}

TEST(Rc4, MatchesOpenSslAcrossKeyLengthsAndSplitRuns) {
    std::vector<std::uint8_t> data(5000);
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 31 + 7);
    // 1 and 256 bytes are the shortest and longest keys RC4 takes, and 64 is the session key's
    // length.
    for (std::size_t key_len : {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{64}, std::size_t{256}}) {
        std::vector<std::uint8_t> key(key_len);
        for (std::size_t k = 0; k < key_len; ++k) key[k] = static_cast<std::uint8_t>('a' + (k * 7) % 26);
        const auto want = openssl_rc4(key, data);
        // The stream carries on across runs: frames of uneven sizes give the same bytes.
        rc4_state s;
        s.set_key(key.data(), key.size());
        std::vector<std::uint8_t> got(data.size());
        std::size_t at = 0;
        // These steps consume 6 + 1 + 999 + 3 = 1009 bytes, which leaves 3991 for the last run.
        for (std::size_t step : {6u, 1u, 999u, 3u}) {
            s.run(data.data() + at, got.data() + at, step);
            at += step;
        }
        s.run(data.data() + at, got.data() + at, data.size() - at);
        EXPECT_EQ(got, want) << key_len;
    }
}

class SessionKey : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        std::filesystem::create_directories(dir_ / "init");
    }
    void TearDown() override {
        // Freeing a null key is allowed, so a test that never calls write_key tears down the same
        // way.
        EVP_PKEY_free(key_);
        platform::set_current_dir(old_);
    }
    void write_key(unsigned bits) {
        EVP_PKEY_free(key_);
        key_ = EVP_RSA_gen(bits);
        ASSERT_NE(key_, nullptr);
        BIO* bio = BIO_new_file("init/pub.pem", "w");
        ASSERT_EQ(PEM_write_bio_PUBKEY(bio, key_), 1);
        // Freeing the BIO flushes and closes the file, so a following init_encrypt reads the whole
        // key.
        BIO_free(bio);
    }
    std::vector<std::uint8_t> decrypt(const std::uint8_t* in, int n) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
        EXPECT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
        // len goes in as the buffer's capacity and comes back as the plaintext's size, to which
        // out is then cut.
        std::size_t len = 1024;
        std::vector<std::uint8_t> out(len);
        EXPECT_EQ(EVP_PKEY_decrypt(ctx, out.data(), &len, in, static_cast<std::size_t>(n)), 1);
        EVP_PKEY_CTX_free(ctx);
        out.resize(len);
        return out;
    }
    vell_test::ScratchDir dir_;
    std::string old_;
    EVP_PKEY* key_ = nullptr;
};

TEST_F(SessionKey, CarriesAllSixtyFourLettersAndKeysBothStreamsAlike) {
    write_key(1024);
    ASSERT_EQ(init_encrypt(), 1);
    int n = 0;
    const std::uint8_t* enc = encrypted_session_key(&n);
    // RSA output is as long as the modulus: 1024 / 8 = 128 bytes, whatever the plaintext's length.
    ASSERT_EQ(n, 128);
    const auto plain = decrypt(enc, n);
    ASSERT_EQ(plain, std::vector<std::uint8_t>(session_key(), session_key() + 64));
    for (std::uint8_t c : plain) EXPECT_TRUE(c >= 'a' && c <= 'z');
    // Both streams from the same key: what one encrypts the other decrypts,
    // and a re-key starts both from the beginning again.
    std::uint8_t text[32] = "the same key both ways";
    std::uint8_t a[32], b[32];
    send_rc4().run(text, a, sizeof text);
    recv_rc4().run(a, b, sizeof text);
    EXPECT_EQ(std::memcmp(b, text, sizeof text), 0);
    reset_rc4_keys();
    std::uint8_t again[32];
    send_rc4().run(text, again, sizeof text);
    EXPECT_EQ(std::memcmp(again, a, sizeof text), 0);
}

TEST_F(SessionKey, RefusesSmallKeysAndMissingFiles) {
    EXPECT_EQ(init_encrypt(), 0);  // no file
    // Starting at 1 shows that the call itself writes the zero.
    int n = 1;
    encrypted_session_key(&n);
    EXPECT_EQ(n, 0);
    write_key(512);
    EXPECT_EQ(EncPublicRSA(), -1);
    EXPECT_EQ(init_encrypt(), 0);
    // The PEM markers are intact but the body holds no public key, so this refusal comes from
    // parsing and not from a missing file.
    FILE* f = std::fopen("init/pub.pem", "w");
    std::fputs("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", f);
    std::fclose(f);
    EXPECT_EQ(init_encrypt(), 0);
}

}  // namespace
