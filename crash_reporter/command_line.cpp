/*
 * Copies the argument vector into owned strings and answers option lookups by scanning them for a
 * match.
 */
#include "crash_reporter/command_line.h"

namespace fallnote {

command_line::command_line(int argc, const char* const* argv) {
    // Stops at the first null entry even if argc promises more.
    for (int i = 0; i < argc && argv && argv[i]; ++i) args_.emplace_back(argv[i]);
}

std::string command_line::value(std::string_view option) const {
    for (std::size_t i = 1; i < args_.size(); ++i) {
        if (args_[i] != option) continue;
        return i + 1 < args_.size() ? args_[i + 1] : std::string();
    }
    return std::string();
}

std::string command_line::version() const {
    std::string v = value("--ver");
    return v.empty() ? value("--version") : v;
}

}  // namespace fallnote
