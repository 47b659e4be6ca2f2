/*
 * Sends a crash dump and its log to a server, one HTTP PUT per file. upload_report chooses the
 * remote names and passes each file down through http_upload_dump or http_upload_log to
 * http_upload_path, which builds the folder URL, and then to http_upload, which checks the source,
 * opens it and runs the transfer. Settings are read from the ini file when needed, so no call has
 * to load them first. upload_report returns no result: failures show up in the log, and a failed
 * dump does not stop its log from being sent.
 */
#include "crash_reporter/upload.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdio>
#include <memory>

#include "crash_reporter/report_names.h"
#include "engine/zek/crash.h"
#include "engine/zek/file_os.h"
#include "engine/zek/ini_file.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace fallnote {

namespace fs = std::filesystem;

namespace {

constexpr int k_tries = 2;
constexpr std::uint32_t k_connect_limit_s = 10;
constexpr std::uint32_t k_longest_limit_s = 24 * 3600;

// The names in the header use backslashes, which only Windows takes as separators, so they are
// turned round before the join: "init\myip.txt" ends up as init/myip.txt under the folder.
std::string engine_path(const fs::path& folder, const char* relative) {
    std::string rel = relative;
    for (char& c : rel)
        if (c == '\\') c = '/';
    return (folder / rel).string();
}

// Accepts an unsigned decimal with blanks around it and nothing else: " 45 " gives 45, while
// "45s", "-1", an empty text and a number too big for 64 bits are refused. A refusal leaves out
// untouched.
bool parse_number(const std::string& text, std::uint64_t& out) {
    std::size_t a = text.find_first_not_of(" \t");
    std::size_t b = text.find_last_not_of(" \t\r");
    if (a == std::string::npos) return false;
    std::uint64_t v = 0;
    const char* first = text.data() + a;
    const char* last = text.data() + b + 1;
    const auto r = std::from_chars(first, last, v);
    if (r.ec != std::errc() || r.ptr != last) return false;
    out = v;
    return true;
}

std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// Worth a second try: the server or the way to it may do better soon.
bool worth_retry_code(long http) { return http == 408 || http == 429 || (http >= 500 && http <= 599); }
// The four codes listed stand for a bad URL, an unreadable source or a lack of memory, which a
// second request would meet again. Every other failure counts as passing.
bool worth_retry_transfer(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_READ_ERROR:
        case CURLE_OUT_OF_MEMORY:
            return false;
        default:
            return true;
    }
}

struct curl_handle_deleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct header_list_deleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// Closes the file on every return path. unique_ptr skips its deleter for a null pointer, so a
// failed open never reaches fclose.
struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// The division rounds up: with the defaults, 100000 bytes at 16384 per second are 6 full seconds
// and a rest, so 7 + 30 = 37 s. A zero rate counts as 1 to avoid dividing by zero, and the cap of
// 86400 s keeps the narrowing cast exact.
std::uint32_t upload_time_limit(const upload_settings& s, std::uint64_t size) {
    const std::uint64_t rate = s.min_rate ? s.min_rate : 1;
    const std::uint64_t extra = size / rate + (size % rate ? 1 : 0);
    const std::uint64_t total = static_cast<std::uint64_t>(s.timeout_s) + extra;
    return total > k_longest_limit_s ? k_longest_limit_s : static_cast<std::uint32_t>(total);
}

// The request is cut to what is still owed, and remaining drops by what fread really gave. With
// 100 bytes left and room for 16384, 100 are read and the next call returns 0.
std::size_t http_upload_read(char* buffer, std::size_t size, std::size_t count, void* source) {
    auto* src = static_cast<upload_source*>(source);
    if (!src || !src->file || size == 0) return 0;
    std::uint64_t want = static_cast<std::uint64_t>(size) * count;
    if (want > src->remaining) want = src->remaining;
    if (want == 0) return 0;
    const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(want), src->file);
    src->remaining -= got;
    return got;
}

report_uploader::report_uploader(fs::path folder, report_log& log) : folder_(std::move(folder)), log_(log) {}

void report_uploader::console(std::string_view text) const {
    platform::console_write(text);
    platform::console_flush();
}

