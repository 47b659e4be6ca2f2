#pragma once
// Collects the lines the pack library sends to its named logs and to standard
// output while the object lives.
#include <string>
#include <vector>

#include "engine/zek/report.h"

namespace vell_test {

class LogCapture {
public:
    struct entry {
        zek::report::log_id log;
        std::string line;
    };

    LogCapture() {
        old_log_ = zek::report::set_log_sink(
            [this](zek::report::log_id id, std::string_view line) { lines.push_back({id, std::string(line)}); });
        old_console_ = zek::report::set_console_sink([this](std::string_view t) { console.append(t); });
    }
    ~LogCapture() {
        zek::report::set_log_sink(std::move(old_log_));
        zek::report::set_console_sink(std::move(old_console_));
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> of(zek::report::log_id id) const {
        std::vector<std::string> out;
        for (const auto& e : lines)
            if (e.log == id) out.push_back(e.line);
        return out;
    }

    std::vector<entry> lines;
    std::string console;

private:
    zek::report::log_sink old_log_;
    zek::report::console_sink old_console_;
};

}  // namespace vell_test
