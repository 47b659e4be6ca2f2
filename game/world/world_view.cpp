/*
 * Keeps one set of game callbacks and a quiet flag for the world code, and wraps the callbacks so
 * callers need no null checks of their own.
 */
#include "game/world/world_view.h"

namespace game::world {
namespace {
world_view_hooks g_hooks;
bool g_quiet = false;
}  // namespace

// Replaces the whole set: a field left null in hooks drops the callback installed before it.
void set_world_view_hooks(const world_view_hooks& hooks) { g_hooks = hooks; }
const world_view_hooks& world_view() { return g_hooks; }

point get_view_origin() {
    if (g_hooks.game_state && g_hooks.game_state() == 3) return point{0, 0};
    return g_hooks.view_origin ? g_hooks.view_origin() : point{0, 0};
}

void draw_map_covers(gfx::WCanvas* canvas, gfx::WObject* frame, int x, int y) {
    if (g_hooks.draw_cover_masks && canvas && frame) g_hooks.draw_cover_masks(canvas, frame, x, y);
}

gfx::WCanvas* game_canvas() { return g_hooks.game_canvas ? g_hooks.game_canvas() : nullptr; }

bool gl_renderer_in_use() { return g_hooks.gl_renderer && g_hooks.gl_renderer(); }

void set_quiet_resource_mode(bool quiet) { g_quiet = quiet; }
bool quiet_resource_mode() { return g_quiet; }

}  // namespace game::world
