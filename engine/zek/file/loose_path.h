#pragma once
// How the pack library reaches files on disk: the ".hea"/".pak" of a pack,
// loose files standing in for members, ini files. Paths keep the system's
// '\' separators; platform/files turns them into '/' at the call and looks a
// file missing under its exact name up case-insensitively (the installation
// was made on a case-insensitive file system).
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zek {

// Opens a file (never a folder) for binary reading; nullptr when it is not
// there. err gets the errno of the failed open (0 on success); size the
// file's length.
std::FILE* open_loose(std::string_view path, int* err = nullptr, uint64_t* size = nullptr);

// The whole file; false when it does not open or a read comes up short.
bool read_loose_file(std::string_view path, std::string& out);

}  // namespace zek
