// Throughput of the pack cipher methods on 1 MiB buffers (key set-up
// included, as every call builds its key), each beside OpenSSL doing the same
// work. Rijndael with 256-bit blocks has no OpenSSL counterpart: its reference
// is AES-256 (14 rounds as well, half the block), which OpenSSL runs with the
// processor's AES instructions; OPENSSL_ia32cap="~0x200000200000000" in the
// environment compares against its software path instead. Prints
// ours/reference.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "engine/zek/cipher.h"

namespace {

// Measures how fast zek::encrypt_buffer and OpenSSL encrypt one shared 1 MiB buffer in place. main
// registers the runs under names with a common base, and each run reports its bytes processed,
// which the benchmark library turns into the bytes_per_second counter that RunValues keeps. Once
// the runs are over, the callback joins the two sides by base name. The buffer is not restored
// between passes, so each pass encrypts what the last one left; only speed is measured and no
// outputs are compared.
constexpr std::size_t kSize = 1 << 20;
const char* const kKey = "bench-pack-key";  // 14 characters: method 8 is triple DES

std::vector<std::uint8_t>& buffer() {
    static std::vector<std::uint8_t> b = [] {
        std::vector<std::uint8_t> v(kSize);
        // Fills the buffer with a fixed, mixed pattern by keeping bits 13 to 20 of the product:
        // byte 0 is 0, and byte 1 is 2654435761 >> 13 = 324027, whose low byte is 187.
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        return v;
    }();
    return b;
}

// Takes the array by reference so that sizeof k is 32 and not the size of a pointer. The 14 key
// characters are followed by 18 zero bytes; a key text longer than 32 would overrun the area.
void key_area(std::uint8_t (&k)[32]) {
    std::memset(k, 0, sizeof k);
    std::memcpy(k, kKey, std::strlen(kKey));
}

void method(benchmark::State& st, std::int32_t m, const char* key) {
    auto& b = buffer();
    for (auto _ : st) {
        zek::encrypt_buffer(m, b.data(), b.size(), key);
        benchmark::DoNotOptimize(b.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * b.size()));
}

void ref_rc4(benchmark::State& st) {
    auto& b = buffer();
    // RC4 is given all 256 bytes as its key, the 14 characters and 242 zeros. Passing length 14
    // would repeat the text instead and give another key stream.
    std::uint8_t k[256] = {};
    std::memcpy(k, kKey, std::strlen(kKey));
    for (auto _ : st) {
        RC4_KEY ks;
        RC4_set_key(&ks, 256, k);
        RC4(&ks, b.size(), b.data(), b.data());
        benchmark::DoNotOptimize(b.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * b.size()));
}

void ref_blowfish(benchmark::State& st, bool cbc) {
    auto& b = buffer();
    std::uint8_t k[32];
    key_area(k);
    for (auto _ : st) {
        BF_KEY ks;
        BF_set_key(&ks, 32, k);
        if (cbc) {
            std::uint8_t iv[8];
            // BF_cbc_encrypt writes the last cipher block back into iv, so a new copy each pass
            // keeps the start value fixed and leaves zek::blowfish_chain untouched.
            std::memcpy(iv, zek::blowfish_chain, 8);
            BF_cbc_encrypt(b.data(), b.data(), static_cast<long>(b.size()), &ks, iv, BF_ENCRYPT);
        } else {
            // The ECB call handles a single 8-byte block, so a pass makes 131,072 calls; the
            // buffer size is a multiple of 8 and leaves no tail.
            for (std::size_t i = 0; i < b.size(); i += 8) BF_ecb_encrypt(b.data() + i, b.data() + i, &ks, BF_ENCRYPT);
        }
        benchmark::DoNotOptimize(b.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * b.size()));
}

void ref_des(benchmark::State& st, bool triple) {
    auto& b = buffer();
    std::uint8_t k[32];
    key_area(k);
    for (auto _ : st) {
        DES_key_schedule k1, k2;
        // The unchecked form takes text bytes without the parity test. With kKey the first key is
        // "bench-pa" and the second is "ck-key" plus two zero bytes.
        DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(k), &k1);
        DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(k + 8), &k2);
        for (std::size_t i = 0; i < b.size(); i += 8) {
            auto* blk = reinterpret_cast<DES_cblock*>(b.data() + i);
            // Using k1 again as the third key makes this two-key triple DES, the partner of
            // des_ede2/ours.
            if (triple) DES_ecb3_encrypt(blk, blk, &k1, &k2, &k1, DES_ENCRYPT);
            else DES_ecb_encrypt(blk, blk, &k1, DES_ENCRYPT);
        }
        benchmark::DoNotOptimize(b.data());
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * b.size()));
}

