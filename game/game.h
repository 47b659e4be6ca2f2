#pragma once
// The game's start and stop steps, and the table that hands them and the
// input queues' close request to the window shell.
#include "engine/win32/game_steps.h"

bool game_init(bool first);
void game_close(bool full);
bool game_beforecreate(bool first);
void init_canvas();
void game_aftercreated();
void game_beforeexit();
// One frame's game work: console commands, the scripts' timer, posted calls.
void game_frame();

// The program installs this with win32shell::set_game_hooks before WinMain.
const win32shell::GameHooks& game_shell_hooks();
