#pragma once
// The one connection to the game server: a send ring and a receive ring, a
// small state machine stepped once a frame, the framing of outgoing
// commands, the splitting and (once switched on) RC4 decryption of incoming
// frames, and the hand-off of every complete frame to the scripts.
//
// Wire frame, both directions, little-endian: u16 length (4 + body bytes),
// u32 command id, body. Main thread only; nothing blocks on the network.
#include <cstddef>
#include <cstdint>
#include <string>

namespace gamengine::net {

constexpr std::uint32_t k_ring_size = 0x4000F;      // 256 KiB + 15
constexpr int k_max_send_body = 3999;               // 4000 bytes and more are refused
constexpr int k_warn_send_body = 1000;
constexpr std::uint32_t k_s_login_version = 0xA074D3AD;  // the one command sent in clear
constexpr int k_frame_header = 6;
constexpr int k_connect_timeout_s = 10;

enum net_state : int { net_connected = 0, net_idle = 1, net_connecting = 2, net_closing = 3, net_failed = 4 };

struct byte_ring {
    std::uint32_t read = 0;
    std::uint32_t length = 0;
    std::uint8_t data[k_ring_size];

    void clear() { read = 0, length = 0; }
    // Copies n bytes from the read position on without taking them; false when fewer are held.
    bool peek(std::uint8_t* out, std::uint32_t n) const;
    void drop(std::uint32_t n);
    bool take(std::uint8_t* out, std::uint32_t n) {
        if (!peek(out, n)) return false;
        drop(n);
        return true;
    }
};

class NetCommand {
public:
    virtual ~NetCommand() = default;
    void reset();
    // Writes the header on the first call; the frame's bytes and their count.
    const std::uint8_t* pack(std::size_t* out_size);

    std::uint32_t _cmd = 0;
    std::uint16_t _cmd_len = 4;
    std::string _cmd_data;
    bool _header_written = false;
};

struct net_connection;

class NetServCommand : public NetCommand {
public:
    // Takes one frame out of the receive ring when it is all there. A header
    // whose length is below 4 sets bad_frame and takes nothing more.
    void read();
    void forget_header() { header_held_ = 0; }

    bool complete = false;
    bool in_progress = false;
    bool bad_frame = false;
    bool decrypt_on = false;
    net_connection* connection = nullptr;
    std::uint16_t body_length = 0;
    std::uint8_t body[65536];  // the decrypted body of the frame taken last

private:
    std::uint32_t header_held_ = 0;
    std::uint8_t header_[k_frame_header] = {};
};

struct traffic_stats {
    int start = 0, recv_stamp = 0, send_stamp = 0;
    int recv_peak = 0, recv_total = 0, recv_second = 0;
    int send_peak = 0, send_total = 0, send_second = 0;
};

struct net_connection {
    net_connection();
    ~net_connection();
    net_connection(const net_connection&) = delete;
    net_connection& operator=(const net_connection&) = delete;

    int socket = -1;
    byte_ring send_ring;
    byte_ring recv_ring;
    int state = net_idle;
    int connect_start = 0;
    char mac_text[16] = {};
    char ip_text[16] = {};
    traffic_stats stats;
    NetServCommand* reader = nullptr;
    bool data_arrived = false;
    int queued_messages = 0;  // frames ever accepted into the send ring; never reset
};

// What the connection calls on the script side; set by the script host.
struct net_script_hooks {
    void (*handshake)() = nullptr;          // gamenet.handshake
    void (*net_error)() = nullptr;          // gamenet.net_error
    void (*connect_outoftime)() = nullptr;  // netlogin.connect_outoftime
    // One complete incoming frame; length = body length + 4.
    void (*frame)(std::uint32_t command, const std::uint8_t* body, int length) = nullptr;
};
void set_net_script_hooks(const net_script_hooks& hooks);

net_connection& connection();
// Cleared by pynet.connect; set on the first frame in the connected state.
extern bool g_handshake_done;

// The seconds clock of the state machine; tests may replace it (null: the real one).
void set_net_clock(int (*seconds)());

int net_send(int length, std::uint32_t command, const void* body);
bool push_send(const std::uint8_t* bytes, std::uint32_t count);
void process_server_cmd();
void net_connect(std::uint32_t address_be, int port);
int net_update();
void net_close();
void on_net_error();
// The state change of a disconnect request without the script call.
void net_disconnect_quiet();
const char* net_traffic_text();

}  // namespace gamengine::net
