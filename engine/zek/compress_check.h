#pragma once
// Check lines of the compression code. A failed check writes one line to the
// "app.assert" log:  FILE(LINE) FUNCTION EXPRESSION TEXT\n  and never changes
// a result.
#include <string>

namespace zek::detail {

void check_failed(const char* file, int line, const char* function, const char* expression,
                  const std::string& text);

// Receiver of the composed lines; null (the default) drops them. Tests use it
// to see which checks fired.
using check_sink = void (*)(const std::string& line);
void set_check_sink(check_sink sink);

}  // namespace zek::detail
