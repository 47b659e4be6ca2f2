// The game's start and stop steps, as far as the game has parts to start.
#include "engine/win32/game_steps.h"

#include "engine/win32/main.h"
#include "engine/win32/shell_log.h"

bool game_init(bool /*first*/) {
    g_ExitRequest = false;
    win32shell::memory_checkpoint("game_init");
    win32shell::trace_point("game", 899, "game_init");
    return true;
}

bool game_beforecreate(bool /*first*/) {
    win32shell::memory_checkpoint("game_beforecreate ");
    win32shell::trace_point("game", 156, "game_beforecreate ");
    return true;
}

void init_canvas() {}

void game_aftercreated() {
    win32shell::memory_newline();
}

void game_beforeexit() {
    win32shell::memory_newline();
    win32shell::trace_point("game", 227, "BeforeExit;");
}

void game_close(bool full) {
    win32shell::memory_checkpoint("game_close");
    win32shell::trace_point("game", 930, "game_close");
    if (full) {
        win32shell::trace_point("game", 949, "close");
        g_ExitRequest = true;
    }
}
