/*
 * Looks the path up in the sprite cache and tells the registry's objects that use the node found;
 * without a registry, path or node nothing happens.
 */
#include "game/world/sprite_loaded.h"

#include "engine/sprite/sptcache.h"
#include "game/world/waddon.h"
#include "game/world/wcreature.h"

namespace game::world {

void world_sprite_loaded(const char* path) {
    gamengine::world::group* g = gamengine::world::g_Group;
    if (!g || !path) return;
    const sprite::WSpriteCharNode* node = sprite::sprite_cache().Find(path);
    if (!node) return;
    g->for_each([&](gamengine::world::stuff* s) {
        if (auto* c = dynamic_cast<wcreature*>(s); c && c->action) c->action->on_sprite_loaded(node);
    });
    g->for_each([&](gamengine::world::stuff* s) {
        // Matches by node address, so an image holding another node is left alone.
        if (auto* im = dynamic_cast<wimage*>(s); im && im->image.get() == node) im->on_image_loaded();
    });
}

}  // namespace game::world
