#pragma once
// The reporter's command line, as the argument vector it was started with.
//
// An option's value is the entry after the first entry equal to the option
// (exact match); an option that is missing, or that is the last entry, gives
// the empty text. Entry 0 is the program itself and is never matched.
#include <string>
#include <string_view>
#include <vector>

namespace fallnote {

class command_line {
public:
    command_line() = default;
    explicit command_line(std::vector<std::string> args) : args_(std::move(args)) {}
    command_line(int argc, const char* const* argv);

    std::string value(std::string_view option) const;
    // The version for the report name: "--ver", or "--version" (what the
    // crash guard passes) when "--ver" gives nothing.
    std::string version() const;

    const std::vector<std::string>& args() const { return args_; }

private:
    std::vector<std::string> args_;
};

}  // namespace fallnote
