#pragma once
// The launcher program's application object: the command line, the restart
// from a ".bin" copy (so that an update may replace the program file), the
// console, the web addresses of the configuration, and the main dialog run.
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace launcher {

// Process-wide flags of the command line.
struct launcher_flags {
    bool console_requested = false;
    bool console_opened = false;
    bool self_copy = true;
};
launcher_flags& flags();

// Opens the console once per process. On this platform the console is the
// terminal the program was started from (or none): standard output and
// error already go there, so this only prints "main ERRNO %p".
void open_console();

// Reads the arguments (the program path first): "-console" and "-exe",
// compared exactly.
void parse_launcher_command_line(const std::vector<std::string>& args);

// The program and arguments a relaunch would start, and whether to relaunch
// at all: a program named "*.bin" (or any ending but ".exe" or none, the
// program's own spelling here) runs the dialog itself.
struct relaunch_plan {
    bool relaunch = false;
    std::string copy_path;
    std::vector<std::string> args;  // after the program path
};
relaunch_plan plan_relaunch(const std::string& program_path, bool console);

// Copies the program to its ".bin" twin and starts that; true when the
// caller must exit. The starter is replaceable for tests.
using program_starter = std::function<bool(const std::string&, const std::vector<std::string>&)>;
bool relaunch_as_bin(const std::string& program_path, const program_starter& start);
bool relaunch_as_bin();

class ClauncherApp {
public:
    // Runs the program: false once the dialog has ended (the application then
    // exits with exit_code()).
    bool InitInstance(const std::vector<std::string>& args);
    int ExitInstance();
    int exit_code() const { return exit_code_; }
    void set_exit_code(int code) { exit_code_ = code; }

    // Opens web address `index` (0 html_regist .. 7 html_download) in the
    // user's browser when it is not empty. Always true.
    bool open_html(int index);
    std::array<std::string, 8>& web() { return web_; }

private:
    std::array<std::string, 8> web_;
    bool gtk_started_ = false;
    int exit_code_ = 0;
};

ClauncherApp& theApp();

}  // namespace launcher
