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

// The file's text rules, on the text alone. Whether the text holds the key.
bool registry_text_has_key(const std::string& text);
// The value `name` of the key in the text; false when missing.
bool registry_text_get(const std::string& text, const std::string& name, std::string* value);
// The text with `name` set to `value` (the line replaced, or added at the end
// of the key's lines); 0, or 2 when the text has no key, or 87 for a name or
// value that cannot be kept in one line.
int registry_text_set(const std::string& text, const std::string& name, const std::string& value, std::string* out);

}  // namespace platform
