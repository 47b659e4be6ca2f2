#pragma once
// wwarrior: the figure of the battle screen. Each command starts one battle
// action (attack, defend, be hit, cast, die and come back, guard, dodge,
// rush, turn back, walk, shake, spin, blink, or any action a number of
// times); the warrior plays it frame by frame, moves itself as the action
// says, calls the script at the action's key frames ("on_attack_point",
// "on_hit_point", ...) and, when the action is over or cut off by the next
// command, calls its end callback with 1 (ran to its end) or 0 (cut off).
//
// Timed moves scale their frame counts by get_fps_scale. Main thread only.
#include <cstdint>
#include <vector>

#include "game/world/wcreature.h"

namespace game::world {

instance_pair& warrior_counts();

// The game shell's micro-client mode and its second flag, which swap some
// battle actions for the ones a micro client always has.
void set_warrior_micro_client(bool micro, bool second);

class wwarrior : public wcreature {
public:
    wwarrior();
    ~wwarrior() override;

    int init(const argument& args) override;
    void release() override;
    void on_command(int hash, const argument& args) override;
    void update() override;
    bool hit_test(point p, int flag) override;
    void draw(gfx::WCanvas* canvas) override;
    int set_action(const char* name) override;
    int set_shape(const argument& args) override;
    void set_weapon(const argument& args);

    enum kinds : int {
        kind_attack = 1,
        kind_defend = 2,
        kind_die = 3,
        kind_guard = 4,
        kind_hit = 5,
        kind_magic = 6,
        kind_rush = 7,
        kind_miss = 8,
        kind_stand = 9,
        kind_walk = 10,
        kind_shake = 11,
        kind_rotate = 12,
        kind_turnback = 13,
        kind_flash = 14,
        kind_set_frame = 15,
        kind_set_action = 16,
        kind_relife = 17,
    };
    enum states : int {
        state_none = 0,
        state_attack = 1,
        state_defend = 2,
        state_die = 3,
        state_relife = 4,
        state_guard = 5,
        state_guard_end = 6,
        state_hit = 7,
        state_magic = 8,
        state_rush = 9,
        state_turnback = 10,
        state_miss = 11,
        state_shake = 12,
        state_rotate = 13,
        state_flash = 14,
        state_stand = 15,
        state_walk = 16,
        state_set_frame = 17,
        state_set_action = 18,
    };

    struct attack_record {
        int raise_frame = 0, key_frame = 0;
        std::uint8_t raise_done = 0, attack_done = 0;
    };
    struct defend_record {
        int move_x = 0, move_y = 0;
        int half = 8;
        int counter = 0;
        int turned = 0;
        int origin_x = 0, origin_y = 0;
    };
    struct hit_record {
        std::vector<point> steps;
        int key_frame = 0;
        int step_count = 0;
        int counter = 0;
        int first_x = 0, first_y = 0;
        int no_return = 0;
        int heading = 1;
        int index = 0;
        std::uint8_t hit_done = 0;
        int origin_x = 0, origin_y = 0;
    };
    struct magic_record {
        int key_frame = 0, counter = 0;
        std::uint8_t magic_done = 0;
    };
    struct rush_record {
        int end_x = 0, end_y = 0, frames = 0, done = 0;
    };
    struct miss_record {
        int origin_x = 0, origin_y = 0;
        int move_x = 0, move_y = 0;
        int out_frames = 0, stay_frames = 0, counter = 0;
        int first_x = 0, first_y = 0;
    };
    struct shake_record {
        int direction = 0, frames = 0, random = 0, range = 0, speed = 1;
        int offset_x = 0, offset_y = 0, counter = 0;
        int origin_x = 0, origin_y = 0;
    };
    struct rotate_record {
        int period = 0, turns = 0, end_x = 0, end_y = 0, frames = 0, done = 0;
        int delta_x = 0, delta_y = 0, step_x = 0, step_y = 0;
        int counter = 0, turn_counter = 0, full_turns = 0;
    };
    struct flash_record {
        int blinks_left = 0, counter = 0;
    };
    struct walk_record {
        int end_x = 0, end_y = 0, frames = 0, done = 0;
        int delta_x = 0, delta_y = 0, step_x = 0, step_y = 0;
    };
    struct action_record {
        int loop_count = 0, cycles = 0;
    };

