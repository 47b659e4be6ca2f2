// Deciphers hostile bytes with every method, odd lengths and odd key texts,
// and checks that enciphering the result gives the input back (the length
// and key rules are the same both ways). The sanitizers catch any access
// outside the buffer.
//
// Input: byte 0 method (0-9), byte 1 key length (0-40), then the key text,
// then the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/zek/cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::int32_t method = data[0] % 10;
    std::size_t key_len = data[1] % 41;
    data += 2;
    size -= 2;
    if (key_len > size) key_len = size;
    std::string key(reinterpret_cast<const char*>(data), key_len);
    key = key.c_str();  // a key text ends at its first zero byte
    data += key_len;
    size -= key_len;

    std::vector<std::uint8_t> buf(data, data + size);
    const bool ok = zek::decrypt_buffer(method, buf.data(), buf.size(), key.c_str());
    const bool expect = size == 0 || (method >= 1 && method <= 8 && !key.empty() && (method == 1 || key.size() <= 32));
    if (ok != expect) std::abort();
    if (!ok) {
        if (std::memcmp(buf.data(), data, size) != 0) std::abort();  // a refused call leaves the buffer
        return 0;
    }
    if (!zek::encrypt_buffer(method, buf.data(), buf.size(), key.c_str())) std::abort();
    if (size && std::memcmp(buf.data(), data, size) != 0) std::abort();
    return 0;
}
