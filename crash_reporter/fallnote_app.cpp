/*
 * Runs the reporter in one pass: it settles the program folder, opens the log, reads the console
 * setting, then lets one uploader run either from the notice's callback or directly. The folder
 * comes first because the log, settings and uploader paths are all built on it.
 */
#include "crash_reporter/fallnote_app.h"

#include <curl/curl.h>
#include <gtk/gtk.h>

#include "crash_reporter/fallnote_dlg.h"
#include "crash_reporter/report_log.h"
#include "crash_reporter/upload.h"
#include "engine/zek/ini_file.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

namespace fallnote {

namespace {

std::string relative_path(const char* engine_path) {
    std::string p = engine_path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

}  // namespace

bool CFallnoteApp::InitInstance() {
    // The program folder is the current folder: the crash guard names the
    // dump and the log relative to it.
    std::string folder = platform::program_dir();
    if (!folder.empty()) platform::set_current_dir(folder);
    if (folder.empty()) folder = platform::current_dir();
    const std::filesystem::path base(folder);

    // Made before the log is opened inside it.
    platform::files::make_dir((base / "log").string());
    report_log log;
    log.open((base / relative_path(k_report_log_file)).string());

    curl_global_init(CURL_GLOBAL_DEFAULT);

    std::string console = cl_.value("--console");
    // The command line wins over the settings file: "--console 0" keeps console mode off even if
    // the file says 1.
    if (console.empty()) {
        zek::ini_file ini;
        if (ini.load_ini((base / relative_path(k_settings_file)).string()))
            ini.get_ini_value("main", "console", console);
    }
    const bool console_mode = console == "1";
    const bool nodlg = cl_.value("--nodlg") == "1";

    report_uploader uploader(base, log);
    if (!console_mode && !nodlg) {
        int argc = 0;
        if (gtk_init_check(&argc, nullptr)) {
            // The callback borrows uploader and cl_ by reference; it runs inside DoModal, while
            // both are still alive.
            CFallnoteDlg dlg([&] { uploader.upload_report(cl_); });
            if (dlg.DoModal() != CFallnoteDlg::IDOK) log.line("the player closed the notice: nothing sent");
            curl_global_cleanup();
            return false;
        }
        log.line("no display for the notice: the report is sent at once");
    }
    uploader.upload_report(cl_);
    if (console_mode) platform::console_wait_key("请按任意键继续. . .");
    curl_global_cleanup();
    return false;
}

}  // namespace fallnote
