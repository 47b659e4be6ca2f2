#pragma once
// Where the file and checksum code of the pack library sends its messages:
// the named logs ("app.assert", "app.warning", "app.logging", "app.error")
// and standard output. Every line is composed here, so routing them to the
// library's log registry is a change to report.cpp alone.
//
// The logs have no output of their own; a sink attached with set_log_sink
// receives every composed line (tests attach one to see them).
#include <functional>
#include <string_view>

namespace zek::report {

enum class log_id { assert_log, warning, logging, error };

const char* log_name(log_id id);

using log_sink = std::function<void(log_id, std::string_view line)>;
using console_sink = std::function<void(std::string_view text)>;

// Replace the receivers; an empty function restores the default (logs go
// nowhere, console text goes to standard output). Returns the previous one.
log_sink set_log_sink(log_sink sink);
console_sink set_console_sink(console_sink sink);

// One finished line (ending in "\n") to a log.
void write(log_id id, std::string_view line);

// source "(" line ") " function " " expression " " message "\n".
void line(log_id id, std::string_view source, int line, std::string_view function,
          std::string_view expression, std::string_view message);

// The line of a failed check: source "(" line ") " function " " expression
// " " message "\n", to "app.assert".
void check_failed(std::string_view source, int line, std::string_view function,
                  std::string_view expression, std::string_view message);

// source "(" line ") " function, then the text as given and "\n".
void located(log_id id, std::string_view source, int line, std::string_view function,
             std::string_view text);

// Text for standard output, printed as given.
void console(std::string_view text);

}  // namespace zek::report
