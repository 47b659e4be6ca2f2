/*
 * Runs a screen transition over the game picture. init builds the effect, starts it on the game's
 * software canvas and makes the object the current one in s_switch. draw_switch then updates the
 * effect once per call until it reports its end, and lets the object go.
 */
#include "game/world/wgswitch.h"

#include <cstdio>

#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxswitch.h"
#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/world/world_view.h"

namespace game::world {

namespace {
wgswitch* s_switch = nullptr;
}

std::unique_ptr<gfx::WSwitch> make_switch(int type, bool gl) {
    // Without OpenGL type 100 becomes 0, which like any unlisted number gives the fade, so the
    // result is never null.
    if (type == 100 && !gl) type = 0;
    switch (type) {
        case 2: return std::make_unique<gfx::WSwitch4Block>();
        case 3: return std::make_unique<gfx::WSwitchSnow>();
        case 4: return std::make_unique<gfx::WSwitchString>();
        case 5: return std::make_unique<gfx::WSwitchTransString>();
        case 6: return std::make_unique<gfx::WSwitchZoom>();
        case 7: return std::make_unique<gfx::WSwitchBlind>();
        case 8: return std::make_unique<gfx::WSwitch2Block>();
        case 9: return std::make_unique<gfx::WSwitchGrey>();
        case 100: return std::make_unique<gfx::WSwitchPageUp>();
        default: return std::make_unique<gfx::WSwitchFade>();
    }
}

wgswitch* active_switch() { return s_switch; }

wgswitch::~wgswitch() {
    transition.reset();
    if (s_switch == this) {
        log_trace("world\\wgswitch.cpp", 38, "s_switch == this");
        s_switch = nullptr;
    }
}

int wgswitch::init(const argument& args) {
    const int type = args.get("type").as_int();
    std::printf("wgswitch::init %d\n", type);
    transition = make_switch(type, gl_renderer_in_use());
    if (gfx::WCanvas* game = game_canvas()) {
        gfx::WCanvas* soft = game->AcquireSoftCanvas();
        if (soft) transition->Start(soft);
        game->ReleaseSoftCanvas(soft);
    }
    // The earlier transition is reached through s_switch, so it must be released before the
    // pointer is overwritten.
    if (s_switch && s_switch != this) s_switch->release();
    s_switch = this;
    return stuffobject::init(args);
}

void draw_switch(gfx::WCanvas* canvas) {
    wgswitch* s = s_switch;
    if (!s || !s->transition || !canvas) return;
    try {
        if (s->transition->Update(canvas)) {
            gamengine::world::defer_release(s);
            // Cleared at once because the release is put off: a further draw must not update a
            // finished transition. The comparison spares a new one that took its place meanwhile.
            if (s_switch == s) s_switch = nullptr;
        }
    } catch (...) {
        char text[96];
        std::snprintf(text, sizeof text, "debug_wgswitch %s %d", "draw_switch", s->trace_field);
        log_trace("world\\wgswitch.cpp", 103, text);
        throw;
    }
}

}  // namespace game::world
