#pragma once
// Scene transitions: a world object that photographs the game canvas when it
// is set up, runs one screen transition over the following frames (drawn by
// draw_switch above the scene and the panels, below the cursor) and releases
// itself when the transition is done. At most one runs at a time.
//
// Main thread only.
#include <memory>

#include "game/world/stuffobject.h"

namespace gfx {
class WSwitch;
}

namespace game::world {

class wgswitch : public stuffobject {
public:
    ~wgswitch() override;
    int init(const argument& args) override;

    std::unique_ptr<gfx::WSwitch> transition;
    int trace_field = 0;
};

// The transition of a "type" (100, the page turn, only with the OpenGL renderer).
std::unique_ptr<gfx::WSwitch> make_switch(int type, bool gl_renderer);
// The running transition object, or null.
wgswitch* active_switch();
void draw_switch(gfx::WCanvas* canvas);

}  // namespace game::world
