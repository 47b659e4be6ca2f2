#pragma once
// What the world's figures and images need of the map and the game: the view
// origin every world draw subtracts, the map's cover masks drawn over a frame,
// the game state (3: the war map, drawn without a view origin), whether the
// OpenGL renderer is in use, and the quiet resource mode in which mismatched
// figure files are not reported. The game installs the hooks at start-up; each
// has a harmless default (origin (0, 0), no covers, state 0, software canvas).
#include "game/world/stuffobject.h"

namespace gfx {
class WObject;
}

namespace game::world {

struct world_view_hooks {
    point (*view_origin)() = nullptr;
    // Draws the map's cover masks that overlap the frame at map position (x, y).
    void (*draw_cover_masks)(gfx::WCanvas* canvas, gfx::WObject* frame, int x, int y) = nullptr;
    int (*game_state)() = nullptr;
    bool (*gl_renderer)() = nullptr;
    // The game's canvas, whose software canvas a scene transition photographs.
    gfx::WCanvas* (*game_canvas)() = nullptr;
};
void set_world_view_hooks(const world_view_hooks& hooks);
const world_view_hooks& world_view();

// (0, 0) while the war map is shown, else the map's view origin.
point get_view_origin();
void draw_map_covers(gfx::WCanvas* canvas, gfx::WObject* frame, int x, int y);
bool gl_renderer_in_use();
gfx::WCanvas* game_canvas();

// The third text given to the game's base data: not "0" means quiet.
void set_quiet_resource_mode(bool quiet);
bool quiet_resource_mode();

}  // namespace game::world
