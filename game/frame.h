#pragma once
// One frame of the game: input, world commands, server messages, the
// widgets' mouse, hot keys and the script timer (P0); the world sorted, hit
// tested and drawn with the widgets into the canvas (P1); the wait and the
// present (P2); the after-frame work and the 10-second housekeeping (P3).
// Also the scene drawn into a canvas of its own for snapshots, and the walk
// over the world registry. Main thread only.
#include <cstdint>
#include <functional>

namespace gfx {
class WCanvas;
}
namespace game::world {
class draw_order;
class stuffobject;
}  // namespace game::world
namespace gamengine::gui {
struct ui_mouse_event;
}

// The frame's state, read by the scripts and the other shell parts.
std::uint32_t frame_number();
int game_mode();  // 1 main menu, 2 world map, 3 war; 1 at start
void set_game_mode(int mode);
gamengine::gui::ui_mouse_event& frame_mouse();
int mouse_free();          // 1 while nothing took this frame's mouse
int current_hotkey();      // the hot key whose script call runs, else 0
extern bool g_SoftRestart;  // set by the scripts; carried out between frames
void request_soft_restart();
// The scripts' quit: the frame loop ends the program after this frame.
void request_game_quit();

// The frame steps, in their order.
void frame_step_p0();
void frame_step_p1_p2();
void frame_step_p3();
void frame_logic();
void draw_sort();
void ProcessHotkey();

// The sort set of a frame: every live, shown world object in draw order
// (the software canvas gets a depth-1234 object twice); the hit test of the
// set gives the new mouse-free flag; clearing it lets the registry delete.
void sortsprite(game::world::draw_order& set);
int testcover(game::world::draw_order& set);
void clear_sort_set(game::world::draw_order& set);

// The current scene drawn into canvas and rendered there.
void draw_scene(gfx::WCanvas* canvas, bool with_panel, bool with_objects, bool with_others, bool with_hero);
// A new canvas of the current canvas's size holding the scene (the caller
// owns it), or null without a canvas.
gfx::WCanvas* render_scene_snapshot(bool with_panel, bool with_objects, bool with_others, bool with_hero);
// Calls fn with every object of the world registry, in registry order. An
// empty fn is reported and nothing is called.
void group_for_each(const std::function<void(game::world::stuffobject*)>& fn);

// The wall clock the housekeeping reads (seconds); null puts the machine's back.
void set_frame_wall_clock(std::int64_t (*seconds)());
// Back to the start state (frame number 0, mode 1, housekeeping counters 0,
// hovered object forgotten); the start steps and the tests use it.
void reset_frame_state();
// Drops what the frame holds of world objects (the hovered object); the
// stop steps run it.
void forget_frame_objects();

// Housekeeping passes so far, and the passes that could write the pack log.
int housekeeping_passes();
int pack_log_passes();
