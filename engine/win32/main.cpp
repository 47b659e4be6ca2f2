#include "engine/win32/main.h"

#include <cstdio>

#include "engine/win32/GameApp.h"
#include "engine/win32/game_steps.h"
#include "engine/win32/shell_log.h"
#include "engine/win32/vlos.h"
#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/program_names.h"
#include "platform/registry.h"

bool g_ExitRequest = false;
bool g_RestartAfterExit = false;
bool g_ReplayFile = false;

namespace {

std::string g_command_line;
std::string g_program_file = "vell.exe";

// The slot lock lives as long as the process; the system also drops it when
// the process dies, so every early return gives the slot back.
platform::SlotLock& slot_holder() {
    static platform::SlotLock lock;
    return lock;
}

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

bool names_replay(const std::string& cl) { return has(cl, ".qzv") || has(cl, ".QZV"); }

// Splits a full program path at its last separator: folder and file name.
bool split_program_path(const std::string& path, std::string* folder, std::string* file) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return false;
    *folder = cut == 0 ? std::string("/") : path.substr(0, cut);
    *file = path.substr(cut + 1);
    return true;
}

}  // namespace

bool passes_launcher_gate(const std::string& cl) {
    return names_replay(cl) || has(cl, "-console") || has(cl, "-launcher");
}

int client_slot_limit(const std::string& cl) { return (has(cl, "-console") || names_replay(cl)) ? 10 : 5; }

int acquire_instance_slot(int n) {
    int taken = 0;
    for (int i = 1; i <= n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s_%d", "pemu", i);
        platform::SlotLock lock;
        if (lock.try_take(name) != platform::SlotLock::Result::taken) continue;
        slot_holder() = std::move(lock);
        std::printf("Create Mutex %s\n", name);
        taken = i;
        break;
    }
    // The millisecond timer resolution is what this system has anyway.
    std::printf("timeBeginPeriod(1) %d\n", 0);
    std::fflush(stdout);
    if (taken == 0) {
        platform::message_box("已经超过了最大可以打开的客户端数目。", "Vellmar");
        return 0;
    }
    return taken;
}

void release_instance_slot() { slot_holder().release(); }

bool run_program(const std::string& path, const std::string& arguments) {
    // The argument text is the started program's whole command line; at most
    // 256 characters of it are taken.
    std::string text = arguments.substr(0, 256);
    return platform::start_program(platform::native_program_name(path), platform::split_arguments(text));
}

void save_install_dir() {
    std::string cwd = platform::current_dir();
    if (cwd.empty()) return;
    int rc = platform::registry_open_key();
    std::printf("RegOpenKeyEx %d\n", rc);
    if (rc != 0) {
        rc = platform::registry_create_key();
        std::printf("RegCreateKeyEx %d\n", rc);
        if (rc != 0) {
            std::fflush(stdout);
            return;
        }
    }
    rc = platform::registry_set_string("Install_Dir", cwd);
    std::printf("RegSetValueEx %d\n", rc);
    std::fflush(stdout);
}

std::string restart_arguments(const std::string& cl) {
    std::string args;
    if (has(cl, "-console")) args += " -console";
    if (has(cl, "-my_server")) args += " -my_server";
    if (has(cl, "-no_mouse_move")) args += " -no_mouse_move";
    return args;
}

void restart_self() { run_program(g_program_file, restart_arguments(g_command_line)); }

const std::string& saved_command_line() { return g_command_line; }
const std::string& program_file_name() { return g_program_file; }

int WinMain(HINSTANCE instance, HINSTANCE, const char* command_line, int) {
    const std::string cl = command_line ? command_line : "";
    std::string self = platform::program_path();
    std::string folder, file;
    bool have_folder = split_program_path(self, &folder, &file);

    // 1. Without one of the options the launcher starts instead, from the
    //    program's folder.
    if (!passes_launcher_gate(cl)) {
        run_program(have_folder ? folder + "/launcher.exe" : std::string("launcher.exe"), "");
        return 0;
    }
    // 2.-3. A client slot.
    bool console = has(cl, "-console");
    bool replay = names_replay(cl);
    int slot = acquire_instance_slot((console || replay) ? 10 : 5);
    if (slot == 0) return 0;
    win32shell::set_client_number(slot);

    // 4. The program folder becomes the current folder.
    if (have_folder) {
        g_program_file = file;
        platform::set_current_dir(folder);
    }
    // 5. The debug console is the terminal the program runs in.
    if (console) platform::show_console(true, slot);

    // 6. The command line, then the log folder.
    std::fputs(cl.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    platform::files::make_dir("log");  // a folder already there is no error
    // 7. The OS layer.
    static win_vlos os;
    g_Os = &os;
    g_command_line = cl;
    g_ExitRequest = false;

    // 8. Game initialisation.
    if (!win32shell::game_init(true)) {
        platform::message_box("游戏初始化出错", "Error");
        return 0;
    }
    {
        // 9.-10. The application object and its window.
        GameApp app(instance);
        g_App = &app;
        if (replay) g_ReplayFile = true;
        if (!app.CreateMainWindow()) {
            g_App = nullptr;
            return 0;
        }
        win32shell::trace_point("..\\win32\\main", 994, "CreateMainWindow ok");
        win32shell::memory_checkpoint("createmainwindow");
        save_install_dir();
        app.Run();
        win32shell::game_close(true);
        release_instance_slot();
        if (g_RestartAfterExit) {
            g_RestartAfterExit = false;
            restart_self();
        }
        g_App = nullptr;
    }
    platform::window_system_quit();
    return 0;
}
