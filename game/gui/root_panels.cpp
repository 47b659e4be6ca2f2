#include "game/gui/root_panels.h"

#include "game/python/gamepy.h"

namespace gamengine::gui {

namespace {

void* create_root(const char* name) {
    auto* root = new panel_top(name);
    add_ref(root);  // the program-wide pointer's reference
    return root;
}

void release_root(void* root) { static_cast<panel_top*>(root)->release(1); }

}  // namespace

void install_root_panels() {
    static const gamepy::root_panel_calls calls{create_root, release_root};
    gamepy::set_root_panel_calls(&calls);
}

panel_top* game_root() { return static_cast<panel_top*>(gamepy::game_root_object()); }
panel_top* login_root() { return static_cast<panel_top*>(gamepy::login_root_object()); }

}  // namespace gamengine::gui
