/*
 * Loads shared libraries through dlopen; the library pointer handed out is the dlopen handle
 * itself under another type.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include "platform/files.h"

namespace platform {

library* load_library(const std::string& path, std::string* why) {
    std::string native = files::native_path(path);
    // dlopen searches the library path for a name without a slash.
    if (native.find('/') == std::string::npos) native = "./" + native;
    dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the symbols from libraries loaded later.
    void* h = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && why) {
        const char* e = dlerror();
        *why = e ? e : "dlopen failed";
    }
    return static_cast<library*>(h);
}

void* library_symbol(library* lib, const char* name) {
    if (!lib) return nullptr;
    return dlsym(static_cast<void*>(lib), name);
}

void free_library(library* lib) {
    if (lib) dlclose(static_cast<void*>(lib));
}

}  // namespace platform
