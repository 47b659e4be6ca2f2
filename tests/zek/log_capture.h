#pragma once
// Collects the lines the pack library writes to its four named logs and the
// text it prints on standard output while the object lives.
#include <string>
#include <string_view>
#include <vector>

#include "engine/zek/log.h"
#include "engine/zek/print_sink.h"

namespace vell_test {

class LogCapture {
public:
    LogCapture() {
        old_console_ = zek::set_console_sink(
            [](std::string_view t, void* self) { static_cast<LogCapture*>(self)->console.append(t); }, this);
    }
    ~LogCapture() { zek::set_console_sink(old_console_.sink, old_console_.user); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines of one of the four logs (zek::log_assert() and the others).
    std::vector<std::string> of(const zek::log& which) const {
        if (&which == &zek::log_warning()) return warning_.lines();
        if (&which == &zek::log_logging()) return logging_.lines();
        if (&which == &zek::log_error()) return error_.lines();
        return assert_.lines();
    }

    std::string console;

private:
    zek::log_capture assert_{zek::log_assert()};
    zek::log_capture warning_{zek::log_warning()};
    zek::log_capture logging_{zek::log_logging()};
    zek::log_capture error_{zek::log_error()};
    zek::console_redirect old_console_{};
};

}  // namespace vell_test
