#pragma once
// The game program's entry: the launcher gate, the client slots, the program
// folder, the start-up and exit order and the restart of itself.
#include <string>

#include "engine/win32/win_types.h"

extern bool g_ExitRequest;
extern bool g_RestartAfterExit;
extern bool g_ReplayFile;

// The whole start-to-exit run of the program; 0 on every path.
int WinMain(HINSTANCE instance, HINSTANCE previous, const char* command_line, int show);

// Whether a command line lets the program run at all: it names a replay
// file (".qzv", ".QZV"), "-console" or "-launcher" anywhere in it.
bool passes_launcher_gate(const std::string& command_line);
// The client slot count a command line allows: 10 with "-console" or a
// replay file, else 5.
int client_slot_limit(const std::string& command_line);

// Takes the lowest free slot "pemu_1" .. "pemu_<n>" and keeps it until exit;
// the slot number, or 0 (after the message box) when all are taken.
int acquire_instance_slot(int n);
void release_instance_slot();

// Starts a program with an argument text; the program's Windows file name is
// mapped to its name here. True when it was started.
bool run_program(const std::string& path, const std::string& arguments);
void save_install_dir();
void restart_self();
// The argument text a restart passes on: " -console", " -my_server",
// " -no_mouse_move" for those found in the saved command line, in that order.
std::string restart_arguments(const std::string& saved_command_line);

// The saved command line and the program's file name ("vell.exe" until the
// program path is known).
const std::string& saved_command_line();
const std::string& program_file_name();
