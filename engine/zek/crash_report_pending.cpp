// Stand-in for the crash guard until it is linked in: it keeps the last
// settings (so a later guard can take them over) and installs no filter.
// The one function to replace is zek::set_crash_report.
#include "engine/zek/crash_report.h"
#include "engine/zek/print_sink.h"

#include <string>

namespace zek {

namespace {
struct pending_settings {
    std::string reporter, log_path, version;
    crash_callback callback = nullptr;
    std::intptr_t argument = 0;
    build kind = build::library;
};
pending_settings& settings() {
    static pending_settings s;
    return s;
}
}  // namespace

crash_filter_fn set_crash_report(const char* reporter, const char* log_path, const char* version,
                                 crash_callback callback, std::intptr_t argument, build kind) {
    pending_settings& s = settings();
    s.reporter = reporter ? reporter : "";
    s.log_path = log_path ? log_path : "";
    s.version = version ? version : "";
    s.callback = callback;
    s.argument = argument;
    s.kind = kind;
    console_print("crash guard not built in: settings kept, no filter installed\n");
    return nullptr;
}

}  // namespace zek
