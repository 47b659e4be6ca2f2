#pragma once
// The game's start and stop steps, and the table that hands them, the
// frame's steps and the input queues' close request to the window shell.
#include <cstdint>

#include "engine/win32/game_steps.h"

namespace game::map {
class warmap;
}

bool game_init(bool first);
void game_close(bool full);
bool game_beforecreate(bool first);
// A new canvas of the canvas size as g_Canvas: the OpenGL canvas while
// g_OpenGLCanvas is set, else the software one. The canvas in place must be
// gone (callers delete it first).
void init_canvas();
// The canvas in place deleted and a new one made as the OpenGL (true) or
// the software canvas, the renderer's device on the main window following:
// opened for the OpenGL canvas, closed for the software one. A window
// without OpenGL 2.0 gets the software canvas. Answers whether the new
// canvas is the OpenGL one.
bool make_canvas_of_kind(bool opengl);
void game_aftercreated();
void game_beforeexit();
void delete_warmap(game::map::warmap* war_map);
// Runs inside the crash guard on the crashing thread (naming the script
// function pyapp.set_current_func gave); answers 1.
int crash_callback(std::intptr_t argument);

// The soft restart, between frames: the script side torn down and built
// again in the same window. Every step is checked; when one fails, what was
// built is torn down again, the player gets a message and the program ends
// after the frame (false).
bool soft_restart();
// Where the restart's failure message goes (null: a message box).
using restart_failure_fn = void (*)(const char* message);
void set_restart_failure_hook(restart_failure_fn fn);

// The OpenGL choice (micro-client mode sets it) and the two target rates the
// scripts set: the world map's (60) and the war's (30).
extern bool g_UseOpenGL;
extern int g_NormalFps;
extern int g_WarFps;

// The program installs this with win32shell::set_game_hooks before WinMain.
const win32shell::GameHooks& game_shell_hooks();
