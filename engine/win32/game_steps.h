#pragma once
// The game's start and stop steps and the input queues' close request, as the
// shell calls them. The shell knows only when to run them; the program hands
// it the game's own through set_game_hooks. A step with no hook does nothing
// and succeeds; with no hooks, the close request is a flag of the shell's own
// and the first frame step quits on it.
namespace win32shell {

struct GameHooks {
    // The client slot this copy took (1..10), before any step runs.
    void (*set_client_number)(int number);
    bool (*game_init)(bool first);
    void (*game_close)(bool full);
    bool (*game_beforecreate)(bool first);
    // A new canvas of the kind in place (the OpenGL canvas or the software one).
    void (*init_canvas)();
    void (*game_aftercreated)();
    void (*game_beforeexit)();
    // The close request: raised by the close box and Alt+F4, taken by the frame.
    void (*request_close)();
    bool (*take_close_request)();
    // The frame's steps, in the order the frame loop runs them.
    void (*frame_step_p0)();
    void (*frame_step_p1_p2)();
    void (*frame_step_p3)();
    // The scripts' soft-restart request (cleared when taken), and the
    // restart itself, between frames.
    bool (*take_soft_restart)();
    void (*soft_restart)();
    // The canvas kind becomes the game's OpenGL choice (before the first canvas).
    void (*take_opengl_choice)();
};
// The table stays the caller's; nullptr goes back to the empty steps.
void set_game_hooks(const GameHooks* hooks);

void set_client_number(int number);
bool game_init(bool first);
void game_close(bool full);
bool game_beforecreate(bool first);
void init_canvas();
void game_aftercreated();
void game_beforeexit();
void request_close();
// Whether the close request was raised; clears it.
bool take_close_request();
void frame_step_p0();
void frame_step_p1_p2();
void frame_step_p3();
bool take_soft_restart();
void soft_restart();
void take_opengl_choice();

}  // namespace win32shell
