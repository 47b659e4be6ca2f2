// A program that installs the crash guard as the game does and then faults.
// Arguments: the install folder (made the current folder; the reporter is
// "Fallnote.exe" there) and the version text.
#include <unistd.h>

#include <string>

#include "engine/zek/crash.h"
#include "platform/crash.h"

int main(int argc, char** argv) {
    if (argc < 3 || chdir(argv[1]) != 0) return 2;
    const std::string reporter = std::string(argv[1]) + "/Fallnote.exe";
    zek::install_crash_filter(reporter.c_str(), "log/crash_1.log", argv[2], nullptr, 0);
    platform::crash::write_to_address_zero();
    return 0;
}
