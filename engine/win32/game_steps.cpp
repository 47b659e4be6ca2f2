/*
 * Forwards each start, stop and frame step to the installed hook table, checking both the table
 * and the single entry before the call. A missing entry falls back to a harmless result, so the
 * shell can run with a partial table or none.
 */
#include "engine/win32/game_steps.h"

#include "engine/win32/main.h"

namespace win32shell {

namespace {
// Only the pointer is kept, so the table must outlive its use here.
const GameHooks* g_hooks = nullptr;
bool g_close_requested = false;
}  // namespace

void set_game_hooks(const GameHooks* hooks) { g_hooks = hooks; }

void set_client_number(int number) {
    if (g_hooks && g_hooks->set_client_number) g_hooks->set_client_number(number);
}

// Without a hook the step reports success, so start-up goes on.
bool game_init(bool first) { return g_hooks && g_hooks->game_init ? g_hooks->game_init(first) : true; }

void game_close(bool full) {
    if (g_hooks && g_hooks->game_close) g_hooks->game_close(full);
}

bool game_beforecreate(bool first) {
    return g_hooks && g_hooks->game_beforecreate ? g_hooks->game_beforecreate(first) : true;
}

void init_canvas() {
    if (g_hooks && g_hooks->init_canvas) g_hooks->init_canvas();
}

void game_aftercreated() {
    if (g_hooks && g_hooks->game_aftercreated) g_hooks->game_aftercreated();
}

void game_beforeexit() {
    if (g_hooks && g_hooks->game_beforeexit) g_hooks->game_beforeexit();
}

void request_close() {
    // With a hook the shell's own flag stays untouched. Set this hook together with
    // take_close_request, or a request is raised in one place and looked for in the other.
    if (g_hooks && g_hooks->request_close) return g_hooks->request_close();
    g_close_requested = true;
}

bool take_close_request() {
    if (g_hooks && g_hooks->take_close_request) return g_hooks->take_close_request();
    // Reading also clears, so several requests before one take count as a single one.
    bool was = g_close_requested;
    g_close_requested = false;
    return was;
}

void frame_step_p0() {
    if (g_hooks && g_hooks->frame_step_p0) return g_hooks->frame_step_p0();
    // Without a game the shell's own close request quits.
    if (take_close_request()) g_ExitRequest = true;
}

void frame_step_p1_p2() {
    if (g_hooks && g_hooks->frame_step_p1_p2) g_hooks->frame_step_p1_p2();
}

void frame_step_p3() {
    if (g_hooks && g_hooks->frame_step_p3) g_hooks->frame_step_p3();
}

// No hook means no restart is ever pending.
bool take_soft_restart() { return g_hooks && g_hooks->take_soft_restart ? g_hooks->take_soft_restart() : false; }

void soft_restart() {
    if (g_hooks && g_hooks->soft_restart) g_hooks->soft_restart();
}

void take_opengl_choice() {
    if (g_hooks && g_hooks->take_opengl_choice) g_hooks->take_opengl_choice();
}

}  // namespace win32shell
