#pragma once
// What the module pyapp reaches of the game shell beyond the values the
// shell already publishes (quit flags, canvas size, frame counter, rates):
// the frame loop's game mode and soft-restart request, the canvas and its
// scene snapshot, the replay and the world's instance counts. The shell
// fills the table at start. An entry left null falls back to a value the
// module keeps itself (game mode, soft restart) or does nothing and answers
// 0 / none, so the module stays callable in a shell that lacks the
// operation (and in tests, which fill in their own). The micro-client set-up
// goes through the OS table (os_host.h), the screen switches and the boss
// key straight to the window shell.
//
// Also the program-wide values only pyapp writes, for their readers.
#include <string>

namespace gfx {
class WCanvas;
}

struct script_app_host {
    // Game mode 1 main menu, 2 world, 3 war.
    int (*game_mode)() = nullptr;
    void (*set_game_mode)(int mode) = nullptr;
    // The soft-restart request the frame loop carries out at the frame's end.
    void (*set_soft_restart)(bool on) = nullptr;
    // The canvas of the game window (null before it exists).
    gfx::WCanvas* (*canvas)() = nullptr;
    // A new canvas of the current canvas size with the scene drawn (the
    // caller owns it), or null without a canvas.
    gfx::WCanvas* (*render_scene_snapshot)(bool panel, bool objects, bool others, bool hero) = nullptr;
    // The frame of a replay being played (0 when none).
    int (*replay_frame)() = nullptr;
    // World instance counts: objects live, created and released; creatures,
    // walkers and warriors live and created (nine values). Null: the
    // creatures' counts and zeros.
    void (*world_counts)(int out[9]) = nullptr;
};

void set_script_app_host(const script_app_host& host);
const script_app_host& script_app();

// The values pyapp stores (main thread).
const std::string& script_current_func();  // pyapp.set_current_func; the crash callback writes it
const std::string& script_client_ip();      // pyapp.set_clientip
// The module's own soft-restart request (pyapp.game_restart), which the
// shell reads while it keeps no flag of its own.
bool script_soft_restart_request();
// The game mode as pyapp reports it (1 login, 2 world, 3 war map).
int script_game_mode();

namespace gamepy {
// pyapp.get_real_fps: the rate shown to the player from the target rate c
// and the measured render rate r.
int real_fps(int c, int r);
// The console line of pyapp.set_base_data. The first two texts are the
// scripts' own (the engine does not use them; they may carry account data)
// and never reach the console; the three flags show as the engine reads
// them (1 or 0).
std::string base_data_line(const char* t1, const char* t2, const char* t3, const char* t4, const char* t5);
}  // namespace gamepy
