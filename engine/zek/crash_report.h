#pragma once
// The crash-guard settings as the utility object takes them: reporter
// program, log path, version text, a callback and its argument. The
// argument carries an engine object (the launcher's update engine), so it is
// pointer-sized.
#include "engine/zek/build.h"

#include <cstdint>

namespace platform::crash {
struct exception_pointers;
}

namespace zek {

using crash_callback = int (*)(std::intptr_t);
// The process's unhandled-exception filter.
using crash_filter_fn = int (*)(const platform::crash::exception_pointers*);

// Installs the crash guard with these settings and returns the filter that
// was installed before. The build picks the default version text.
crash_filter_fn set_crash_report(const char* reporter, const char* log_path, const char* version,
                                 crash_callback callback, std::intptr_t argument, build kind);

}  // namespace zek
