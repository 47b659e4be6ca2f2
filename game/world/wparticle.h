#pragma once
// wparticle: a particle effect of the renderer (its presets: rain, snow,
// dust...) placed in the world. The renderer owns and runs the system; the
// object queues a drawable holding its id every frame and releases itself
// once the system has finished. The software canvas shows nothing of it.
//
// Main thread only.
#include <cstdint>
#include <string>

#include "engine/gfx/gxobject.h"
#include "game/world/stuffobject.h"

namespace game::world {

// The particle drawable (type code 8): a data record of x, y, w, h and the
// particle id; its name tag is the texture name, its serial the texture
// frame. Every style's blitter draws nothing.
class WPtl : public gfx::WObject {
public:
    struct record {
        std::int32_t x = 0, y = 0, w = 0, h = 0;
        std::int32_t particle_id = 0;
    };
    static_assert(sizeof(record) == 20);

    WPtl();
    ~WPtl() override;
    int GetDataSize() const override { return int(sizeof(record)); }
    int GetW() const override { return rec.w; }
    int GetH() const override { return rec.h; }
    gfx::Blitter GetBlitter(int style) const override;
    int Load(const char*) override { return 0; }

    void set_texture(std::string name);

    record rec;
    std::string texture;
};

// The "w" and "h" a full-screen effect's drawable reports.
inline constexpr int k_fullscreen_size = 999999;

class wparticle : public stuffobject {
public:
    ~wparticle() override;
    int init(const argument& args) override;
    void draw(gfx::WCanvas* canvas) override;

    WPtl drawable;
};

}  // namespace game::world
