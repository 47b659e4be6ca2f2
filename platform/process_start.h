#pragma once
// Starting other programs, and where this program lives.
#include <string>
#include <vector>

namespace platform {

// Starts `path` with the arguments `args` (argv[0] is the path itself),
// without a shell, in this process's current folder and environment. The new
// process is not waited for. False when the program could not be started.
bool start_program(const std::string& path, const std::vector<std::string>& args);

// Splits an argument text the way a Windows program's command line is split:
// blanks separate, double quotes group (a quote inside is written \"),
// backslashes are literal elsewhere.
std::vector<std::string> split_arguments(const std::string& text);

// Full path of the running executable ("" when unknown).
std::string own_program_path();

}  // namespace platform
