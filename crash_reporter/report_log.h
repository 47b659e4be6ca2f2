#pragma once
// The reporter's own log ("log\CrashReport.log"): plain text, made anew at
// every start, one line per step, each flushed at once so that a reporter
// that is killed keeps what it wrote. A log that could not be opened takes
// the lines and drops them.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace fallnote {

class report_log {
public:
    report_log() = default;
    ~report_log();
    report_log(const report_log&) = delete;
    report_log& operator=(const report_log&) = delete;

    // Creates (truncates) the file; false when it cannot be opened.
    bool open(const std::string& path);
    bool is_open() const { return file_ != nullptr; }
    void close();

    void line(std::string_view text);

    // Every line written since the start, also when the file failed.
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::FILE* file_ = nullptr;
    std::vector<std::string> lines_;
};

}  // namespace fallnote
