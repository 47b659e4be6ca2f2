#pragma once
// The one registry value of the game program, "Install_Dir" under
// "SOFTWARE\vell", kept in an ini file of the user's config folder:
// $XDG_CONFIG_HOME/vell/registry.ini, or ~/.config/vell/registry.ini.
//
//   [SOFTWARE\vell]
//   Install_Dir = /home/user/games/vell
//
// Results are Win32 error numbers: 0 success, 2 the key does not exist,
// 5 access denied or the file could not be written, 87 a bad argument.
#include <string>

namespace platform {

std::string registry_file();

// Opens the key for writing (the file exists and is writable).
int registry_open_key();
// Creates the key (folder and file) when missing.
int registry_create_key();
// Sets a string value of the key, keeping its other values.
int registry_set_string(const std::string& name, const std::string& value);
// Reads a string value; false when the key or the value is missing.
bool registry_get_string(const std::string& name, std::string* value);

}  // namespace platform
