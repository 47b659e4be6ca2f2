#pragma once
// Plain text the pack library prints to standard output ("ini load line ...",
// "g_open_raw num ...", "error g_open_pack_thread ..."). Tests and fuzz
// targets redirect it; by default it goes to stdout unchanged.
#include <string_view>

namespace zek {

using console_sink = void (*)(std::string_view text, void* user);

void console_print(std::string_view text);

// Replaces the sink (nullptr restores stdout); returns the previous one.
struct console_redirect {
    console_sink sink;
    void* user;
};
console_redirect set_console_sink(console_sink sink, void* user);

}  // namespace zek
