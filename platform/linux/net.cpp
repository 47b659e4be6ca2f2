/*
 * Wraps IPv4 TCP sockets and name lookup. Calls that fail through keep leave their error in a
 * per-thread slot for last_error; success does not clear it, so read it only after such a failure.
 * On a nonblocking socket, connect_ipv4 may report k_in_progress; poll_ready then shows when
 * something happened and pending_error whether the connection failed.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::net {

namespace {
thread_local int t_error = 0;

// Folds the system's equivalent codes into one each and returns -1, so callers can pass the result
// straight on.
int keep(int e) {
    if (e == EAGAIN || e == EWOULDBLOCK) e = k_would_block;
    else if (e == EINPROGRESS || e == EALREADY) e = k_in_progress;
    t_error = e;
    return -1;
}
}  // namespace

int last_error() { return t_error; }

int tcp_socket() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return s < 0 ? keep(errno) : s;
}

bool set_nonblocking(int socket) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return keep(errno), false;
    return true;
}

bool set_keepalive(int socket) {
    int on = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0) return keep(errno), false;
    return true;
}

void close_socket(int socket) {
    if (socket >= 0) ::close(socket);
}

int connect_ipv4(int socket, std::uint32_t address_be, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = address_be;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
    return keep(errno);
}

int poll_ready(int socket) {
    // An fd_set has room only for descriptors below FD_SETSIZE; FD_SET on a larger one would write
    // outside it.
    if (socket < 0 || socket >= FD_SETSIZE) return keep(EBADF);
    fd_set r, w;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_SET(socket, &r);
    FD_SET(socket, &w);
    timeval zero{};
    const int n = ::select(socket + 1, &r, &w, nullptr, &zero);
    // Readable and writable count separately, so one socket can yield 2. A failed connect also
    // makes it ready.
    return n < 0 ? keep(errno) : n;
}

int pending_error(int socket) {
    int e = 0;
    socklen_t len = sizeof e;
    // Reading SO_ERROR clears it, so a second call no longer sees the same error.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &e, &len) < 0) return errno;
    return e;
}

long send_bytes(int socket, const void* data, std::size_t n) {
    // With MSG_NOSIGNAL a closed connection gives EPIPE instead of a SIGPIPE that could end the
    // process. Fewer than n bytes may be taken.
    const ssize_t r = ::send(socket, data, n, MSG_NOSIGNAL);
    return r < 0 ? keep(errno) : static_cast<long>(r);
}

long recv_bytes(int socket, void* data, std::size_t n) {
    // A result of 0 for a nonzero n means the peer has closed its side.
    const ssize_t r = ::recv(socket, data, n, 0);
    return r < 0 ? keep(errno) : static_cast<long>(r);
}

bool local_ipv4_text(int socket, char out[16]) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) < 0 || a.sin_family != AF_INET)
        return keep(errno), false;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) == nullptr) return keep(errno), false;
    std::memcpy(out, text, 16);
    out[15] = 0;
    return true;
}

bool parse_ipv4(const char* text, std::uint32_t* address_be) {
    in_addr a{};
    if (::inet_pton(AF_INET, text, &a) != 1) return false;
    *address_be = a.s_addr;
    return true;
}

bool resolve_ipv4(const char* host, std::uint32_t* address_be) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // Blocks during the lookup. Failure leaves last_error unchanged, and only the first address
    // found is used.
    if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return false;
    *address_be = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    return true;
}

}  // namespace platform::net
