#pragma once
// The one table from the system's Windows file names of its deliverables
// ("launcher.exe", "vell.exe", ...) to their names on this platform.
#include <string>

namespace platform {

// The platform's name for a deliverable's Windows file name (compared without
// regard to case); any other name comes back unchanged. Only the last path
// component is looked at; a folder in front is kept.
std::string native_program_name(const std::string& windows_name);

}  // namespace platform
