#pragma once
// wcreature: the world object that shows a figure, a numbered shape folder
// under "shape/char" played through an action set. Scripts turn it, colour
// its layers, change its transparency, ask about its frame and direction and
// make it leave a fading trail of copies of itself (the shadow trail).
//
// Main thread only.
#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "game/world/stuff_counts.h"
#include "game/world/waction.h"

namespace game::world {

class wcreature;

// Fading copies of a creature, made every few drawn frames.
struct shadow_trail {
    // Most copies alive at once, so that a trail costs at most this many
    // figure draws a frame: a copy made every frame that loses 8 of its
    // alpha a frame lives 32 frames. A trail whose copies last longer (no
    // fading, a smaller step or a long fade period) loses its oldest,
    // faintest copy to the newest.
    static constexpr std::size_t k_max_copies = 32;
    struct copy_record {
        std::unique_ptr<wcreature> copy;
        int counter = 0;
        int fade_period = 0;
        int fade_step = 0;
    };
    explicit shadow_trail(wcreature* o) : owner(o) {}
    void start(const argument& args);
    void clear();
    // One drawn frame of the owner: fade, drop the oldest spent copy, spawn,
    // and queue every copy.
    void step_and_draw(gfx::WCanvas* canvas);

    wcreature* owner;
    int spawn_period = -1;
    int fade_period = 0;
    int fade_step = 0;
    int duration = 0;
    int frames_run = 0;
    int frame_counter = 0;
    std::list<copy_record> copies;
};


class wcreature : public stuffobject {
public:
    wcreature();
    ~wcreature() override;

    int init(const argument& args) override;
    void on_command(int hash, const argument& args) override;
    bool hit_test(point p, int flag) override;
    point get_size() override;
    point get_center() override;
    void draw(gfx::WCanvas* canvas) override;

    virtual wcreature* clone();
    virtual int set_action(const char* name);
    virtual int set_shape(const argument& args);

    shadow_trail trail{this};
    int shape_id = 0;
    int facing = 0;
    int heading = 0;
    int emote_count = 0;
    std::string shape_path;
    int covers_off = 0;
    std::unique_ptr<waction> action;
    int pose = 0;
};

// Command ids of wcreature (a name's hash and a second fixed id).
namespace creature_cmd {
inline constexpr std::uint32_t shape = 0x06854FA1, shape_2 = 0x0F72E602;
inline constexpr std::uint32_t direction = 0xC6A0077F, direction_2 = 0xD2676193;
inline constexpr std::uint32_t get_direction = 0xE54FDDD6, get_direction_2 = 0xB4573891;
inline constexpr std::uint32_t get_cur_direction = 0x78338717, get_cur_direction_2 = 0x0C859803;
inline constexpr std::uint32_t get_amount_dir = 0x62620CAF, get_amount_dir_2 = 0xFCFF230C;
inline constexpr std::uint32_t get_frame_number = 0x7F9620A4, get_frame_number_2 = 0xB81DE4CE;
inline constexpr std::uint32_t get_cur_frame = 0x2585B505, get_cur_frame_2 = 0x3F0012BB;
inline constexpr std::uint32_t get_alpha = 0x43584B35, get_alpha_2 = 0x0B79C3DD;
inline constexpr std::uint32_t set_alpha = 0x368D7F41, set_alpha_2 = 0x1D168C9C;
inline constexpr std::uint32_t set_part_index = 0x3E705583, set_part_index_2 = 0x5F84284C;
inline constexpr std::uint32_t set_color_project = 0x93344920, set_color_project_2 = 0x1EF000CD;
inline constexpr std::uint32_t set_pal_hsv = 0xCFA6904A, set_pal_hsv_2 = 0xF124E490;
inline constexpr std::uint32_t draw_ex = 0x85DA99A8, draw_ex_2 = 0xB864A7FD;
inline constexpr std::uint32_t covers_off = 0x667871D8, covers_off_2 = 0x10B0D10C;
inline constexpr std::uint32_t start_shadow = 0x00585F9D, start_shadow_2 = 0x75CC4ACB;
inline constexpr std::uint32_t close_shadow = 0xB82F7147, close_shadow_2 = 0x466245CF;
}  // namespace creature_cmd

}  // namespace game::world
