#pragma once
// The report upload: the dump and the log, each one HTTP PUT through
// libcurl's easy interface, to <server>/dump/<name> (or /log/<name> for a log
// without a dump), where <server> is "dump_upload_ip" of section "main" of
// "init\crash_report.ini" (default "127.0.0.1"), read anew for every file.
//
// Only http and https are spoken and redirects are not followed. The time
// limit of a transfer grows with the file: upload_timeout seconds (default
// 30) plus one second per upload_min_rate bytes (default 16384); a transfer
// that moves nothing for upload_timeout seconds ends early. A transfer that
// fails, or that the server answers with 408, 429 or 5xx, is tried once more
// after a pause; every failure leaves a line in the log.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "crash_reporter/command_line.h"
#include "crash_reporter/report_log.h"

namespace fallnote {

inline constexpr const char k_settings_file[] = "init\\crash_report.ini";
inline constexpr const char k_local_ip_file[] = "init\\myip.txt";
inline constexpr const char k_default_upload_ip[] = "127.0.0.1";

struct upload_settings {
    std::string server = k_default_upload_ip;  // "dump_upload_ip"
    std::uint32_t timeout_s = 30;              // "upload_timeout"
    std::uint64_t min_rate = 16384;            // "upload_min_rate", bytes per second
    std::uint64_t max_size = 256ull << 20;     // "max_upload_size", bytes
};

// Seconds allowed for sending `size` bytes under the settings.
std::uint32_t upload_time_limit(const upload_settings& s, std::uint64_t size);

// What the read callback reads from: the open file and what is left of the
// size announced to the server (never more is sent).
struct upload_source {
    std::FILE* file = nullptr;
    std::uint64_t remaining = 0;
};
// libcurl's read callback: up to size * count bytes into buffer; 0 at the
// end of the file or on a read error, which ends the upload.
std::size_t http_upload_read(char* buffer, std::size_t size, std::size_t count, void* source);

class report_uploader {
public:
    // folder: the program folder, where "init\..." is found and from which
    // files are sent. Console lines go to standard output.
    report_uploader(std::filesystem::path folder, report_log& log);

    // Sends what the command line names.
    void upload_report(const command_line& cl);

    void http_upload_dump(const std::string& source, const std::string& remote_name);
    void http_upload_log(const std::string& source, const std::string& remote_name);
    bool http_upload_path(std::string_view folder, const std::string& source, const std::string& remote_name);
    // True when the file was sent and accepted, or the source is empty.
    bool http_upload(const std::string& source, const std::string& remote_name, const std::string& folder_url);

    upload_settings read_settings() const;
    std::string get_dump_upload_ip() const { return read_settings().server; }
    bool get_local_ip(std::string& out) const;
    std::string make_report_log_name(const std::string& version, const std::string& program) const;
    static std::string report_time_stamp();

    // Pause before the second try (tests shorten it).
    void set_retry_pause_ms(std::uint32_t ms) { retry_pause_ms_ = ms; }

private:
    void console(std::string_view text) const;

    std::filesystem::path folder_;
    report_log& log_;
    std::uint32_t retry_pause_ms_ = 1000;
};

}  // namespace fallnote
