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

// ---- listings (read-only, from /proc; the root is a parameter for tests) ----

// The executable names of the running processes in process-id order: the
// last part of the program's path, or, where that cannot be read (another
// user's process), of the first command-line argument, or the kernel's
// short name. Kernel threads appear with their short name.
std::vector<std::string> running_process_names(const std::string& proc_root = "/proc");

struct loaded_module {
    std::string name;  // last part of the path
    std::string path;  // full path
};
// The files mapped executable into this process (the program first, then
// the shared libraries), each once, in the order of their first mapping.
std::vector<loaded_module> loaded_modules(const std::string& proc_root = "/proc");

// Starts `path` with `args` (argv[0] is the path itself) and waits until it
// ends, calling `tick` about every `tick_ms` milliseconds meanwhile, without
// a shell. The exit status (128 + the signal when it was killed), or -1 when
// it could not be started.
int run_program_and_wait(const std::string& path, const std::vector<std::string>& args, int tick_ms,
                         void (*tick)(void* context), void* context);

// Runs `path` with `args` (argv[0] is the path itself) without a shell and
// waits; its standard output is read into *out (at most 64 KiB). The exit
// status, or -1 when it could not be started.
int run_program_capture(const std::string& path, const std::vector<std::string>& args, std::string* out);

}  // namespace platform
