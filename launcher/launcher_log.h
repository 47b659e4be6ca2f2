#pragma once
// The launcher's own log "log\launcher.log": one line per call, the local
// time as "%H:%M:%S " in front.
#include <string>

namespace launcher {

extern const char* const k_launcher_log;

// Appends "HH:MM:SS <text>\n"; nothing happens when the file cannot be opened.
void launcher_log(const std::string& text);

}  // namespace launcher
