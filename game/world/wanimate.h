#pragma once
// wanimate: an animated zgp pack in the world (waddon family). It shows one
// frame of one direction, runs its frames once or in a loop, fades by alpha,
// shifts the colours of its palette, and registers the footprint of its
// first frame as a furniture block: with the script module "furniture"
// and in the map's obstacle grid.
//
// Main thread only.
#include <cstdint>
#include <memory>

#include "engine/sprite/wsprite.h"
#include "game/world/waction.h"
#include "game/world/waddon.h"

namespace game::world {

class wanimate : public waddon {
public:
    wanimate();
    ~wanimate() override;
    int init(const argument& args) override;
    void release() override;
    void on_command(int hash, const argument& args) override;
    void update() override;
    bool hit_test(point p, int flag) override;
    void draw(gfx::WCanvas* canvas) override;
    void draw_pass(gfx::WCanvas* canvas, int pass) override;
    void set_image(const argument& args) override;
    virtual int get_dir_count();
    virtual void set_direction(const argument& args);

    void set_alpha(int value);
    void play_once(int mode);
    void set_frame(int value);
    void set_pal(int color);
    // type 1..4 as the footprint table has them; block: add, else free.
    void furniture(int type, bool block);
    // One step of a play-once run; false when the run has ended.
    bool animate_step();

    // The loaded pack, or none (placeholder, no frames).
    set_geometry pack() const { return loaded_shape(image.get()); }

    sprite::anim_pair pair;  // frame and elapsed
    int direction = 0;
    int alpha = 255;
    bool pause = false;
    int palette_alpha = 0;
    std::unique_ptr<std::uint16_t[]> palette;
    int palette_banks = 0;
    int palette_id = 0;
    int play_once_on = 0;
    int play_once_mode = 0;

private:
    // The frame to draw and where (map position), or null.
    sprite::WSprite* shown(point* at);
};

namespace animate_cmd {
inline constexpr std::uint32_t add_furniture = 0x0F0835D4;
inline constexpr std::uint32_t del_furniture = 0x896884BE;
inline constexpr std::uint32_t set_direction = 0x13742BE2, set_direction_2 = 0xC2E5E0FA;
inline constexpr std::uint32_t set_alpha = 0x368D7F41, set_alpha_2 = 0x1D168C9C;
inline constexpr std::uint32_t play_animate = 0x2BDBF0D6, play_animate_2 = 0x9C02B822;
inline constexpr std::uint32_t set_frame = 0x36D67750, set_frame_2 = 0xC9426491;
inline constexpr std::uint32_t get_amount_frame = 0x5231B10F, get_amount_frame_2 = 0x56CF1702;
inline constexpr std::uint32_t set_pal = 0x76559B3E, set_pal_2 = 0xFC13ED7B;
inline constexpr std::uint32_t get_direction = 0xE54FDDD6, get_direction_2 = 0xB4573891;
inline constexpr std::uint32_t pause_animate = 0xE5A1A998, pause_animate_2 = 0xE2BFC635;
}  // namespace animate_cmd

}  // namespace game::world
