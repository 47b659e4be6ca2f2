// A program that installs the crash guard as the game does and then faults.
// Arguments: the install folder (made the current folder; the reporter is
// "Fallnote.exe" there) and the version text.
#include <unistd.h>

#include <string>

#include "engine/zek/crash.h"

[[gnu::noinline, gnu::no_sanitize("undefined")]] static void crash_by_null_write() {
    // Both volatile: the optimiser can neither see that the pointer is null
    // nor drop the write as dead, so it faults in every build.
    volatile int* volatile p = nullptr;
    *p = 7;
}

int main(int argc, char** argv) {
    if (argc < 3 || chdir(argv[1]) != 0) return 2;
    const std::string reporter = std::string(argv[1]) + "/Fallnote.exe";
    zek::install_crash_filter(reporter.c_str(), "log/crash_1.log", argv[2], nullptr, 0);
    crash_by_null_write();
    return 0;
}
