#pragma once
// The session encryption of the server link: a 64-letter session key made
// at start-up, handed to the server RSA-encrypted (PKCS#1 v1.5) with the
// public key of "init/pub.pem", and two RC4 streams keyed with it, one for
// what is sent and one for what is received.
//
// The same key keys both directions and every reconnect starts both streams
// afresh from it: that is what the server speaks, and it makes the link's
// secrecy weak by design (an observer of two sessions, or of both directions,
// can cancel the key stream). It keeps casual eyes off the traffic, no more.
#include <cstddef>
#include <cstdint>

namespace gamengine::net {

// RC4 as the server speaks it (a key of 1 to 256 bytes).
class rc4_state {
public:
    void set_key(const std::uint8_t* key, std::size_t length);
    // XORs the key stream over n bytes from in to out (they may be the same).
    void run(const std::uint8_t* in, std::uint8_t* out, std::size_t n);

private:
    std::uint8_t s_[256] = {};
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

constexpr std::size_t k_session_key_size = 64;
constexpr std::size_t k_encrypted_key_capacity = 640;
// Keys smaller than this are refused: they could not carry the whole session key.
constexpr int k_min_rsa_bits = 1024;

// Makes the session key, encrypts it, keys both streams: 1, or 0 when the
// public key cannot be read or used (assertion report).
int init_encrypt();
// Encrypts the session key with "init/pub.pem": its length, or -1.
int EncPublicRSA();
// Both streams afresh from the current session key.
void reset_rc4_keys();

rc4_state& send_rc4();
rc4_state& recv_rc4();
// The encrypted session key (length 0 while the encryption failed).
const std::uint8_t* encrypted_session_key(int* length);
// The session key itself, for tests that play the server.
const std::uint8_t* session_key();

}  // namespace gamengine::net
