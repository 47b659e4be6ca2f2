#pragma once
// RC4 stream cipher. Enciphering and deciphering are the same operation.
#include <cstddef>
#include <cstdint>

namespace zek::crypt {

class rc4 {
public:
    // The standard key schedule over `len` key bytes (1 to 256), taken
    // cyclically.
    void set_key(const std::uint8_t* key, std::size_t len);
    // XORs the next `len` keystream bytes into `buf`.
    void process(std::uint8_t* buf, std::size_t len);

private:
    std::uint8_t s_[256];
    std::uint8_t i_ = 0, j_ = 0;
};

}  // namespace zek::crypt
