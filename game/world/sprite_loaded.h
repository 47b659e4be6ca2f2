#pragma once
// A sprite file finished loading in the background: every figure of the
// registry whose action set shows it makes its palettes again and turns to
// its direction once more, then every image object that shows it rebuilds
// its clipped or zoomed copy. The game hands this to the sprite cache's
// on_sprite_loaded hook (and tells its character preview widgets itself).
namespace game::world {

void world_sprite_loaded(const char* path);

}  // namespace game::world
