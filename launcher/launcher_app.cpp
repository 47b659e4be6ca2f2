/*
 * Runs the launcher from command line to exit code. The arguments set process-wide flags, which
 * decide whether the program copies itself and starts the copy or goes on to run the dialog. In
 * the second case GTK, the HTTP library and the configured web addresses are set up before the
 * modal dialog runs. `InitInstance` returns false on every path; the outcome is in the exit code.
 */
#include "launcher/launcher_app.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "download/autoupdate/autoupdate_param.h"
#include "download/autoupdate/http.h"
#include "launcher/launcher_dlg.h"
#include "launcher/launcher_log.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"

namespace launcher {

launcher_flags& flags() {
    static launcher_flags f;
    return f;
}

ClauncherApp& theApp() {
    static ClauncherApp app;
    return app;
}

void open_console() {
    // Repeated "-console" arguments print the line only once.
    if (flags().console_opened) return;
    flags().console_opened = true;
    std::printf("main ERRNO %p\n", static_cast<void*>(&errno));
    std::fflush(stdout);
}

void parse_launcher_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    std::printf("%s %d\n", line.c_str(), static_cast<int>(args.size()));
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-console") {
            flags().console_requested = true;
            open_console();
        }
        // Keeps `InitInstance` from relaunching, so the dialog runs in this very process.
        if (args[i] == "-exe") flags().self_copy = false;
        std::printf("get_cmd %d: %s\n", static_cast<int>(i), args[i].c_str());
    }
    std::fflush(stdout);
}

// "/opt/v/launcher.exe" gives the copy "/opt/v/launcher.bin". The copy's own ending is neither
// ".exe" nor empty, so it does not relaunch again, which ends the chain.
relaunch_plan plan_relaunch(const std::string& program_path, bool console) {
    relaunch_plan p;
    const size_t slash = program_path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : program_path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? program_path : program_path.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    // A dot in first place starts a hidden file's name, not an ending: ".launcher" counts as a
    // name without one.
    const std::string name = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : file.substr(dot);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // The program file the user starts is "launcher.exe" there and
    // "launcher" here; its copy is "launcher.bin" in both.
    if (!(ext == ".exe" || ext.empty()) || name.empty()) return p;
    p.relaunch = true;
    p.copy_path = folder + name + ".bin";
    if (console) p.args.push_back("-console");
    return p;
}

bool relaunch_as_bin(const std::string& program_path, const program_starter& start) {
    const relaunch_plan p = plan_relaunch(program_path, flags().console_requested);
    if (!p.relaunch) return false;
    // A read-only copy from an earlier run could block the overwrite, so the flag is cleared
    // first, and once more before the second try.
    if (platform::files::exists(p.copy_path)) platform::files::set_readonly(p.copy_path, false);
    bool copied = platform::files::copy(program_path, p.copy_path);
    if (!copied) {
        platform::files::set_readonly(p.copy_path, false);
        copied = platform::files::copy(program_path, p.copy_path);
    }
    if (!copied) {
        // Typically another updater runs from the copy.
        platform::message_box("只能有一个更新程序在运行，请结束之间的更新程序", "Vellmar");
        // Failure also returns true: the caller exits instead of running the dialog from the
        // original file. The same holds when the copy does not start.
        return true;
    }
    platform::files::set_executable(p.copy_path);
    if (!start(p.copy_path, p.args)) {
        platform::message_box("无法启动launcher.bin error " + std::to_string(errno), "Vellmar");
    }
    return true;
}

bool relaunch_as_bin() { return relaunch_as_bin(platform::program_path(), platform::start_program); }

bool ClauncherApp::InitInstance(const std::vector<std::string>& args) {
    // Must come first, as the relaunch below reads the flags it sets.
    parse_launcher_command_line(args);
    if (flags().self_copy && relaunch_as_bin()) {
        exit_code_ = -1;
        return false;
    }
    launcher_log("\nClauncherApp::InitInstance");
    // Unlike `gtk_init`, this returns on a missing display instead of ending the process.
    gtk_started_ = gtk_init_check(nullptr, nullptr);
    if (!gtk_started_) {
        std::printf("no display\n");
        exit_code_ = -1;
        return false;
    }
    autoupdate::http_global_init();
    launcher_log("curl_init");
    web_ = autoupdate::load_launcher_config().web;
    {
        // The inner scope destroys the dialog, and with it the timers and the update engine,
        // before this method returns.
        ClauncherDlg dlg;
        exit_code_ = dlg.DoModal();
        launcher_log("ClearData()");
        launcher_log("ClauncherApp::ClearData\n");
    }
    return false;
}

int ClauncherApp::ExitInstance() { return exit_code_; }

bool ClauncherApp::open_html(int index) {
    if (index < 0 || index > 7) return true;
    // An empty entry is looked up again in the configuration; if that is empty too, nothing opens.
    const std::string& url = web_[static_cast<size_t>(index)].empty()
                                 ? autoupdate::load_launcher_config().web[static_cast<size_t>(index)]
                                 : web_[static_cast<size_t>(index)];
    if (!url.empty()) platform::open_web_address(url);
    return true;
}

}  // namespace launcher
