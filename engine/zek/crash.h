#pragma once
// The crash guard. When a thread raises a fault that nothing handles, the
// guard asks the installer's callback what the process should answer, writes
// a minidump into the current folder, copies the installer's log beside it
// under the same name and starts the crash reporter, which uploads both:
//
//     <version>--<program>--<host address>--<%Y_%m_%d-%H.%M.%S>.dmp / .log
//
// An existing dump or log copy is never replaced: the first free "-N"
// (N = 1, 2, ...) goes before the extension, the same N for both files.
//
// Everything the filter needs (program name, host address, the cleaned
// version text, paths, the reporter's absolute path in the program folder)
// is prepared by install_crash_filter; the filter itself only formats into
// fixed buffers and makes system calls, so it runs safely in a crashed
// process. The reporter gets an argument vector, never a shell command line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crash.h"

namespace zek {

using exception_pointers = platform::crash::exception_pointers;
using crash_filter_fn = platform::crash::filter;
// Gets the installer's argument (an engine object's address, so pointer
// sized) and returns the filter's result.
using crash_callback = int (*)(std::intptr_t);

// Versions the reporter hears when the installed one is empty.
inline constexpr const char k_crash_default_version[] = "2010-06-18--12-59-16";
inline constexpr const char k_game_crash_default_version[] = "2015-03-07";

// The utility operation set_crash_report. Replaces the guard's settings as a
// whole (the last installation in a process wins) and makes crash_filter the
// process's fault filter; returns the filter installed before. The game
// build passes k_game_crash_default_version.
crash_filter_fn install_crash_filter(const char* reporter, const char* log_path, const char* version,
                                     crash_callback callback, std::intptr_t callback_arg,
                                     const char* default_version = k_crash_default_version);

// The filter: callback first (its answer is the result; 1 without one),
// then the dump (when pointers are given), the log copy and the reporter
// (when a reporter is set). The process ends by its signal afterwards.
int crash_filter(const exception_pointers* pointers);

// Writes a minidump (".dmp" is appended when the path lacks it), never over
// an existing file (a "-N" goes before the extension). Without pointers the
// file is created empty. Prints "start to dump to <path>", then "dumped
// <path>" or "error dumped <path>".
bool write_minidump(const char* path, const exception_pointers* pointers);

// Starts the reporter with the arguments: its path, "--version", version,
// "--dump", dump path, "--log", log path. The version is cleaned; an empty
// one gives the installed version, then the build's default. Prints the
// equivalent command line. Does not wait.
bool run_crash_reporter(const char* reporter, const char* dump_path, const char* log_path, const char* version);

// The host's address for dump names: the first IPv4 address that is neither
// "127.0.0.1" nor begins with "192", else the last one. False (out kept)
// when the host name or its addresses cannot be had.
bool get_host_ip(std::string& out);
std::string pick_host_address(const std::vector<std::string>& addresses);

// The version text as it may enter a file name or an argument: blanks,
// quotes and path separators removed, then every leading '-', and cut to
// k_crash_version_max characters.
inline constexpr std::size_t k_crash_version_max = 128;
std::string crash_safe_version(std::string_view version);
// version--program--address--time with double quotes and blanks removed.
std::string crash_base_name(std::string_view version, std::string_view program, std::string_view address,
                            std::string_view time);
// Absolute path of a reporter name: the platform's name for a deliverable
// ("Fallnote.exe" -> "Fallnote"), in the program folder unless absolute.
std::string crash_reporter_path(std::string_view reporter);

}  // namespace zek
