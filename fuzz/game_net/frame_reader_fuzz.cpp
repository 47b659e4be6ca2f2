// The incoming-frame reader over hostile bytes arriving in two pieces, with
// and without decryption: never out of bounds, every frame within its body.
#include <cstdint>
#include <cstring>

#include "game/net/connection.h"
#include "game/net/encryption.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace gamengine::net;
    if (size < 2) return 0;
    net_connection& c = connection();
    NetServCommand& r = *c.reader;
    c.recv_ring.clear();
    r.forget_header();
    r.bad_frame = false;
    r.decrypt_on = (data[0] & 1) != 0;
    // Start the ring near its end now and then, so reads wrap.
    c.recv_ring.read = (data[0] & 2) != 0 ? k_ring_size - 3 : 0;
    static const std::uint8_t key[64] = {'k'};
    recv_rc4().set_key(key, sizeof key);
    const std::size_t cut = 1 + data[1] % (size - 1);
    const std::uint8_t* pieces[2] = {data + 2, data + cut};
    const std::size_t lengths[2] = {cut > 2 ? cut - 2 : 0, size - cut};
    for (int p = 0; p < 2; ++p) {
        byte_ring& ring = c.recv_ring;
        for (std::size_t k = 0; k < lengths[p] && ring.length < k_ring_size; ++k) {
            ring.data[(ring.read + ring.length) % k_ring_size] = pieces[p][k];
            ++ring.length;
        }
        for (;;) {
            r.read();
            if (r.bad_frame || !r.complete) break;
            std::size_t n = 0;
            const std::uint8_t* frame = r.pack(&n);
            if (n != static_cast<std::size_t>(r.body_length) + 6 || r._cmd_len != r.body_length + 4) __builtin_trap();
            if (r.body_length > 0 && std::memcmp(frame + 6, r.body, r.body_length) != 0) __builtin_trap();
        }
        if (r.bad_frame) break;
    }
    return 0;
}