// A missing file, key or usable number leaves that setting at its default. The timeout counts only
// from 1 to 3600, so "0" or "5000" keeps 30.
upload_settings report_uploader::read_settings() const {
    upload_settings s;
    zek::ini_file ini;
    if (!ini.load_ini(engine_path(folder_, k_settings_file))) return s;
    std::string value;
    if (ini.get_ini_value("main", "dump_upload_ip", value)) {
        value = trim_right(value);
        if (!value.empty()) s.server = value;
    }
    std::uint64_t n = 0;
    if (ini.get_ini_value("main", "upload_timeout", value) && parse_number(value, n) && n > 0 && n <= 3600)
        s.timeout_s = static_cast<std::uint32_t>(n);
    if (ini.get_ini_value("main", "upload_min_rate", value) && parse_number(value, n) && n > 0) s.min_rate = n;
    if (ini.get_ini_value("main", "max_upload_size", value) && parse_number(value, n) && n > 0) s.max_size = n;
    return s;
}

// Prefers the first line of init/myip.txt, the relative path to which the updater's update_myip
// downloads, and falls back to the host's own address if the file is missing or that line is
// blank. At most 256 bytes are taken, so a file without line breaks cannot fill memory.
bool report_uploader::get_local_ip(std::string& out) const {
    std::unique_ptr<std::FILE, file_closer> f(platform::files::open(engine_path(folder_, k_local_ip_file), "rb"));
    if (f) {
        std::string first;
        int c;
        while ((c = std::fgetc(f.get())) != EOF && c != '\n' && first.size() < 256) first += static_cast<char>(c);
        first = trim_right(first);
        if (!first.empty()) {
            out = first;
            return true;
        }
    }
    return zek::get_host_ip(out);
}

std::string report_uploader::report_time_stamp() { return zek::file_time_text(); }

// The result of get_local_ip is not checked, so a log gets a name even when no address was found.
std::string report_uploader::make_report_log_name(const std::string& version, const std::string& program) const {
    std::string address;
    get_local_ip(address);
    return report_log_name(version, program, address, report_time_stamp());
}

// The dump decides the route. With one, both files go to the dump folder and the log's name is
// derived from the dump's. Without one, the log goes to the log folder under a name of its own; an
// empty --log then reaches http_upload, which has nothing to send.
void report_uploader::upload_report(const command_line& cl) {
    const std::string log_path = cl.value("--log");
    const std::string dump_path = cl.value("--dump");
    log_.line("log " + log_path);
    log_.line("dump " + dump_path);
    log_.line("");
    if (!dump_path.empty()) {
        const name_result name = dump_remote_name(dump_path);
        if (!name.ok) {
            // Without a sound name there is nothing to send the dump or its log under.
            log_.line("upload_report refused the dump " + dump_path + ": " + name.reason + "; nothing sent");
            console("\nrefused dump " + dump_path + ": " + name.reason + "\n");
            return;
        }
        http_upload_dump(dump_path, name.name);
        if (!log_path.empty()) http_upload_dump(log_path, log_name_for_dump(name.name));
        return;
    }
    http_upload_log(log_path, make_report_log_name(cl.version(), cl.value("--exe")));
}

void report_uploader::http_upload_dump(const std::string& source, const std::string& remote_name) {
    log_.line("http_upload_dump " + source + " " + remote_name);
    http_upload_path("dump", source, remote_name);
}

void report_uploader::http_upload_log(const std::string& source, const std::string& remote_name) {
    log_.line("http_upload_log " + source + " " + remote_name);
    http_upload_path("log", source, remote_name);
}

bool report_uploader::http_upload_path(std::string_view folder, const std::string& source,
                                       const std::string& remote_name) {
    const std::string url = get_dump_upload_ip() + "/" + std::string(folder) + "/";
    log_.line("http_upload_path ip " + url);
    log_.line("src " + source);
    log_.line("des " + remote_name);
    const bool ok = http_upload(source, remote_name, url);
    log_.line(std::string("http_upload_path result ") + (ok ? "1" : "0"));
    return ok;
}

