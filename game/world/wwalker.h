#pragma once
// wwalker: the figure that moves on the map by itself (players, other players
// and the characters of the world screen). It plays emotes (an action shown a
// number of times, played backwards or held on one frame), walks routes the
// map's A* search finds, follows a leader walker along the leader's trail and
// performs scripted moves: straight runs, spins, backward walks, falls,
// flights and dashes around a point. Every finished or broken move goes to
// the script object's "on_end_walk" (1 completed, 0 broken off or failed),
// every finished emote to "on_end_emote".
//
// whwalker is the hero: the same figure, which records its id as the
// process-wide hero id while it lives (0 again once it is released).
//
// Moves run once per drawn frame; path walks and follows scale their step
// counts by get_fps_scale. Main thread only.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "game/world/wcreature.h"

namespace game::world {

instance_pair& walker_counts();

class wwalker : public wcreature {
public:
    wwalker();
    ~wwalker() override;

    int init(const argument& args) override;
    void release() override;
    void on_command(int hash, const argument& args) override;
    void update() override;
    int set_shape(const argument& args) override;
    virtual void set_action_ex(const char* name);

    // The live hero is this object.
    bool is_hero() const;

    void rest();
    void replay_emote();
    void do_emote(const argument& args);
    void do_emote_back(const argument& args);
    void set_frame(const argument& args);
    void walk_path(const argument& args);
    void follow(const argument& args);

    struct path_walk_record {
        int dist = 0;
        int end_x = 0, end_y = 0;
        int frame_rate = 0;
        int point_count = 0;
        int next_point = 0;
        int target_x = 0, target_y = 0;
        int prev_x = 0, prev_y = 0;
        float delta_x = 0, delta_y = 0;
        int check_id = 0;
        std::vector<point> waypoints;
        int steps_left = 0;
        int segment_steps = 0;
        int speed = 0;
        int walk_index = 0;
    };
    struct follow_record {
        int leader_id = 0;
        int step = 0;
        int segment_steps = 0;
        int leader_still = 0;
        int planned_still = 0;
        int trail_target_x = 0, trail_target_y = 0;
        int start_x = 0, start_y = 0;
        int end_x = 0, end_y = 0;
        int delta_x = 0, delta_y = 0;
        std::list<point> leader_trail;  // newest first
        std::list<point> route;
        int side = 0;
        int dist = 0;
        int speed = 0;
    };
    struct spin_record {
        int frame_counter = 0;
        int period = 0;
        int turn_counter = 0;
        int full_turns = 0;
        int step_count = 0;
        int steps_done = 0;
        int vx = 0, vy = 0;
    };
    static spin_record even_steps(float dx, float dy, int n, int period);
    struct straight_record {
        float x = 0, y = 0;
        float distance2 = 0;
        float step_count = 0;
        float vx = 0, vy = 0;
        float tx = 0, ty = 0;
        float speed = 0;
        int steps_done = 0;
    };
    struct height_record {
        float x = 0, y = 0, z = 0;
        float tx = 0, ty = 0, tz = 0;
        float vx = 0, vy = 0, vz = 0;
        float step_count = 0;
        int steps_done = 0;
        float distance2 = 0;
    };
    struct arc_record {
        float x = 0, y = 0, z = 0;
        float tx = 0, ty = 0, tz = 0;
        float vx = 0, vy = 0;
        int steps_done = 0;
        float step_count = 0;
        float gravity = 0;
        float vz = 0;
    };
    struct rise_drop_record {
        float top = 0;
        float sx = 0, sy = 0, sz = 0;
        float tx = 0, ty = 0, tz = 0;
        float rise_speed = 20.0f;
        float gravity = 0;
        int phase = 0;
    };
    struct fall_record {
        float x = 0, y = 0, z = 0;
        float tx = 0, ty = 0, tz = 0;
        float vx = 0, vy = 0;
        float gravity = 0;
        float step_count = 0;
        float vz = 0;
        int steps_done = 0;
    };
    struct dash_record {
        float cx = 0, cy = 0;
        float speed = 0;
        float distance = 0;
        int sign_x[4] = {1, -1, -1, 1};
        int sign_y[4] = {1, 1, -1, -1};
        int leg = 0;
    };