void ref_aes256(benchmark::State& st, bool cbc) {
    auto& b = buffer();
    std::uint8_t k[32];
    key_area(k);
    // EVP works on its own copy of the start value, so unlike the Blowfish case this one can stay
    // constant across passes.
    const std::uint8_t iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : st) {
        // The context is reused, but giving the key again on each pass keeps the key set-up inside
        // the timing.
        EVP_EncryptInit_ex(ctx, cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb(), nullptr, k, iv);
        // 1 MiB is exactly 65,536 AES blocks, so with padding off the single update call writes
        // the whole result and no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int out = 0;
        EVP_EncryptUpdate(ctx, b.data(), &out, b.data(), static_cast<int>(b.size()));
        benchmark::DoNotOptimize(b.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * b.size()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("rc4/ours", method, 1, kKey);
    benchmark::RegisterBenchmark("rc4/openssl", ref_rc4);
    benchmark::RegisterBenchmark("blowfish_ecb/ours", method, 2, kKey);
    benchmark::RegisterBenchmark("blowfish_ecb/openssl", ref_blowfish, false);
    benchmark::RegisterBenchmark("blowfish_cbc/ours", method, 3, kKey);
    benchmark::RegisterBenchmark("blowfish_cbc/openssl", ref_blowfish, true);
    // The CFB runs have no OpenSSL partner: they appear in the library's own table but get no
    // ratio line.
    benchmark::RegisterBenchmark("blowfish_cfb/ours", method, 4, kKey);
    benchmark::RegisterBenchmark("rijndael_ecb/ours", method, 5, kKey);
    benchmark::RegisterBenchmark("rijndael_ecb/openssl", ref_aes256, false);
    benchmark::RegisterBenchmark("rijndael_cbc/ours", method, 6, kKey);
    benchmark::RegisterBenchmark("rijndael_cbc/openssl", ref_aes256, true);
    benchmark::RegisterBenchmark("rijndael_cfb/ours", method, 7, kKey);
    // Method 8 with a 7-character key is the single DES case; the 14 characters of kKey select
    // triple DES below.
    benchmark::RegisterBenchmark("des/ours", method, 8, "bench-k");
    benchmark::RegisterBenchmark("des/openssl", ref_des, false);
    benchmark::RegisterBenchmark("des_ede2/ours", method, 8, kKey);
    benchmark::RegisterBenchmark("des_ede2/openssl", ref_des, true);
    // Pairs "NAME/ours" with "NAME/openssl".
    bench_support::RunValues rate("bytes_per_second");
    return bench_support::run_main(argc, argv, rate, [&] {
        std::printf("\nthroughput, ours / OpenSSL:\n");
        for (const auto& [name, ours] : rate.values) {
            const auto slash = name.find("/ours");
            if (slash == std::string::npos) continue;
            // For "rc4/ours" the base is "rc4" and the partner looked up is "rc4/openssl".
            const std::string base = name.substr(0, slash);
            const double* ref = rate.find(base + "/openssl");
            if (!ref || *ref <= 0) continue;
            std::printf("  %-16s %8.1f MB/s vs %8.1f MB/s  ratio %.2f\n", base.c_str(), ours / 1e6, *ref / 1e6,
                        ours / *ref);
        }
    });
}