bool report_uploader::http_upload(const std::string& source, const std::string& remote_name,
                                  const std::string& folder_url) {
    log_.line("http_upload src " + source);
    log_.line("url " + folder_url);
    log_.line("des " + remote_name);
    if (source.empty()) return true;

    const upload_settings settings = read_settings();
    // The remote name, not the local one, selects the check: a name ending in lower-case ".dmp" is
    // held to the dump rule, any other to the log rule.
    const bool is_dump = remote_name.size() >= 4 && remote_name.compare(remote_name.size() - 4, 4, ".dmp") == 0;
    const source_result checked =
        check_source(source, folder_, is_dump ? source_rule::dump : source_rule::log, settings.max_size);
    if (!checked.ok) {
        log_.line("http_upload refused " + source + ": " + checked.reason);
        console("\nFailed to open local file " + source + ".\n");
        return false;
    }
    std::unique_ptr<std::FILE, file_closer> file(platform::files::open(checked.path.string(), "rb"));
    if (!file) {
        log_.line("http_upload cannot open " + source);
        console("\nFailed to open local file " + source + ".\n");
        return false;
    }
    console("open local file ok!\n");

    std::unique_ptr<CURL, curl_handle_deleter> curl(curl_easy_init());
    if (!curl) {
        log_.line("http_upload curl_easy_init failed");
        console("opencurl_easy_init error!\n");
        return false;
    }
    // Reserved characters become %XX, so a space or slash stays inside one path segment. The
    // string belongs to libcurl and goes back through curl_free once full_url holds a copy.
    char* escaped = curl_easy_escape(curl.get(), remote_name.c_str(), static_cast<int>(remote_name.size()));
    if (!escaped) {
        log_.line("http_upload cannot escape the name " + remote_name);
        return false;
    }
    const std::string full_url = folder_url + escaped;
    curl_free(escaped);

    const std::uint32_t limit = upload_time_limit(settings, checked.size);
    log_.line("http_upload " + std::to_string(checked.size) + " bytes, time limit " + std::to_string(limit) + " s");

    // An empty "Expect:" keeps libcurl from waiting for "100 Continue".
    std::unique_ptr<curl_slist, header_list_deleter> headers(curl_slist_append(nullptr, "Expect:"));
    for (int attempt = 1; attempt <= k_tries; ++attempt) {
        if (attempt > 1) {
            log_.line("http_upload try " + std::to_string(attempt) + " of " + std::to_string(k_tries) + " for " +
                      source);
            platform::sleep_ms(retry_pause_ms_);
            // The first try may have read part of the file; without this the second would send
            // only the rest under the full length.
            std::rewind(file.get());
        }
        upload_source data{file.get(), checked.size};
        CURL* h = curl.get();
        // The reset drops every option but keeps open connections, so the whole set below has to
        // be applied again for each try.
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // A server address without a scheme is plain HTTP, whatever its host
        // name looks like.
        curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_URL, full_url.c_str());
        curl_easy_setopt(h, CURLOPT_READFUNCTION, http_upload_read);
        curl_easy_setopt(h, CURLOPT_READDATA, &data);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(checked.size));
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limit));
        // Connecting gets the smaller of timeout_s and 10 s: a setting of 5 gives 5, the default
        // 30 gives 10.
        curl_easy_setopt(
            h, CURLOPT_CONNECTTIMEOUT,
            static_cast<long>(settings.timeout_s < k_connect_limit_s ? settings.timeout_s : k_connect_limit_s));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.timeout_s));

        const CURLcode code = curl_easy_perform(h);
        char line[64];
        std::snprintf(line, sizeof line, "curl_easy_perform %d!\n", static_cast<int>(code));
        console(line);
        // Stays 0 when no response arrived. CURLE_OK alone is no success, because libcurl also
        // returns it for an answer such as 404 or 500.
        long http = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &http);

        if (code == CURLE_OK && (http == 200 || http == 201)) return true;
        bool again;
        if (code == CURLE_OK) {
            log_.line("http_upload upload failed: " + std::to_string(http));
            again = worth_retry_code(http);
        } else {
            log_.line("http_upload transfer failed: " + std::string(curl_easy_strerror(code)) + " (curl " +
                      std::to_string(static_cast<int>(code)) + ")");
            again = worth_retry_transfer(code);
        }
        if (!again) break;
    }
    log_.line("http_upload gave up: " + source + " was not sent");
    return false;
}

}  // namespace fallnote
