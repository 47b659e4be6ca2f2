#pragma once
// The reporter program: reads its command line and "init\crash_report.ini",
// keeps its log "log\CrashReport.log", and either shows the notice (which
// sends the report when it counts down or when OK is pressed) or, with
// "--nodlg 1" or in console mode, sends the report at once. Without a
// display the notice cannot be shown and the report is sent at once.
#include <filesystem>
#include <string>
#include <vector>

#include "crash_reporter/command_line.h"

namespace fallnote {

inline constexpr const char k_report_log_file[] = "log\\CrashReport.log";

class CFallnoteApp {
public:
    explicit CFallnoteApp(command_line cl) : cl_(std::move(cl)) {}

    // Does all the work; returns false, so the program ends afterwards.
    bool InitInstance();

private:
    command_line cl_;
};

}  // namespace fallnote
