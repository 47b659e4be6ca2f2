#pragma once
// One HTTP GET into memory over libcurl, and its retry. Each transfer gets its
// own control record: the byte counter that the write callback raises (one
// per engine, never shared between engines), an abort flag that the progress
// callback polls (a set flag ends the transfer within a fraction of a second)
// and the guards against a server that stalls or sends without end.
#include <atomic>
#include <cstdint>
#include <string>

namespace autoupdate {

class update_log;

struct transfer_control {
    std::atomic<std::uint32_t>* counter = nullptr;  // raised by every received byte
    const std::atomic<bool>* abort = nullptr;       // set: the transfer stops
    int stall_seconds = 30;                         // no byte for this long ends a transfer; 0 = off
    std::uint64_t max_bytes = std::uint64_t{1} << 30;  // a longer body ends the transfer
    // The game program's build: a failed transfer gives libcurl's own code
    // instead of 1, and the status texts begin with "download\http_download".
    bool game_build = false;
};

// The whole-transfer limit: 0 or less gives 60 s, 1200 or more 1200 s.
int clamp_timeout(int seconds);

// Backslashes become forward slashes.
std::string url_slashes(std::string url);

// 0 on HTTP 200, 1 on any other result (error text set, see the texts of
// http_status_reason); in the game's build a failed transfer gives libcurl's
// code (never 0). Only http:// and https:// are followed, also on
// redirects. The target receives the body of any answer.
int http_download(std::string& error, std::string& target, const std::string& url, const transfer_control& ctl,
                  int timeout_seconds);

// http_download, or 3 with the text "crashed" (and the counter set to 0)
// when an exception escapes it.
int http_download_guarded(std::string& error, std::string& target, const std::string& url,
                          const transfer_control& ctl, int timeout_seconds);

// Up to 3 attempts, each into an emptied target; stops early when the abort
// flag is set. True on success.
bool http_download_retry(const transfer_control& ctl, update_log& log, const std::string& url, std::string& target,
                         int timeout_seconds);

// "?" and the seconds since 1970.
std::string time_query_suffix();

// The reason text of an HTTP status other than 200.
std::string http_status_reason(long code);

// Starts libcurl once for the process (safe from any thread).
void http_global_init();

}  // namespace autoupdate
