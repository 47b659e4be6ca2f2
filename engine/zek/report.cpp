#include "engine/zek/report.h"

#include <cstdio>
#include <string>

namespace zek::report {

namespace {
log_sink& logs() {
    static log_sink s;
    return s;
}
console_sink& out() {
    static console_sink s;
    return s;
}
}  // namespace

const char* log_name(log_id id) {
    switch (id) {
    case log_id::assert_log: return "app.assert";
    case log_id::warning: return "app.warning";
    case log_id::logging: return "app.logging";
    case log_id::error: return "app.error";
    }
    return "";
}

log_sink set_log_sink(log_sink sink) {
    log_sink old = std::move(logs());
    logs() = std::move(sink);
    return old;
}

console_sink set_console_sink(console_sink sink) {
    console_sink old = std::move(out());
    out() = std::move(sink);
    return old;
}

void write(log_id id, std::string_view line) {
    if (const auto& s = logs()) s(id, line);
}

void line(log_id id, std::string_view source, int line, std::string_view function,
          std::string_view expression, std::string_view message) {
    std::string t;
    t.reserve(source.size() + function.size() + expression.size() + message.size() + 24);
    t.append(source).append("(").append(std::to_string(line)).append(") ");
    t.append(function).append(" ").append(expression).append(" ").append(message).append("\n");
    write(id, t);
}

void check_failed(std::string_view source, int line_no, std::string_view function,
                  std::string_view expression, std::string_view message) {
    line(log_id::assert_log, source, line_no, function, expression, message);
}

void located(log_id id, std::string_view source, int line, std::string_view function,
             std::string_view text) {
    std::string t;
    t.reserve(source.size() + function.size() + text.size() + 24);
    t.append(source).append("(").append(std::to_string(line)).append(") ");
    t.append(function).append(text).append("\n");
    write(id, t);
}

void console(std::string_view text) {
    if (const auto& s = out()) {
        s(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace zek::report
