/*
 * Drives a single non-blocking TCP connection and turns its byte stream into frames for the script
 * hooks. net_send builds a frame, encrypts everything but the login version message and queues it
 * in the send ring; net_update moves bytes between the rings and the socket according to the
 * connection state. process_server_cmd is the periodic step: it calls net_update, fires the
 * handshake hook, then has the connection's reader cut frames from the receive ring and passes
 * each to the frame hook. A socket failure only closes the socket and marks the state failed; the
 * next process_server_cmd clears the queues and reports it. The cipher streams must advance over
 * exactly the bytes exchanged, in order, which dictates many of the checks here.
 */
#include "game/net/connection.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "game/misc/frame_rates.h"
#include "game/misc/logs.h"
#include "game/misc/trace_time.h"
#include "game/net/encryption.h"
#include "platform/machine.h"
#include "platform/net.h"

namespace gamengine::net {

namespace pn = platform::net;

// Set just before the handshake hook runs, so the hook does not run again while this stays true.
// net_connect and net_close leave it as it is.
bool g_handshake_done = false;

namespace {

net_script_hooks g_hooks;
// Source of whole seconds for timeouts and traffic figures; null falls back to the system time.
int (*g_clock)() = nullptr;

int now_s() { return g_clock != nullptr ? g_clock() : static_cast<int>(std::time(nullptr)); }

// Both codes mean the socket is healthy and the operation should be retried on a later step.
bool try_again(int error) { return error == pn::k_would_block || error == pn::k_in_progress; }

void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Adds n bytes to the running total and to the bucket of the current second. The peak takes in a
// bucket only when traffic arrives in a different second: 300 and 200 bytes in second 10, then 50
// in second 12, give a peak of 500 and a bucket of 50.
void count_traffic(int n, int& stamp, int& peak, int& total, int& second) {
    const int now = now_s();
    total += n;
    if (now == stamp) {
        second += n;
        return;
    }
    if (second > peak) peak = second;
    second = n;
    stamp = now;
}

void take_local_addresses(net_connection& c) {
    if (!pn::local_ipv4_text(c.socket, c.ip_text)) {
        log_printf("c++", "getsockname error return %d", -1);
    }
    std::uint32_t local = 0;
    // Stays all zero when the local address cannot be parsed, so the text becomes twelve zeros.
    std::uint8_t mac[6] = {};
    if (pn::parse_ipv4(c.ip_text, &local)) platform::machine::adapter_address(local, mac);
    std::snprintf(c.mac_text, sizeof c.mac_text, "%.2X%.2X%.2X%.2X%.2X%.2X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    const int now = now_s();
    // Traffic figures restart with every established connection; a nonzero start is also what
    // tells net_traffic_text that there is something to show.
    c.stats = traffic_stats{};
    c.stats.start = c.stats.recv_stamp = c.stats.send_stamp = now;
}

// Can be called repeatedly, since the handle is replaced by k_no_socket after the first close.
void close_socket(net_connection& c) {
    if (c.socket != pn::k_no_socket) pn::close_socket(c.socket);
    c.socket = pn::k_no_socket;
}

// Leaves the rings alone; on_net_error empties them once process_server_cmd sees the failed state.
void fail(net_connection& c) {
    close_socket(c);
    c.state = net_failed;
}

void flush_send(net_connection& c) {
    byte_ring& r = c.send_ring;
    while (r.length > 0) {
        // Only the contiguous part can go out in one call. With 30 bytes queued and read 10 bytes
        // before the end of the ring, the first pass offers 10 and, once drop has wrapped read to
        // 0, the second offers 20.
        const std::uint32_t chunk = r.read + r.length <= k_ring_size ? r.length : k_ring_size - r.read;
        const long n = pn::send_bytes(c.socket, r.data + r.read, chunk);
        if (n > 0) {
            count_traffic(static_cast<int>(n), c.stats.send_stamp, c.stats.send_peak, c.stats.send_total,
                          c.stats.send_second);
            r.drop(static_cast<std::uint32_t>(n));
            continue;
        }
        // A result of 0 sets no error code, so none is fetched; it still ends the connection
        // below.
        const int error = n < 0 ? pn::last_error() : 0;
        if (n < 0 && try_again(error)) {
            // The socket is full: what is left stays queued, in order, for the next step.
            log_printf("c++", "send WSAEWOULDBLOCK");
            return;
        }
        if (n < 0) log_printf("c++", "send len %d error %d %d", static_cast<int>(r.length), static_cast<int>(n), error);
        r.clear();
        fail(c);
        return;
    }
    r.clear();
}

void recv_to_ring(net_connection& c) {
    byte_ring& r = c.recv_ring;
    // Rewinding an empty ring offers its whole size to one receive instead of just the tail.
    if (r.length == 0) r.read = 0;
    const std::uint32_t end = r.read + r.length;
    const std::uint32_t write = end % k_ring_size;
    const std::uint32_t space = end < k_ring_size ? k_ring_size - end : r.read - write;
    // A full ring has write equal to read, hence no space. Receiving 0 bytes would return 0, which
    // is taken below as the peer having closed.
    if (space == 0) return;
    const long n = pn::recv_bytes(c.socket, r.data + write, space);
    if (n > 0) {
        r.length += static_cast<std::uint32_t>(n);
        count_traffic(static_cast<int>(n), c.stats.recv_stamp, c.stats.recv_peak, c.stats.recv_total,
                      c.stats.recv_second);
        c.data_arrived = true;
        return;
    }
    // Zero bytes for a nonzero request means the peer ended the stream.
    if (n == 0) {
        log_printf("c++", "recv r==0 ");
        fail(c);
        return;
    }
    const int error = pn::last_error();
    if (try_again(error)) return;
    log_printf("c++", "recv < 0 error %d %d", static_cast<int>(n), error);
    fail(c);
}

// A result of 0 means the connect is still pending and changes nothing; net_update enforces the
// time limit.
void poll_connecting(net_connection& c) {
    const int n = pn::poll_ready(c.socket);
    if (n > 0) {
        // Ready means only that the connect ended; it came up when no error is pending.
        const int error = pn::pending_error(c.socket);
        if (error != 0) {
            log_printf("c++", "connecting error %d", error);
            fail(c);
            return;
        }
        log_printf("c++", "connecting ok %d", n);
        c.state = net_connected;
        take_local_addresses(c);
        return;
    }
    if (n < 0 && !try_again(pn::last_error())) {
        log_printf("c++", "connecting error %d", pn::last_error());
        fail(c);
    }
}

// Hands every complete frame in the receive ring to the scripts; false when
// a frame's header was refused (the connection is then failed).
bool deliver_frames(net_connection& c) {
    NetServCommand& reader = *c.reader;
    // The fallback keeps the division below from dividing by zero; at 30 the budget is 1000 / 30 =
    // 33 for each frame.
    const int fps = cur_fps > 0 ? cur_fps : 30;
    for (;;) {
        timed_section section(static_cast<std::uint32_t>(1000 / fps), true, "net_server_cmd ");
        reader.read();
        if (reader.bad_frame) {
            log_trace("net", 1, "frame length below 4: connection closed");
            // Reader and ring are both reset so that no leftover of the broken stream is parsed as
            // part of a later one.
            c.recv_ring.clear();
            reader.forget_header();
            reader.bad_frame = false;
            fail(c);
            return false;
        }
        if (!reader.complete) return true;
        std::size_t size = 0;
        reader.pack(&size);
        // The length handed over is _cmd_len, which counts the 4 command bytes, so it is 4 more
        // than the bytes in body. The next read reuses that body buffer.
        if (g_hooks.frame != nullptr) g_hooks.frame(reader._cmd, reader.body, reader._cmd_len);
    }
}

}  // namespace

// Copies n bytes without consuming them, or copies nothing and returns false when fewer are
// queued. A run crossing the end of the ring is joined from two pieces.
bool byte_ring::peek(std::uint8_t* out, std::uint32_t n) const {
    if (n > length) return false;
    const std::uint32_t first = read + n <= k_ring_size ? n : k_ring_size - read;
    std::memcpy(out, data + read, first);
    if (first < n) std::memcpy(out + first, data, n - first);
    return true;
}

void byte_ring::drop(std::uint32_t n) {
    if (n >= length) {
        clear();
        return;
    }
    read = (read + n) % k_ring_size;
    length -= n;
}

// The length starts at 4 because it counts the command but not itself. The zero bytes reserve the
// header's place until pack fills it in.
void NetCommand::reset() {
    _cmd = 0;
    _cmd_len = 4;
    _cmd_data.assign(k_frame_header, '\0');
    _header_written = false;
}

// Writes the header once per reset, so _cmd and _cmd_len must be final before the first call. The
// returned pointer refers to _cmd_data and lasts only until that string changes.
const std::uint8_t* NetCommand::pack(std::size_t* out_size) {
    if (_cmd_data.size() < static_cast<std::size_t>(k_frame_header)) {
        assert_report("", "0", "net_command", 1, "_cmd_data.size() >= sizeof(_cmd)+sizeof(_cmd_len)");
        if (out_size != nullptr) *out_size = _cmd_data.size();
        return reinterpret_cast<const std::uint8_t*>(_cmd_data.data());
    }
    auto* p = reinterpret_cast<std::uint8_t*>(_cmd_data.data());
    if (!_header_written) {
        put_u16(p, _cmd_len);
        put_u32(p + 2, _cmd);
        _header_written = true;
    }
    if (out_size != nullptr) *out_size = _cmd_data.size();
    return p;
}

// Takes at most one frame, in two stages: the header, then the body. If the body has not fully
// arrived, the decrypted header stays in header_ and the next call resumes from there; decrypting
// it again would put the cipher stream out of step.
void NetServCommand::read() {
    reset();
    complete = false;
    in_progress = true;
    byte_ring& ring = connection->recv_ring;
    if (header_held_ == 0) {
        if (!ring.take(header_, k_frame_header)) return;
        if (decrypt_on) recv_rc4().run(header_, header_, k_frame_header);
        header_held_ = k_frame_header;
    }
    const std::uint16_t length = static_cast<std::uint16_t>(header_[0] | header_[1] << 8);
    // The top byte is shifted as unsigned, since a value of 128 or more would not fit a signed int
    // after the shift.
    _cmd = static_cast<std::uint32_t>(header_[2] | header_[3] << 8 | header_[4] << 16) |
           static_cast<std::uint32_t>(header_[5]) << 24;
    if (length < 4) {
        // No body length can be meant by it: the stream cannot be followed any further.
        bad_frame = true;
        return;
    }
    // A length field of 14 means 4 command bytes and a 10-byte body.
    const std::uint16_t n = static_cast<std::uint16_t>(length - 4);
    if (n > 0) {
        if (!ring.take(body, n)) {
            log_printf("c++", "_is_complete_cmd = false body_len %d", n);
            return;
        }
        if (decrypt_on) recv_rc4().run(body, body, n);
    }
    body_length = n;
    // reset left this at 4, so adding the body restores the length received and pack can rebuild
    // the same header.
    _cmd_len = static_cast<std::uint16_t>(_cmd_len + n);
    _cmd_data.append(reinterpret_cast<const char*>(body), n);
    complete = true;
    in_progress = false;
    // Released only now, so the next call takes a fresh header.
    header_held_ = 0;
}

net_connection::net_connection() {
    reader = new NetServCommand();
    reader->connection = this;
}

net_connection::~net_connection() {
    close_socket(*this);
    delete reader;
}

net_connection& connection() {
    static net_connection* c = new net_connection();  // lives to the end; its socket closes with the process
    return *c;
}

void set_net_script_hooks(const net_script_hooks& hooks) { g_hooks = hooks; }
void set_net_clock(int (*seconds)()) { g_clock = seconds; }

// Queues the whole block or nothing, and only while connected. Actual sending waits for
// net_update.
bool push_send(const std::uint8_t* bytes, std::uint32_t count) {
    net_connection& c = connection();
    if (c.state != net_connected) return false;
    byte_ring& r = c.send_ring;
    const std::uint32_t end = r.read + r.length;
    const std::uint32_t write = end % k_ring_size;
    const std::uint32_t room = end < k_ring_size ? k_ring_size - end : r.read - write;
    if (count > room) return false;  // never split across the wrap
    std::memcpy(r.data + write, bytes, count);
    r.length += count;
    // net_send refuses encrypted commands while this is zero.
    ++c.queued_messages;
    return true;
}

// Returns 1 when the frame was not queued because the connection is not up or the ring lacks room.
// 0 covers a queued frame, but also a call refused for its length or for coming before the login
// version.
int net_send(int length, std::uint32_t command, const void* body) {
    if (length < 0) return 0;
    if (length > k_max_send_body) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", length);
        log_trace("net", 2, text);
        std::printf("error net.send data len %d\n", length);
        return 0;
    }
    if (length >= k_warn_send_body) std::printf("warning net.send data len %d\n", length);
    NetCommand cmd;
    cmd.reset();
    cmd._cmd_len = static_cast<std::uint16_t>(cmd._cmd_len + length);
    cmd._cmd = command;
    if (length > 0) cmd._cmd_data.append(static_cast<const char*>(body), static_cast<std::size_t>(length));
    std::size_t size = 0;
    const std::uint8_t* frame = cmd.pack(&size);
    // This message travels unencrypted and does not touch the send cipher.
    if (command == k_s_login_version) {
        log_printf("c++", "send_cmd s_login_version %x", command);
        return push_send(frame, static_cast<std::uint32_t>(size)) ? 0 : 1;
    }
    net_connection& c = connection();
    if (c.queued_messages == 0) {
        assert_report("encrypted command before the login version", "0", "net", 3, "queued_messages > 0");
        return 0;
    }
    // The stream runs only over what the ring takes: a refused frame must not move it.
    if (c.state != net_connected) return 1;
    {
        // Same room calculation as push_send, made before encrypting so that the push afterwards
        // cannot fail.
        const byte_ring& r = c.send_ring;
        const std::uint32_t end = r.read + r.length;
        const std::uint32_t room = end < k_ring_size ? k_ring_size - end : r.read - end % k_ring_size;
        if (size > room) return 1;
    }
    static std::uint8_t encrypted[k_frame_header + k_max_send_body];
    send_rc4().run(frame, encrypted, size);
    return push_send(encrypted, static_cast<std::uint32_t>(size)) ? 0 : 1;
}

// Drops whatever is queued in both directions at once; net_disconnect_quiet is the gradual way.
void net_close() {
    net_connection& c = connection();
    close_socket(c);
    c.send_ring.clear();
    c.recv_ring.clear();
    c.state = net_idle;
}

void net_connect(std::uint32_t address_be, int port) {
    net_connection& c = connection();
    // A new stream starts unencrypted and at a frame boundary, so a header held from the previous
    // one must go first.
    c.reader->forget_header();
    c.reader->decrypt_on = false;
    net_close();
    c.data_arrived = false;
    c.socket = pn::tcp_socket();
    if (c.socket < 0) {
        log_printf("c++", "::socket return %d err %d", c.socket, pn::last_error());
        fail(c);
        return;
    }
    if (!pn::set_nonblocking(c.socket)) {
        log_printf("c++", "fcntl return %d err %d", -1, pn::last_error());
        fail(c);
        return;
    }
    if (!pn::set_keepalive(c.socket)) {
        log_printf("c++", "setsockopt return %d err %d", -1, pn::last_error());
        fail(c);
        return;
    }
    const int r = pn::connect_ipv4(c.socket, address_be, port);
    if (r == 0) {
        log_printf("c++", "connect ok return %d", r);
        c.state = net_connected;
        take_local_addresses(c);
        return;
    }
    const int error = pn::last_error();
    // The usual outcome for a non-blocking socket: poll_connecting finishes the job from
    // net_update.
    if (try_again(error)) {
        log_printf("c++", "connect WSAEWOULDBLOCK");
        c.state = net_connecting;
        c.connect_start = now_s();
        return;
    }
    log_printf("c++", "connect error return %d", error);
    fail(c);
}

int net_update() {
    net_connection& c = connection();
    switch (c.state) {
    case net_connected:
        flush_send(c);
        // flush_send may have failed and closed the socket, so the state is tested again before
        // receiving.
        if (c.state == net_connected) recv_to_ring(c);
        break;
    case net_connecting:
        if (now_s() - c.connect_start > k_connect_timeout_s) {
            // A timeout ends in the idle state, not the failed one, so it reaches the scripts
            // through connect_outoftime and not through net_error.
            net_close();
            if (g_hooks.connect_outoftime != nullptr) g_hooks.connect_outoftime();
        } else {
            poll_connecting(c);
        }
        break;
    case net_closing:
        if (c.send_ring.length > 0 && c.socket != pn::k_no_socket) flush_send(c);
        // The close waits until process_server_cmd has emptied the receive ring. The state is
        // tested again because the flush may have failed.
        if (c.state == net_closing && c.recv_ring.length == 0) net_close();
        break;
    default:
        break;
    }
    return c.state;
}

void process_server_cmd() {
    net_connection& c = connection();
    net_update();
    if (c.state == net_closing) {
        // What arrived before the close still goes to the scripts; a frame
        // that cannot complete any more is dropped, so the ring empties.
        if (c.recv_ring.length > 0) {
            if (deliver_frames(c)) {
                c.recv_ring.clear();
                c.reader->forget_header();
            }
        }
        c.data_arrived = false;
        return;
    }
    if (c.state != net_connected) {
        // on_net_error moves the state to idle, so one failure is reported once.
        if (c.state == net_failed) on_net_error();
        return;
    }
    if (!g_handshake_done) {
        g_handshake_done = true;
        if (g_hooks.handshake != nullptr) g_hooks.handshake();
    }
    // Without new bytes no further frame can be complete, because deliver_frames runs until the
    // reader lacks data.
    if (c.data_arrived) {
        c.data_arrived = false;
        deliver_frames(c);
    }
}

// After a failure the socket is already closed, so the state goes straight to idle. Otherwise
// net_update carries out the close over later steps; an idle connection is left alone.
void net_disconnect_quiet() {
    net_connection& c = connection();
    if (c.state == net_failed) {
        c.send_ring.clear();
        c.recv_ring.clear();
        c.state = net_idle;
    } else if (c.state != net_idle) {
        c.state = net_closing;
    }
}

void on_net_error() {
    // Runs before the hook, so a reconnect started inside the hook is not turned into a close.
    net_disconnect_quiet();
    if (g_hooks.net_error != nullptr) g_hooks.net_error();
}

// Gives, for each direction, total in k, average bytes per second, bytes in the latest active
// second and peak in k. 204800 bytes sent over 100 seconds begin as "s: 200k,2048". The text is
// overwritten by the next call.
const char* net_traffic_text() {
    static char text[128];
    const traffic_stats& s = connection().stats;
    if (s.start == 0) {
        text[0] = 0;
        return text;
    }
    int seconds = now_s() - s.start;
    // Avoids dividing by zero within the first second.
    if (seconds < 1) seconds = 1;
    std::snprintf(text, sizeof text, "s: %dk,%03d,%03d/%dk r: %dk,%03d,%03d/%dk", s.send_total / 1024,
                  s.send_total / seconds, s.send_second, s.send_peak / 1024, s.recv_total / 1024,
                  s.recv_total / seconds, s.recv_second, s.recv_peak / 1024);
    return text;
}

}  // namespace gamengine::net
