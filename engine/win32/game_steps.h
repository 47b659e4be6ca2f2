#pragma once
// The game's start and stop steps that the shell calls. The game module
// defines them; the shell only knows when to run them.
bool game_init(bool first);
void game_close(bool full);
bool game_beforecreate(bool first);
void init_canvas();
void game_aftercreated();
void game_beforeexit();
