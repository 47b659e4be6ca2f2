// The frame path: 16 frames of a 200-byte body queued with net_send (RC4),
// flushed to the socket, sent back by the peer, received, decrypted, split
// and handed over; beside the same bytes over a plain socket pair with only
// the headers read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench/support/ratio.h"
#include "game/net/connection.h"
#include "game/net/encryption.h"

namespace {

namespace gn = gamengine::net;
constexpr int k_frames = 16;
constexpr int k_body = 200;
// Each frame has 6 header bytes before its body, so a batch is 16 * 206 = 3296 bytes.
constexpr std::size_t k_bytes = k_frames * (k_body + 6);

// The far end of the game's connection, accepted in connect_pair and driven by hand from this same
// thread.
int g_peer = -1;
// Raised by the frame hook set in main; the frame benchmark waits on it to know that a batch has
// come through.
int g_delivered = 0;

// TCP may hand over a batch in pieces, so this loops until n bytes are in. If the socket closes or
// fails it returns early, without telling the caller, and the rest of out keeps its old contents.
void read_all(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0) return;
        got += static_cast<std::size_t>(r);
    }
}

bool connect_pair() {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one; getsockname below reads it back for the
    // connect.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0) return false;
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    gn::net_connect(a.sin_addr.s_addr, ntohs(a.sin_port));
    g_peer = ::accept(l, nullptr, nullptr);
    ::close(l);
    // The connection reaches its connected state through net_update, so it is polled here, at most
    // 1000 times.
    for (int k = 0; k < 1000 && gn::connection().state != gn::net_connected; ++k) gn::net_update();
    return g_peer >= 0 && gn::connection().state == gn::net_connected;
}

void BM_OursFramePath(benchmark::State& state) {
    std::vector<std::uint8_t> body(k_body, 'b'), wire(k_bytes);
    gn::net_send(0, gn::k_s_login_version, nullptr);  // the first frame of a session
    gn::process_server_cmd();
    // With an empty body this frame is just its 6 header bytes. They must be drained now, or every
    // later batch read would start 6 bytes too early.
    read_all(g_peer, wire.data(), 6);
    // RC4 is a stream cipher, so both ends must step through the same bytes. Each batch is
    // therefore echoed whole and in order; one lost or repeated byte would garble everything after
    // it.
    gn::connection().reader->decrypt_on = true;
    for (auto _ : state) {
        for (int k = 0; k < k_frames; ++k) gn::net_send(k_body, 0x5000 + static_cast<std::uint32_t>(k), body.data());
        gn::net_update();  // flush
        read_all(g_peer, wire.data(), k_bytes);
        // The peer sends the same encrypted bytes back: the receive stream decrypts them.
        ::send(g_peer, wire.data(), k_bytes, 0);
        // Each batch counts from zero, so the loop below ends when the hook has seen all 16
        // frames.
        g_delivered = 0;
        while (g_delivered < k_frames) gn::process_server_cmd();
    }
}
BENCHMARK(BM_OursFramePath)->Repetitions(5)->ReportAggregatesOnly(true);

// Two connected loopback TCP sockets, as the game's connection uses.
void tcp_pair(int sv[2]) {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(l, 1);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    // Connecting before accepting works on a single thread, because the kernel completes the
    // handshake through the listen queue.
    sv[0] = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(sv[0], reinterpret_cast<sockaddr*>(&a), sizeof a);
    sv[1] = ::accept(l, nullptr, nullptr);
    ::close(l);
}

void BM_PlainSocketPair(benchmark::State& state) {
    int sv[2];
    tcp_pair(sv);
    std::vector<std::uint8_t> out(k_bytes), wire(k_bytes), back(k_bytes);
    for (int k = 0; k < k_frames; ++k) {
        std::uint8_t* f = out.data() + k * (k_body + 6);
        // The length counts what follows its own two bytes: 200 + 4 = 204. That fits the low byte;
        // a body over 251 bytes would need the high byte as well.
        f[0] = static_cast<std::uint8_t>(k_body + 4);
        f[1] = 0;
        std::memset(f + 6, 'b', k_body);
    }
    for (auto _ : state) {
        ::send(sv[0], out.data(), k_bytes, 0);
        read_all(sv[1], wire.data(), k_bytes);
        ::send(sv[1], wire.data(), k_bytes, 0);
        read_all(sv[0], back.data(), k_bytes);
        int frames = 0;
        // Reads the little-endian length and steps over the frame: 2 + 204 = 206 bytes at a time,
        // reaching 3296 after 16 frames.
        for (std::size_t at = 0; at + 6 <= k_bytes; ++frames) at += 2 + (back[at] | back[at + 1] << 8);
        benchmark::DoNotOptimize(frames);
    }
    ::close(sv[0]);
    ::close(sv[1]);
}
BENCHMARK(BM_PlainSocketPair)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    gn::reset_rc4_keys();
    gn::net_script_hooks hooks;
    // Counts the frame and ignores its contents, so the handler itself adds almost nothing to the
    // measured path.
    hooks.frame = [](std::uint32_t, const std::uint8_t*, int) { ++g_delivered; };
    gn::set_net_script_hooks(hooks);
    if (!connect_pair()) return 1;
    bench_support::RunValues rv;
    const int rt = bench_support::run_main(argc, argv, rv, [&] {
        std::printf("\n");
        bench_support::print_speedup(rv, "BM_OursFramePath/repeats:5_median", "BM_PlainSocketPair/repeats:5_median",
                                     "16 frames out and back vs a plain socket pair (median, ref / ours)",
                                     bench_support::kMicroseconds);
    });
    gn::net_close();
    ::close(g_peer);
    return rt;
}
