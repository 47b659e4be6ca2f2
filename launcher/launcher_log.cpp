/*
 * Appends time-stamped lines to the launcher's log, opening and closing the file on each call so
 * that a line is handed over before the call returns.
 */
#include "launcher/launcher_log.h"

#include <cstdio>
#include <ctime>

#include "platform/files.h"

namespace launcher {

const char* const k_launcher_log = "log\\launcher.log";

void launcher_log(const std::string& text) {
    std::FILE* f = platform::files::open(k_launcher_log, "ab");
    if (!f) return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The format needs nine characters and a terminator, as in "09:05:07 ".
    char prefix[16];
    std::strftime(prefix, sizeof prefix, "%H:%M:%S ", &tm);
    std::fputs(prefix, f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
}

}  // namespace launcher
