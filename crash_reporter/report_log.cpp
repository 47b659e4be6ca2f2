/*
 * Keeps each line in memory and, while a file is open, writes it there too.
 */
#include "crash_reporter/report_log.h"

#include "platform/files.h"

namespace fallnote {

report_log::~report_log() { close(); }

bool report_log::open(const std::string& path) {
    // Reopening releases the earlier stream first; lines already collected stay.
    close();
    file_ = platform::files::open(path, "wb");
    return file_ != nullptr;
}

void report_log::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void report_log::line(std::string_view text) {
    lines_.emplace_back(text);
    if (!file_) return;
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace fallnote
