/*
 * Translates the file name at the end of a path from its Windows form to the native one through a
 * fixed table, keeping the folder as written and returning unlisted names unchanged.
 */
#include "platform/program_names.h"

#include <strings.h>

namespace platform {

namespace {
struct NameRow {
    const char* windows;
    const char* native;
};
constexpr NameRow kNames[] = {
    {"vell.exe", "vell"},
    {"vell_mini.exe", "vell_mini"},
    {"launcher.exe", "launcher"},
    {"Fallnote.exe", "Fallnote"},
    {"stowlib.dll", "libstowlib.so"},
    {"lumrend.dll", "libLumrend.so"},
};
}  // namespace

std::string native_program_name(const std::string& windows_name) {
    // Either separator ends the folder and case is ignored, so bin\VELL.EXE becomes bin\vell.
    size_t cut = windows_name.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? std::string() : windows_name.substr(0, cut + 1);
    std::string file = cut == std::string::npos ? windows_name : windows_name.substr(cut + 1);
    for (const NameRow& row : kNames)
        if (strcasecmp(file.c_str(), row.windows) == 0) return folder + row.native;
    return windows_name;
}

}  // namespace platform
