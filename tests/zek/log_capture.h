#pragma once
// Collects the lines the pack library writes to its four named logs and the
// text it prints on standard output while the object lives.
#include <string>
#include <vector>

#include "engine/zek/log.h"
#include "engine/zek/report.h"

namespace vell_test {

class LogCapture {
public:
    LogCapture() {
        old_console_ = zek::report::set_console_sink([this](std::string_view t) { console.append(t); });
    }
    ~LogCapture() { zek::report::set_console_sink(std::move(old_console_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> of(zek::report::log_id id) const {
        switch (id) {
        case zek::report::log_id::warning: return warning_.lines();
        case zek::report::log_id::logging: return logging_.lines();
        case zek::report::log_id::error: return error_.lines();
        case zek::report::log_id::assert_log: break;
        }
        return assert_.lines();
    }

    std::string console;

private:
    zek::log_capture assert_{zek::log_assert()};
    zek::log_capture warning_{zek::log_warning()};
    zek::log_capture logging_{zek::log_logging()};
    zek::log_capture error_{zek::log_error()};
    zek::report::console_sink old_console_;
};

}  // namespace vell_test
