/*
 * Writes each log entry to an append file, or to standard output while no file is open. Entries
 * from line() pass through raw(), which does the locked write, the flush and the copy into
 * captured_. The mutex guards file_ and captured_, while writing_ lets the crash path step aside
 * without taking that mutex.
 */
#include "download/autoupdate/update_log.h"

#include "platform/files.h"
#include "platform/time.h"

#include <cstdio>

namespace autoupdate {

namespace {

// Creates the folders leading to a file path (either separator).
void make_parent_dirs(const std::string& path) {
    // For "log\autoupdate.log" the only separator is at index 3, so "log" is made; a leading
    // separator is skipped because the text before it is empty.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' || path[i] == '\\') {
            if (i > 0) platform::files::make_dir(path.substr(0, i));
        }
    }
}

}  // namespace

update_log::~update_log() { use_stdout(); }

bool update_log::open_append(const std::string& path) {
    make_parent_dirs(path);
    std::FILE* f = platform::files::open(path, "ab");
    std::lock_guard<std::mutex> g(m_);
    // The old file is closed even when the new one failed to open; file_ is then null, which raw()
    // takes as standard output.
    if (file_) std::fclose(file_);
    file_ = f;
    return f != nullptr;
}

void update_log::use_stdout() {
    std::lock_guard<std::mutex> g(m_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void update_log::line(std::string_view text) {
    std::string s = clock_text();
    s += ' ';
    s.append(text);
    s += '\n';
    // The entry goes out in one call, so another thread cannot write between the time and the
    // text.
    raw(s);
}

void update_log::raw(std::string_view text) {
    std::lock_guard<std::mutex> g(m_);
    writing_.store(true);
    std::FILE* out = file_ ? file_ : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    captured_.append(text);
    writing_.store(false);
}

void update_log::raw_if_free(std::string_view text) {
    if (writing_.load()) return;
    std::FILE* out = file_ ? file_ : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

std::string update_log::captured() const {
    std::lock_guard<std::mutex> g(m_);
    return captured_;
}

std::string clock_text() {
    const platform::local_time t = platform::local_now();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

std::string date_time_text() {
    const platform::local_time t = platform::local_now();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d_%02d_%02d-%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

}  // namespace autoupdate
