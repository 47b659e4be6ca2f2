#pragma once
// Shared libraries loaded at run time (the stand-in for LoadLibrary,
// GetProcAddress and FreeLibrary).
#include <string>

namespace platform {

struct library;

// Loads the library file at `path` (a relative path is taken from the current
// folder, never searched for). Null on failure, with the loader's reason in
// *why when given.
library* load_library(const std::string& path, std::string* why = nullptr);
// The address of an exported name, null when the library has none.
void* library_symbol(library* lib, const char* name);
// Unloads the library; null does nothing.
void free_library(library* lib);

}  // namespace platform
