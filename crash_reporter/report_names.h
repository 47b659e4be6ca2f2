#pragma once
// What the reporter sends and under which names.
//
// A report with a dump is named after the dump, whose name the crash guard
// builds as
//
//     <version>--<program>--<address>--<YYYY_MM_DD-HH.MM.SS>[-N].dmp
//
// (the server's and the launcher's searches for crash logs rely on that
// shape). Only the file name of the "--dump" value is used, and only when it
// has that shape; the log goes up as the same name with ".log". A report
// without a dump is named version--program--address--time.log from parts
// cleaned of separators and control characters.
//
// Files are sent only from the program folder: the dump from the folder
// itself, a log from the folder or a folder below it; no ".." level, no link
// leading out, regular files only, and no larger than the size limit.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fallnote {

// Longest remote name accepted (the guard's names are far shorter).
inline constexpr std::size_t k_max_remote_name = 240;
// Longest version, program or address part of a log name without a dump.
inline constexpr std::size_t k_max_name_part = 128;

struct name_result {
    bool ok = false;
    std::string name;    // the remote name when ok
    std::string reason;  // why not, when not ok
};

// The remote name of a dump: the file name of the "--dump" value, checked.
name_result dump_remote_name(std::string_view dump_value);
// The log's remote name beside a dump name: less ".dmp", plus ".log".
std::string log_name_for_dump(std::string_view dump_name);
// True when the name ends "--YYYY_MM_DD-HH.MM.SS", optionally "-N" (1 to 4
// digits), then the extension given.
bool has_report_name_shape(std::string_view name, std::string_view extension);

// One part of a log name: every byte below 0x20, 0x7F, blank and character
// that a file name may not hold ('/', '\', ':', '*', '?', '"', '<', '>', '|')
// removed, leading dots removed, cut to k_max_name_part bytes.
std::string clean_name_part(std::string_view text);
// version--program--address--time.log with each part cleaned.
std::string report_log_name(std::string_view version, std::string_view program, std::string_view address,
                            std::string_view time);

enum class source_rule {
    dump,  // a ".dmp" file directly in the program folder
    log,   // a ".log" file in the program folder or below it
};

struct source_result {
    bool ok = false;
    std::filesystem::path path;  // the file's real path when ok
    std::uint64_t size = 0;
    std::string reason;
};

// Checks a source path from the command line against the rule; relative
// paths are taken from the program folder, either separator may be used.
source_result check_source(std::string_view value, const std::filesystem::path& program_folder, source_rule rule,
                           std::uint64_t max_size);

}  // namespace fallnote
