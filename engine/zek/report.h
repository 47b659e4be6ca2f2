#pragma once
// How the file and checksum code of the pack library words its messages: the
// lines of the named logs (log.h) and the texts it prints on standard output.
#include <functional>
#include <string_view>

namespace zek::report {

enum class log_id { assert_log, warning, logging, error };

// One finished line (ending in "\n") to a named log.
void write(log_id id, std::string_view line);

// source "(" line ") " function " " expression " " message "\n".
void line(log_id id, std::string_view source, int line, std::string_view function,
          std::string_view expression, std::string_view message);

// The line of a failed check, to "app.assert".
void check_failed(std::string_view source, int line, std::string_view function,
                  std::string_view expression, std::string_view message);

// source "(" line ") " function, then the text as given and "\n".
void located(log_id id, std::string_view source, int line, std::string_view function,
             std::string_view text);

// Text for standard output, printed as given.
void console(std::string_view text);

// Replaces the receiver of console text (an empty function restores standard
// output); returns the previous one. Tests and quiet tools use it.
using console_sink = std::function<void(std::string_view text)>;
console_sink set_console_sink(console_sink sink);

}  // namespace zek::report
