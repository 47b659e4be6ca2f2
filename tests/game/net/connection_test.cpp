// The connection without scripts, each case in a fresh process state where
// it matters: the order rule for the first frame, the send ring's refusal
// leaving the send stream alone, and the connect time-out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "game/net/connection.h"
#include "game/net/encryption.h"

namespace {

namespace gn = gamengine::net;

int g_now = 0;
int g_timeouts = 0;

// A loopback listener and the connection connected to it.
struct listener {
    int fd = -1;
    int peer = -1;
    listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        gn::net_connect(a.sin_addr.s_addr, ntohs(a.sin_port));
        peer = ::accept(fd, nullptr, nullptr);
        for (int k = 0; k < 1000 && gn::connection().state != gn::net_connected; ++k) gn::net_update();
    }
    ~listener() {
        gn::net_close();
        ::close(peer);
        ::close(fd);
    }
};

bool same_stream(gn::rc4_state a, gn::rc4_state b) {
    std::uint8_t zero[16] = {}, x[16], y[16];
    a.run(zero, x, 16);
    b.run(zero, y, 16);
    return std::memcmp(x, y, 16) == 0;
}

TEST(Connection, FirstFrameOrderAndRefusalsLeaveTheSendStreamAlone) {
    gn::reset_rc4_keys();
    listener l;
    ASSERT_EQ(gn::connection().state, gn::net_connected);
    const char body[8] = "payload";
    // Nothing ever queued: an encrypted command is dropped (result 0, nothing queued).
    EXPECT_EQ(gn::net_send(7, 0x1234, body), 0);
    EXPECT_EQ(gn::connection().send_ring.length, 0u);
    EXPECT_EQ(gn::connection().queued_messages, 0);
    EXPECT_EQ(gn::net_send(7, gn::k_s_login_version, body), 0);
    EXPECT_EQ(gn::connection().queued_messages, 1);
    // Fill the ring without flushing, until it refuses a frame.
    std::vector<char> big(3999, 'x');
    int accepted = 0;
    for (;;) {
        const gn::rc4_state before = gn::send_rc4();
        const int r = gn::net_send(3999, 0x1234, big.data());
        if (r == 1) {
            EXPECT_TRUE(same_stream(before, gn::send_rc4())) << "a refused frame moved the send stream";
            break;
        }
        ++accepted;
        ASSERT_LT(accepted, 100);
    }
    EXPECT_EQ(accepted, static_cast<int>((gn::k_ring_size - 13) / 4005));
    // Frames are never split over the end of the ring: what is held is whole frames.
    EXPECT_EQ(gn::connection().send_ring.length, 13u + static_cast<std::uint32_t>(accepted) * 4005u);
}

TEST(Connection, ConnectingTimesOutAfterMoreThanTenSeconds) {
    gn::net_script_hooks hooks;
    hooks.connect_outoftime = [] { ++g_timeouts; };
    gn::set_net_script_hooks(hooks);
    gn::set_net_clock([] { return g_now; });
    // A listening socket is never ready to read or write: the connect keeps waiting.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    gn::net_connection& c = gn::connection();
    c.socket = fd;
    c.state = gn::net_connecting;
    c.connect_start = 100;
    g_now = 110;
    EXPECT_EQ(gn::net_update(), gn::net_connecting);
    EXPECT_EQ(g_timeouts, 0);
    g_now = 111;
    EXPECT_EQ(gn::net_update(), gn::net_idle);
    EXPECT_EQ(g_timeouts, 1);
    EXPECT_EQ(c.socket, -1);
    gn::set_net_clock(nullptr);
    gn::set_net_script_hooks({});
}

TEST(Connection, TrafficTextEmptyBeforeAnyConnection) {
    // The statistics start with the first connection of the process.
    if (gn::connection().stats.start == 0) {
        EXPECT_STREQ(gn::net_traffic_text(), "");
    }
    g_now = 500;
    gn::set_net_clock([] { return g_now; });
    listener l;
    ASSERT_EQ(gn::net_send(100, gn::k_s_login_version, std::vector<char>(100).data()), 0);
    gn::net_update();
    // Within the first second the total is divided by 1.
    EXPECT_STREQ(gn::net_traffic_text(), "s: 0k,106,106/0k r: 0k,000,000/0k");
    gn::set_net_clock(nullptr);
}

}  // namespace
