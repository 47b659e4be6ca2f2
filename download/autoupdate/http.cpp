/*
 * Performs one GET into a string on a libcurl handle kept per thread, and repeats it when it
 * fails. http_download_retry empties the target, then calls http_download_guarded, which turns an
 * exception from http_download into a result code. During the transfer libcurl calls back here to
 * append data, raise the counter and poll the abort flag. The control record and the target must
 * outlive the call, because the callbacks reach them through plain pointers.
 */
#include "download/autoupdate/http.h"

#include "download/autoupdate/update_log.h"
#include "platform/time.h"

#include <curl/curl.h>

#include <ctime>
#include <exception>
#include <mutex>

namespace autoupdate {

namespace {

struct sink {
    std::string* target;
    const transfer_control* ctl;
    // Tells an overlong body from other write errors, since libcurl reports the same code for
    // both.
    bool too_long = false;
};

size_t http_download_write(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<sink*>(user);
    const size_t n = size * count;
    // Tested before the append, so the target never grows past max_bytes; a body of exactly that
    // length passes.
    if (s->target->size() + n > s->ctl->max_bytes) {
        s->too_long = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    s->target->append(data, n);
    if (s->ctl->counter) s->ctl->counter->fetch_add(static_cast<std::uint32_t>(n), std::memory_order_relaxed);
    return n;
}

int http_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* ctl = static_cast<const transfer_control*>(user);
    return ctl->abort && ctl->abort->load(std::memory_order_relaxed) ? 1 : 0;
}

// One easy handle per thread, reset before each transfer: its connection
// cache keeps the server's connection open from one file to the next.
struct thread_handle {
    CURL* h = nullptr;
    ~thread_handle() {
        if (h) curl_easy_cleanup(h);
    }
};

// curl_easy_reset clears the options but keeps open connections. The whole thread shares the
// handle, so one transfer must end before the next starts. When curl_easy_init fails, h stays null
// and the next call tries again.
CURL* reset_thread_handle() {
    thread_local thread_handle t;
    if (t.h)
        curl_easy_reset(t.h);
    else
        t.h = curl_easy_init();
    return t.h;
}

struct easy_handle {
    CURL* h = reset_thread_handle();
    curl_slist* headers = nullptr;
    ~easy_handle() {
        if (h) {
            // Nothing of this transfer may outlive it in the reused handle.
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
        }
        // libcurl does not copy the header list, so it is freed only after the handle has let go
        // of it.
        if (headers) curl_slist_free_all(headers);
    }
};

}  // namespace

void http_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int clamp_timeout(int seconds) {
    // libcurl reads a timeout of 0 as no limit, so that value must not reach it.
    if (seconds <= 0) return 60;
    if (seconds >= 1200) return 1200;
    return seconds;
}

std::string url_slashes(std::string url) {
    for (char& c : url)
        if (c == '\\') c = '/';
    return url;
}

std::string http_status_reason(long code) {
    switch (code) {
        case 400: return "400 Unintelligible request";
        case 404: return "404 Requested URL not found";
        case 405: return "405 Server does not support requested method";
        case 500: return "500 Unknown server error";
        case 501: return "501 Not Implemented";
        case 503: return "503 Server capacity reached";
        default: return std::to_string(code);
    }
}

int http_download(std::string& error, std::string& target, const std::string& url_in, const transfer_control& ctl,
                  int timeout_seconds) {
    http_global_init();
    const std::string url = url_slashes(url_in);
    easy_handle e;
    if (!e.h) return 1;
    sink s{&target, &ctl};
    e.headers = curl_slist_append(nullptr, "Connection: keep-alive");
    curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, http_download_write);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
    curl_easy_setopt(e.h, CURLOPT_TIMEOUT, static_cast<long>(clamp_timeout(timeout_seconds)));
    // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // libcurl calls the progress function only with this set to 0; otherwise the abort flag would
    // go unread during a transfer.
    curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, http_progress);
    curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, const_cast<transfer_control*>(&ctl));
    if (ctl.stall_seconds > 0) {
        curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(ctl.stall_seconds));
    }
    const CURLcode rc = curl_easy_perform(e.h);
    if (rc != CURLE_OK) {
        error = "curl_easy_perform rt " + std::to_string(static_cast<int>(rc));
        if (rc == CURLE_ABORTED_BY_CALLBACK) error += " aborted";
        if (s.too_long) error += " body longer than " + std::to_string(ctl.max_bytes);
        // In the game build libcurl's own 3, a malformed URL, looks like the 3 of
        // http_download_guarded; the error text tells them apart.
        return ctl.game_build ? static_cast<int>(rc) : 1;
    }
    // An HTTP error such as 404 still ends in CURLE_OK, so the status is tested here; the error
    // page is by then in the target.
    long code = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &code);
    if (code == 200) return 0;
    error = std::string(ctl.game_build ? "download\\http_download" : "http_download") + " 打开文件失败 " + url +
            "，因为：" + http_status_reason(code);
    return 1;
}

int http_download_guarded(std::string& error, std::string& target, const std::string& url,
                          const transfer_control& ctl, int timeout_seconds) {
    try {
        return http_download(error, target, url, ctl, timeout_seconds);
    } catch (...) {
        error = "crashed";
        // This clears the whole running total, not just the bytes of this transfer.
        if (ctl.counter) ctl.counter->store(0, std::memory_order_relaxed);
        return 3;
    }
}

bool http_download_retry(const transfer_control& ctl, update_log& log, const std::string& url, std::string& target,
                         int timeout_seconds) {
    log.line("http_download start " + url + " " + std::to_string(timeout_seconds) + " " +
             std::to_string(platform::tick_ms()));
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (ctl.abort && ctl.abort->load(std::memory_order_relaxed)) break;
        // The write callback appends, so without this a retry would add to the remains of the
        // failed attempt.
        target.clear();
        std::string error;
        const int rt = http_download_guarded(error, target, url, ctl, timeout_seconds);
        if (rt == 0) {
            log.line("http_download ok " + url + " " + std::to_string(platform::tick_ms()));
            return true;
        }
        log.line("download error! " + url + " rt " + std::to_string(rt) + " " + std::to_string(platform::tick_ms()));
        log.line(error);
    }
    return false;
}

// The text changes each second, so a cache keyed by the full URL sees a new one; two calls within
// the same second give the same text.
std::string time_query_suffix() { return "?" + std::to_string(static_cast<long long>(std::time(nullptr))); }

}  // namespace autoupdate
