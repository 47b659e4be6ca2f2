#include "game/gui/root_panels.h"

#include <set>

#include "game/python/gamepy.h"

namespace gamengine::gui {

namespace {

// The roots made here: a root handle is taken for a panel only when its
// object is one of them (a host may hand out roots of its own).
std::set<const void*>& made_roots() {
    static std::set<const void*> roots;
    return roots;
}

void* create_root(const char* name) {
    auto* root = new panel_top(name);
    add_ref(root);  // the program-wide pointer's reference
    made_roots().insert(static_cast<void*>(root));
    return root;
}

void release_root(void* root) {
    made_roots().erase(root);
    static_cast<panel_top*>(root)->release(1);
}

}  // namespace

void install_root_panels() {
    static const gamepy::root_panel_calls calls{create_root, release_root};
    gamepy::set_root_panel_calls(&calls);
}

panel_top* toolkit_root(const void* object) {
    if (object == nullptr || made_roots().count(object) == 0) return nullptr;
    return static_cast<panel_top*>(const_cast<void*>(object));
}

panel_top* game_root() { return static_cast<panel_top*>(gamepy::game_root_object()); }
panel_top* login_root() { return static_cast<panel_top*>(gamepy::login_root_object()); }

}  // namespace gamengine::gui
