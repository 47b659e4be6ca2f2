/*
 * Runs a small HTTP server on a loopback port that records uploads and answers with a chosen
 * status. The constructor listens before it starts the thread, so the address can be used at once.
 * That thread takes one connection at a time, reads the head and body, records the request and
 * answers. Records and settings are shared with the test under one mutex, and each new record
 * wakes the waiting test. The loops check the stop flag between short polls, so the destructor can
 * join the thread before it closes the socket.
 */
#include "tests/crash_reporter/put_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace fallnote_test {

namespace {

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    const std::size_t b = s.find_last_not_of(" \t\r");
    // For a lone "\r" a is 0 and b is npos, so b - a + 1 wraps to 0 and the result is empty.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Waits until fd is readable; false on timeout.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

}  // namespace

put_receiver::put_receiver() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    // Small buffers, so that a slow reader really slows the sender.
    const int small = 64 * 1024;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one.
    a.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

put_receiver::~put_receiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
}

std::string put_receiver::address() const { return "127.0.0.1:" + std::to_string(port_); }

void put_receiver::set_statuses(std::vector<int> statuses) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_ = std::move(statuses);
    // A new list starts at its first entry, however many requests were answered before.
    answered_ = 0;
}

void put_receiver::set_stall(bool stall) {
    std::lock_guard<std::mutex> lock(mutex_);
    stall_ = stall;
}

void put_receiver::set_read_rate(std::size_t bytes_per_second) {
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = bytes_per_second;
}

std::vector<received_request> put_receiver::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool put_receiver::wait_for(std::size_t n, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is also checked before waiting, so requests that came earlier count.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

void put_receiver::serve() {
    while (!stop_) {
        if (!readable(listen_fd_, 50)) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        handle(fd);
        ::close(fd);
    }
}

void put_receiver::handle(int fd) {
    received_request req;
    std::string data;
    char buf[16384];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos && !stop_) {
        if (!readable(fd, 50)) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A client that leaves before the head is complete is not recorded.
        if (n <= 0) return;
        data.append(buf, static_cast<std::size_t>(n));
        head_end = data.find("\r\n\r\n");
    }
    if (head_end == std::string::npos) return;
    const std::string head = data.substr(0, head_end);
    std::string body = data.substr(head_end + 4);

    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t s1 = first.find(' ');
    // For "PUT /dump/a.log HTTP/1.1" s1 is 3 and s2 is 15, so the path is the 11 characters from
    // position 4.
    const std::size_t s2 = first.find(' ', s1 + 1);
    req.method = first.substr(0, s1);
    req.path = first.substr(s1 + 1, s2 - s1 - 1);
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }

    std::size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end())
        length = static_cast<std::size_t>(std::strtoull(it->second.c_str(), nullptr, 10));
    std::size_t rate;
    bool stall;
    {
        // The settings are copied once per request, so a later change applies to the next one and
        // the lock is not held during a slow read.
        std::lock_guard<std::mutex> lock(mutex_);
        rate = rate_;
        stall = stall_;
    }
    const auto started = std::chrono::steady_clock::now();
    while (body.size() < length && !stop_) {
        if (rate) {
            // Keep to the rate: wait until the bytes read so far are due.
            const auto due = started + std::chrono::microseconds(body.size() * 1000000ull / rate);
            if (std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
        }
        if (!readable(fd, 50)) continue;
        const std::size_t want = std::min(sizeof buf, rate ? std::max<std::size_t>(rate / 50, 1024) : sizeof buf);
        const ssize_t n = ::read(fd, buf, std::min(want, length - body.size()));
        if (n <= 0) break;
        body.append(buf, static_cast<std::size_t>(n));
    }
    // False when the client closed early or the receiver was stopped.
    req.complete = body.size() == length;
    req.body = std::move(body);

    int status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(req);
        // The last status repeats: with {500, 201} the third request uses index min(2, 1) and gets
        // 201.
        status = statuses_.empty() ? 201 : statuses_[std::min(answered_, statuses_.size() - 1)];
        ++answered_;
    }
    changed_.notify_all();
    if (stall) {
        // Hold the connection until the client gives up.
        while (!stop_) {
            if (!readable(fd, 50)) continue;
            if (::read(fd, buf, sizeof buf) <= 0) break;
        }
        return;
    }
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const ssize_t sent = ::write(fd, answer.data(), answer.size());
    (void)sent;
}

}  // namespace fallnote_test