    std::string pending_action;
    int repeat_count = -1;
    std::string current_action;
    int weapon = 0;
    int emote_mode = 0;
    int emote_cycles = 0;
    int back_counter = 0;
    int back_period = 0;
    int move_state = 0;
    path_walk_record walk;
    follow_record follow_rec;
    spin_record spin;
    straight_record straight;
    int straight_mark = 0;
    height_record height_run;
    int height_mark = 0;
    arc_record arc;
    rise_drop_record rise_drop;
    int fall_mark = 0;
    fall_record fall;
    dash_record dash;
    spin_record backward;
    // Set when the object moved this frame (drawn again).
    bool changed = false;

    // Move starts, as the commands run them (also for tests and tools).
    void start_spin(int freq, int end_x, int end_y, int speed);
    void start_backward(int to_x, int to_y, int speed, int freq);
    void start_straight(float tx, float ty, float speed);
    void start_height_run(float x0, float y0, float z0, float x1, float y1, float z1, float speed);
    void start_fall(float x0, float y0, float z0, float x1, float y1, float z1, float a);
    void start_flight(const argument& args);
    void start_dash(const argument& args);

private:
    void emote_step();
    void move_step();
    void end_path_walk_broken();
    void end_move(int result, int walk_index);
    bool walk_step();
    void follow_step();
    void spin_step();
    bool straight_step();
    bool height_step();
    void arc_step();
    void rise_drop_step();
    bool fall_step();
    void dash_step();
    void backward_step();
    void place_height(float px, float py, float pz);
    // facing from a 32-sector heading, when the main layer is loaded.
    bool face_sector(int sector);
    int plan_steps(float dx, float dy) const;
    std::vector<point> route_to(int tx, int ty) const;
};

class whwalker : public wwalker {
public:
    ~whwalker() override;
    int init(const argument& args) override;
    void release() override;
};

// The live hero walker (hero id set, registered, not released), or null.
wwalker* hero_walker();

// The 8 directions of a sector on a set with n directions.
int sector_direction(int sector, int directions);

// Command ids of walkers (a name's hash and a second fixed id).
namespace walker_cmd {
inline constexpr std::uint32_t walk = 0x003791C9, walk_2 = 0x297B15C8;
inline constexpr std::uint32_t follow = 0xB45D3BB1, follow_2 = 0x204716E8;
inline constexpr std::uint32_t unfollow = 0xE934338A, unfollow_2 = 0xC0E0198E;
inline constexpr std::uint32_t stop = 0x00360802, stop_2 = 0xB874E138;
inline constexpr std::uint32_t emote = 0x05C28178, emote_2 = 0xAE650DCB;
inline constexpr std::uint32_t replay_if_idle = 0x6520C9DB, replay_if_idle_2 = 0xB28DADB8;
inline constexpr std::uint32_t do_emote = 0x2BA81CC4, do_emote_2 = 0x386F8339;
inline constexpr std::uint32_t do_emote2 = 0x495B7BEE, do_emote2_2 = 0x6A5C021A;
inline constexpr std::uint32_t do_emoteback = 0xAD321FAB, do_emoteback_2 = 0x6686D7E0;
inline constexpr std::uint32_t set_frame = 0x36D67750, set_frame_2 = 0xC9426491;
inline constexpr std::uint32_t is_walking = 0x9C1CAF64, is_walking_2 = 0xAA7264DC;
inline constexpr std::uint32_t weapon = 0xD0CDC21C, weapon_2 = 0x1C806C8A;
inline constexpr std::uint32_t horse = 0x05EDBBDD, horse_2 = 0xB4C75B20;
inline constexpr std::uint32_t fabao = 0x05CAF175;
inline constexpr std::uint32_t rotate = 0xC8DADD5B, rotate_2 = 0x97F82C19;
inline constexpr std::uint32_t back = 0x002E04E7, back_2 = 0x7667A20C;
inline constexpr std::uint32_t gone = 0x0030809F, gone_2 = 0x68F89D89;
inline constexpr std::uint32_t drop = 0x002F2EEF, drop_2 = 0xB3864A78;
inline constexpr std::uint32_t fly_to = 0xB438ADC7, fly_to_2 = 0xFBED16BD;
inline constexpr std::uint32_t rusharound = 0x5FAB1BA5, rusharound_2 = 0x72F7883D;
}  // namespace walker_cmd

}  // namespace game::world
