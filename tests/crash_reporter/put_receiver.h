#pragma once
// A small HTTP/1.1 PUT receiver on 127.0.0.1 (ephemeral port) for the upload
// tests: it takes one connection at a time, reads the request head and a
// body of Content-Length bytes, records both, and answers with the next
// status of its list (the last one repeats), then closes the connection.
// It can also read slowly or never answer, to make transfers slow or stall.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fallnote_test {

struct received_request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool complete = false;  // the whole announced body arrived
};

class put_receiver {
public:
    put_receiver();
    ~put_receiver();
    put_receiver(const put_receiver&) = delete;
    put_receiver& operator=(const put_receiver&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:<port>", the value for "dump_upload_ip".
    std::string address() const;

    void set_statuses(std::vector<int> statuses);
    // Read the request, then hold the connection open without answering.
    void set_stall(bool stall);
    // Read the body at about this many bytes per second (0: at once).
    void set_read_rate(std::size_t bytes_per_second);

    std::vector<received_request> requests() const;
    // Waits until n requests were recorded; false when time runs out.
    bool wait_for(std::size_t n, int timeout_ms) const;

private:
    void serve();
    void handle(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<int> statuses_{201};
    std::size_t answered_ = 0;
    bool stall_ = false;
    std::size_t rate_ = 0;
    std::vector<received_request> requests_;
    std::thread thread_;
};

}  // namespace fallnote_test
