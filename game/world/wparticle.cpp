/*
 * Ties a particle system run by the renderer to an object in the world. init creates the system
 * and keeps its id in the drawable; draw asks the renderer whether it has ended, then either
 * queues the drawable or asks for the object's release. The destructor deletes the system by the
 * same id, with 0 meaning none.
 */
#include "game/world/wparticle.h"

#include <utility>

#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxcanvas.h"
#include "game/misc/argument.h"
#include "game/world/world_view.h"

namespace game::world {

namespace {
int draw_nothing(gfx::BitmapData*, const void*) { return 0; }
}  // namespace

WPtl::WPtl() {
    data = &rec;
    type_code = gfx::kTypeParticle;
    name_tag = texture.c_str();
}

WPtl::~WPtl() { data = nullptr; }

gfx::Blitter WPtl::GetBlitter(int) const { return draw_nothing; }

void WPtl::set_texture(std::string name) {
    texture = std::move(name);
    // The move can change where the characters live, so the old name_tag pointer must be replaced.
    name_tag = texture.c_str();
}

wparticle::~wparticle() {
    if (drawable.rec.particle_id != 0) {
        gfx::renderer_calls().gl_particle_delete(drawable.rec.particle_id);
        drawable.rec.particle_id = 0;
    }
}

int wparticle::init(const argument& args) {
    stuffobject::init(args);
    const int num = args.get("num").as_int(), size = args.get("size").as_int();
    const std::string type = args.get("type").as_string();
    drawable.set_texture(args.get("filename").as_string());
    drawable.serial = args.get("frame").as_int();
    const int aw = args.get("w").as_int(), ah = args.get("h").as_int();
    drawable.rec.x = 0, drawable.rec.y = 0;
    drawable.rec.w = aw, drawable.rec.h = ah;
    // Only the drawable's size changes; the system is still created with the script's w and h.
    if (args.get("fullscreen").as_int() != 0) drawable.rec.w = drawable.rec.h = k_fullscreen_size;
    if (drawable.rec.particle_id != 0) gfx::renderer_calls().gl_particle_delete(drawable.rec.particle_id);
    drawable.rec.particle_id = gfx::renderer_calls().gl_particle_create(num, size, aw, ah, type.c_str());
    return 0;
}

void wparticle::draw(gfx::WCanvas* canvas) {
    // Asked before the canvas test, so a finished effect is released even without a canvas.
    if (gfx::renderer_calls().gl_particle_isend(drawable.rec.particle_id) == 1) {
        if (_group)
            _group->defer_release(this);
        else
            gamengine::world::defer_release(this);
        return;
    }
    if (!canvas) return;
    const point o = get_view_origin();
    canvas->SetDrawPos(x - o.x, y - o.y);
    canvas->Draw(&drawable, 0);
}

}  // namespace game::world
