/*
 * Runs a Python HTTP server as a child process for as long as an object lives, and talks to it
 * over loopback. The constructor forks, then blocks until the child prints its port on standard
 * output; the destructor ends the child and waits for it. Fault injection and the request log both
 * go through one HTTP helper, so they need a port that was read successfully.
 */
#pragma once
// The stand-in update server, started on 127.0.0.1 with an ephemeral port
// for the length of a test, and its control requests.
#include "download/autoupdate/http.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace update_test {

// A file of the server's tree (folders made as needed).
inline void write_file_for_server(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

class update_server {
public:
    update_server(const std::filesystem::path& tree_dir, int version, const std::string& sub,
                  const std::vector<std::string>& extra = {}) {
        int out[2];
        if (::pipe(out) != 0) return;
        std::vector<std::string> args = {"/usr/bin/python3", VELL_UPDATE_SERVER, "--tree", tree_dir.string(),
                                         "--version", std::to_string(version), "--sub", sub};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // The pointers refer to the strings in args, which must stay unchanged until execv;
            // the null entry ends the list.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent's write end is closed by now, so a child that exits without printing ends the
        // loop at end of file instead of blocking it.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // "PORT 40123" gives 40123; with another first line the port stays 0.
        if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
    }
    ~update_server() {
        // After a failed pipe or fork pid_ is -1, and kill(-1) would signal every process this
        // user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    // A copy would signal and wait for the same child twice.
    update_server(const update_server&) = delete;
    update_server& operator=(const update_server&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return "http://" + host() + path; }

    // A control request (/__fault?..., /__clear, /__log ...); its answer.
    std::string control(const std::string& path_and_query) const {
        std::string err, body;
        autoupdate::transfer_control ctl;
        autoupdate::http_download(err, body, url(path_and_query), ctl, 10);
        return body;
    }
    // The strings enter the query unescaped: ("delay", "a.spt", 1, 0.5) ends in
    // "&match=a.spt&count=1&seconds=0.500000".
    void fault(const std::string& kind, const std::string& match, int count = -1, double seconds = 30) const {
        control("/__fault?kind=" + kind + "&match=" + match + "&count=" + std::to_string(count) +
                "&seconds=" + std::to_string(seconds));
    }
    std::vector<std::string> requests() const {
        std::vector<std::string> r;
        const std::string text = control("/__log");
        std::size_t start = 0;
        // Only text ended by a newline becomes an entry: "a\nb" yields just "a".
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            r.push_back(text.substr(start, nl - start));
        return r;
    }
    // How many requests so far asked for a path containing tail.
    int fetches_of(const std::string& tail) const {
        int n = 0;
        for (const auto& r : requests())
            if (r.find(tail) != std::string::npos) ++n;
        return n;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace update_test