    int shake_origin_x = 0, shake_origin_y = 0;
    int warrior_shape = 0;
    int weapon = 0;
    int kind = 0;
    int state = 0;
    attack_record attack;
    defend_record defend;
    hit_record hit;
    magic_record magic;
    rush_record rush;
    miss_record miss;
    shake_record shake;
    rotate_record rotate;
    flash_record flash;
    walk_record walk;
    action_record act;

private:
    // Ends the running state (state = 0) with its end callbacks; the int
    // argument is 1 when kind is 0.
    void end_state();
    // The common start: kind, the action (when named), the turn.
    void begin(int new_kind, const char* action_name, const argument& args, bool turn);
    void start_hit(const argument& args);
    void start_shake(const argument& args);
    void create_emote(const argument& args);
    void step();
    bool at(int px, int py) const { return x == px && y == py; }
};

// Command ids of warriors (a name's hash and a second fixed id).
namespace warrior_cmd {
inline constexpr std::uint32_t attack = 0xAC1EEE48, attack_2 = 0xCC7C820C;
inline constexpr std::uint32_t defend = 0xB063CAB6, defend_2 = 0xE896D8B0;
inline constexpr std::uint32_t die = 0x00018480, die_2 = 0x5E025AD1;
inline constexpr std::uint32_t relife = 0xC84A6BAF, relife_2 = 0x68AB3B3A;
inline constexpr std::uint32_t guard = 0x05E21EA5, guard_2 = 0x8B19A8C8;
inline constexpr std::uint32_t guard_end = 0xF4E4FC41, guard_end_2 = 0xAF480BAD;
inline constexpr std::uint32_t hit = 0x00019393, hit_2 = 0x8DD661AF;
inline constexpr std::uint32_t magic = 0x062DA9AD, magic_2 = 0x1865B5A2;
inline constexpr std::uint32_t rush = 0x003597D8, rush_2 = 0xD7831C6E;
inline constexpr std::uint32_t turnback = 0x0805FEE4, turnback_2 = 0x89F017A8;
inline constexpr std::uint32_t miss = 0x003324FC, miss_2 = 0x71841A8C;
inline constexpr std::uint32_t shake = 0x06854F06, shake_2 = 0x3C2F92CC;
inline constexpr std::uint32_t rotate = 0xC8DADD5B, rotate_2 = 0x97F82C19;
inline constexpr std::uint32_t flash = 0x05CFEFF0, flash_2 = 0x5ED2BCEF;
inline constexpr std::uint32_t stand = 0x068AC3D6, stand_2 = 0x70F2D709;
inline constexpr std::uint32_t walk = 0x003791C9, walk_2 = 0x297B15C8;
inline constexpr std::uint32_t set_frame = 0x36D67750, set_frame_2 = 0xC9426491;
inline constexpr std::uint32_t set_action = 0x9AA56CB3, set_action_2 = 0x23DA923C;
inline constexpr std::uint32_t create_emote = 0x6F2ED875, create_emote_2 = 0x402A0504;
inline constexpr std::uint32_t set_speed = 0x378CCE2A, set_speed_2 = 0xCCB0116A;
inline constexpr std::uint32_t direction = 0xC6A0077F, direction_2 = 0xD2676193;
inline constexpr std::uint32_t set_direction_cmd = 0xA4041B5D, set_direction_cmd_2 = 0x98D108FF;
inline constexpr std::uint32_t weapon = 0xD0CDC21C, weapon_2 = 0x1C806C8A;
inline constexpr std::uint32_t shape = 0x06854FA1, shape_2 = 0x0F72E602;
inline constexpr std::uint32_t fabao = 0x05CAF175;
}  // namespace warrior_cmd

}  // namespace game::world
