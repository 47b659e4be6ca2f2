#pragma once
// The renderer calls of the game answered by the renderer library.
#include "engine/gfx/glbridge.h"

namespace zek_dll {
inline namespace game_build {
class zek_utility;
}
}  // namespace zek_dll

namespace glbind {

gfx::RendererCalls& lumrend_calls();

// Installs the library's table and registers the game's file utility (null:
// the game's own) and image callbacks with it. Once, before any drawing.
void connect_renderer(zek_dll::zek_utility* utility = nullptr);

}  // namespace glbind
