#pragma once
// Non-blocking TCP over the machine's sockets, as the game's connection code
// expects it: a socket is a plain int (-1 = none), calls answer -1 and leave
// their error in last_error(), and the two "try again" answers keep the
// numbers the connection code tests for (would-block 10035, in-progress 112).
#include <cstddef>
#include <cstdint>

namespace platform::net {

constexpr int k_no_socket = -1;
constexpr int k_would_block = 10035;  // EAGAIN / EWOULDBLOCK
constexpr int k_in_progress = 112;    // EINPROGRESS / EALREADY

// The error of the last failing call of this thread, with the two codes above.
int last_error();

int tcp_socket();
bool set_nonblocking(int socket);
bool set_keepalive(int socket);
void close_socket(int socket);

// IPv4 address in network byte order; port in host order. 0 when connected
// at once, else -1 (last_error: k_would_block / k_in_progress while it runs).
int connect_ipv4(int socket, std::uint32_t address_be, int port);
// select with a zero time-out, the socket in the read and the write set:
// select's count (0 nothing ready), or -1.
int poll_ready(int socket);
// The socket's pending error (SO_ERROR): 0 when the connect came up.
int pending_error(int socket);

// send/recv of up to n bytes (no signal on a closed peer): bytes moved, 0
// (recv: peer closed), or -1.
long send_bytes(int socket, const void* data, std::size_t n);
long recv_bytes(int socket, void* data, std::size_t n);

// The socket's local IPv4 address as dotted text (at most 15 letters + 0).
bool local_ipv4_text(int socket, char out[16]);
// Dotted text of digits and dots to an address in network byte order.
bool parse_ipv4(const char* text, std::uint32_t* address_be);
// A host name to its first IPv4 address (network byte order).
bool resolve_ipv4(const char* host, std::uint32_t* address_be);

}  // namespace platform::net
