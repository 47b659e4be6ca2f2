#pragma once
// The running process: memory in use, program path and folder, current
// folder, process and thread ids.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Private memory the process holds in bytes: resident anonymous memory plus
// what of it is swapped out (the Linux counterpart of the private usage
// figure). 0 when it cannot be read.
std::uint64_t private_bytes();

// Absolute path of the running program, and the folder holding it (without
// a trailing '/'). Empty when unknown.
std::string program_path();
std::string program_dir();

// Current folder (empty on failure) and changing it (false on failure).
std::string current_dir();
bool set_current_dir(const std::string& path);

std::uint32_t process_id();
// Id of the calling thread (the kernel's thread id).
std::uint64_t current_thread_id();

// Starts `path` with the arguments `args` (argv[0] is the path itself),
// without a shell, in this process's current folder and environment. The new
// process is not waited for. False when the program could not be started.
bool start_program(const std::string& path, const std::vector<std::string>& args);

// Splits an argument text the way a Windows program's command line is split:
// blanks separate, double quotes group (a quote inside is written \"),
// backslashes are literal elsewhere.
std::vector<std::string> split_arguments(const std::string& text);

}  // namespace platform
