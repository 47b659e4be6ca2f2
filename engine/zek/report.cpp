/*
 * Builds report lines and streams them to the log picked by id; console text takes a separate
 * path, to a replaceable receiver or else the platform console. check_failed goes through line,
 * while write and located stream on their own. The receiver is one process-wide function object,
 * read and swapped without a lock.
 */
#include "engine/zek/report.h"

#include <string>

#include "engine/zek/log.h"
#include "platform/console.h"

namespace zek::report {

namespace {

// Built on first use, so it is ready even when another file's static initializer prints.
console_sink& out() {
    static console_sink s;
    return s;
}

zek::log& target(log_id id) {
    switch (id) {
    case log_id::warning: return log_warning();
    case log_id::logging: return log_logging();
    case log_id::error: return log_error();
    case log_id::assert_log: break;
    }
    // Reached by assert_log and by a value outside the enum, so there is a log for every id.
    return log_assert();
}

}  // namespace

console_sink set_console_sink(console_sink sink) {
    console_sink old = std::move(out());
    out() = std::move(sink);
    return old;
}

void write(log_id id, std::string_view text) { ZEK_LOG(target(id), 1000) << text; }

void line(log_id id, std::string_view source, int line_no, std::string_view function,
          std::string_view expression, std::string_view message) {
    ZEK_LOG(target(id), 1000) << source << "(" << line_no << ") " << function << " " << expression << " "
                              << message << "\n";
}

void check_failed(std::string_view source, int line_no, std::string_view function,
                  std::string_view expression, std::string_view message) {
    line(log_id::assert_log, source, line_no, function, expression, message);
}

void located(log_id id, std::string_view source, int line_no, std::string_view function,
             std::string_view text) {
    ZEK_LOG(target(id), 1000) << source << "(" << line_no << ") " << function << text << "\n";
}

void console(std::string_view text) {
    // An empty std::function tests false, which is how an empty sink restores standard output.
    if (const auto& s = out()) {
        s(text);
        return;
    }
    platform::console_write(text);
}

}  // namespace zek::report
