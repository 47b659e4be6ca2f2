/*
 * Moves and animates the walking figures one frame at a time. A command ends a running path walk,
 * fills the record for one kind of move and sets move_state; update then runs emote_step for the
 * animation and move_step for the matching step function. Dashes and rise-and-drop flights borrow
 * the plain runs for their legs and leave a mark naming the state to come back to. A move that
 * reaches its end goes through end_move, which reports on_end_walk. The hero class at the end adds
 * the upkeep of the hero id.
 */
#include "game/world/wwalker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/zek/game_utility.h"
#include "engine/zek/rand15.h"
#include "game/map/gamemap.h"
#include "game/misc/argument.h"
#include "game/misc/frame_rates.h"
#include "game/misc/trace_time.h"
#include "game/world/figure_calls.h"
#include "game/world/script_numbers.h"
#include "game/world/world_view.h"

namespace game::world {

using gamengine::world::g_Group;

namespace {

constexpr int k_cell = 20;
constexpr int k_pose_standing = 1, k_pose_walking = 2, k_pose_running = 3, k_pose_emote = 4;

// The values also serve as marks: straight_mark, height_mark and fall_mark hold the state to
// resume when a borrowed run ends, and 0, the same as move_none, means there is nothing to resume.
enum move : int {
    move_none = 0,
    move_path = 1,
    move_follow = 2,
    move_spin = 3,
    move_straight = 4,
    move_height = 5,
    move_arc = 6,
    move_rise_drop = 7,
    move_fall = 9,
    move_dash = 10,
    move_backward = 11,
};

// Works in 64 bits, so the difference of two far apart int coordinates cannot overflow.
long long manhattan(long long ax, long long ay, long long bx, long long by) {
    return std::llabs(ay - by) + std::llabs(ax - bx);
}

// The real frame rate d the fps scale is formed from.
int real_frame_rate() {
    // Keeps the measured rate between half the nominal rate and the nominal rate. With cur_fps 60,
    // a render_fps of 20 gives 30, 45 gives 46 and 70 gives 60.
    const int f = cur_fps, r = render_fps;
    if (r < f / 2) return f / 2;
    if (r > f) return f;
    return r + 1;
}

// The order of the dash-around legs, shared by all walkers.
int g_dash_order[4] = {0, 1, 2, 3};

// Offsets behind a leader by its direction.
constexpr point k_behind[8] = {{1, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}};

// One frame backwards; true when the step passed the first frame of the
// direction (then the first frame with hold, else the last).
bool step_back(waction* a, bool hold) {
    if (!a) return false;
    // Without a shape the number of frames is unknown, so nothing moves and no end is reported.
    const set_geometry s = a->main_shape();
    if (!s) return false;
    --a->current_frame;
    --a->frame_counter;
    if (a->current_frame >= a->start_frame) return false;
    a->set_frame(hold ? 0 : s.frames - 1);
    return true;
}

// Null for id 0, for an id that is not live, and for a live object that is no walker.
wwalker* live_walker(int id) {
    if (!g_Group || id == 0) return nullptr;
    return dynamic_cast<wwalker*>(g_Group->find_live(id));
}

}  // namespace

// Maps one of 32 sectors to a direction index, with each direction centred on its own sector. For
// 4 directions, 4 is added and the sum divided by 8, so sectors 28 to 31 and 0 to 3 give 0 and
// sector 4 gives 1. Figures with 8 directions use their own numbering, and counts outside 1 to 32
// give 0.
int sector_direction(int sector, int directions) {
    if (directions == 8) return sector_to_direction(sector);
    if (directions <= 0 || directions > 32) return 0;
    return ((sector + 16 / directions) % 32) / (32 / directions);
}

wwalker* hero_walker() {
    const int id = hero_id();
    if (id == 0) return nullptr;
    return live_walker(id);
}

wwalker::wwalker() {
    ++walker_counts().live;
    ++walker_counts().created;
}

wwalker::~wwalker() { --walker_counts().live; }

// A released walker no longer counts as the hero, even while the hero id still names it.
bool wwalker::is_hero() const { return !released() && _id != 0 && hero_id() == _id; }

int wwalker::init(const argument& args) {
    weapon = args.get("weapon").as_int();
    auto set = std::make_unique<wplayer_action>();
    set->shadow_flag = args.get("shadow").as_int();
    action = std::move(set);
    pending_action = "stand.zgp";
    // A count of -1 loops the action without end; see emote_step.
    repeat_count = -1;
    current_action = "stand.zgp";
    const int r = wcreature::init(args);
    facing = args.get("direction").as_int();
    emote_mode = 0;
    move_state = move_none;
    straight_mark = height_mark = fall_mark = 0;
    // When the base init fails, no action is loaded and nothing is queued. Otherwise the standing
    // picture is set at once, and the queued "emote" later reaches replay_emote, which sets the
    // pose and starts the animation.
    if (r == 0) {
        set_action_ex(pending_action.c_str());
        action->set_dir(facing, false);
        current_action = pending_action;
        if (_group) _group->push_command(this, "emote", "");
    }
    return r;
}

void wwalker::set_action_ex(const char* name) {
    if (action) action->set_action(name, shape_path.c_str(), weapon);
}

int wwalker::set_shape(const argument& args) {
    const int r = wcreature::set_shape(args);
    // The weapon does not carry over to the new shape; it is cleared both here and in the action
    // set, so the next set_action_ex passes 0 too.
    weapon = 0;
    if (auto* pa = dynamic_cast<wplayer_action*>(action.get())) pa->set_weapon(0);
    return r;
}

void wwalker::release() {
    if (released()) return;
    wcreature::release();
    if (move_state == move_path) {
        move_state = move_none;
        figure_call(this, "on_end_walk", 0, -1);
    }
    // Cleared a second time, so that a move started by an on_end_walk handler does not live on in
    // a released walker.
    move_state = move_none;
    figure_call(this, "release_addon");
}

// Called before another move takes over. Only a path walk is reported, with result 0 for not
// arrived and index -1; other moves are replaced without notice. The state is cleared before the
// call, so a handler already finds the walker idle.
void wwalker::end_path_walk_broken() {
    if (move_state != move_path) return;
    move_state = move_none;
    figure_call(this, "on_end_walk", 0, -1);
}

// Result 1 means arrived, 0 means broken off. Path walks hand back the walk_index their command
// gave, and the other moves pass -1. Clearing the state first lets a handler start the next move
// without it being wiped here.
void wwalker::end_move(int result, int walk_index) {
    move_state = move_none;
    figure_call(this, "on_end_walk", result, walk_index);
}

// ---- emotes ---------------------------------------------------------------

void wwalker::rest() {
    // The same emote is already on show, so it is rewound and starts again from its first frame.
    if (pose == k_pose_emote && current_action == pending_action && action) action->set_frame(0);
    current_action = pending_action;
    ++emote_count;
    if (_group) _group->push_command(this, "emote", "");
}

// Starts current_action from the beginning in forward mode. The direction is set after the action,
// so it applies to the newly chosen picture set. Raising emote_count keeps a later replay_if_idle
// from starting the action over.
void wwalker::replay_emote() {
    ++emote_count;
    pose = k_pose_emote;
    set_action_ex(current_action.c_str());
    if (action) action->set_dir(facing, false);
    emote_mode = 1;
    emote_cycles = 0;
}

void wwalker::do_emote(const argument& args) {
    pending_action = args.get("emote").as_string();
    repeat_count = args.get("time_count").as_int();
    rest();
}

// Plays the action now on show backwards, without loading the named one. The emote and its count
// are only stored; emote_step calls rest at the end of the reverse run, and the pending action
// then plays forwards.
void wwalker::do_emote_back(const argument& args) {
    pending_action = args.get("emote").as_string();
    repeat_count = args.get("time_count").as_int();
    ++emote_count;
    pose = k_pose_emote;
    back_period = args.get("speed").as_int();
    back_counter = 0;
    emote_mode = 2;
}

void wwalker::set_frame(const argument& args) {
    std::printf("recv command set_frame %d\n", shape_id);
    ++emote_count;
    pose = k_pose_emote;
    set_action_ex(args.get("action").as_string());
    const int dir = args.get("direction").as_int();
    if (action && dir >= 0) action->set_dir(dir, false);
    int f = args.get("frame").as_int();
    if (action) {
        if (const set_geometry s = action->main_shape()) {
            // Negative frames count from the end. With 10 frames, -1 becomes 9, -12 becomes -2 and
            // is then raised to 0, and 15 is cut to 9.
            if (f < 0) f += s.frames;
            if (f >= s.frames) f = s.frames - 1;
            if (f < 0) f = 0;
        } else if (f < 0) {
            f = 0;
        }
        action->set_frame(f);
    }
    // emote_step has no case for mode 3, so the chosen frame stays still until another command
    // changes the mode.
    emote_mode = 3;
}

void wwalker::emote_step() {
    if (!action) return;
    switch (emote_mode) {
        case 1:
            if (pose != k_pose_emote) {
                // Something else, such as a walk, has taken over the pose. The emote ends without
                // on_end_emote, and the walk advances the frames itself.
                emote_mode = 0;
            } else if (repeat_count == -1) {
                action->advance(false);
            } else if (action->advance(emote_cycles + 1 >= repeat_count)) {
                // Every cycle but the last wraps to the first frame; the last
                // holds on the last frame. A count of 0 or below -1 ends after
                // the first cycle instead of never.
                if (++emote_cycles >= repeat_count) {
                    emote_mode = 0;
                    figure_call(this, "on_end_emote");
                }
            }
            return;
        case 2: {
            if (pose != k_pose_emote) {
                emote_mode = 0;
                return;
            }
            // The old value is compared, so one backward step is made every back_period + 1
            // updates: with 2, two updates wait and the third steps. A period of 0 or below steps
            // on each update.
            const int before = back_counter++;
            if (before < back_period) return;
            back_counter = 0;
            if (step_back(action.get(), true)) {
                // Ended here: the queued "emote" shows the pending action
                // next frame; until then the first frame is held.
                emote_mode = 0;
                figure_call(this, "on_end_emote");
                rest();
            }
            return;
        }
        default: return;
    }
}

// ---- commands ---------------------------------------------------------------

void wwalker::on_command(int hash, const argument& args) {
    namespace c = walker_cmd;
    const auto arg = [&](const char* n) { return args.get(n).as_int(); };
    switch (std::uint32_t(hash)) {
        case c::walk:
        case c::walk_2: walk_path(args); return;
        case c::follow:
        case c::follow_2: follow(args); return;
        case c::unfollow:
        case c::unfollow_2: {
            // Stops whatever move is running, not only a follow, but only a path walk is reported
            // as broken.
            const int was = move_state;
            move_state = move_none;
            if (was == move_path) figure_call(this, "on_end_walk", 0, -1);
            return;
        }
        case c::stop:
        case c::stop_2: rest(); return;
        case c::emote:
        case c::emote_2: replay_emote(); return;
        case c::replay_if_idle:
        case c::replay_if_idle_2:
            if (emote_count == 0) replay_emote();
            return;
        case c::do_emote:
        case c::do_emote_2: do_emote(args); return;
        case c::do_emote2:
        case c::do_emote2_2: {
            // Plays the emote only if this shape has a file for it, and otherwise ignores the
            // command. Shape 7 looks under char/0007/.
            char name[300];
            std::snprintf(name, sizeof name, "char/%04d/%s", shape_id, args.get("emote").as_string());
            if (zek_dll::game_build::get_game_utility()->file_exists("shape", name)) do_emote(args);
            return;
        }
        case c::do_emoteback:
        case c::do_emoteback_2: do_emote_back(args); return;
        case c::set_frame:
        case c::set_frame_2: set_frame(args); return;
        case c::is_walking:
        case c::is_walking_2:
            // Answers from the pose and not from move_state, so following a leader or walking
            // backwards counts as walking too, while a figure held in an emote does not.
            result_ = var::from_int(pose == k_pose_walking || pose == k_pose_running ? 1 : 0);
            return;
        case c::weapon:
        case c::weapon_2:
            weapon = arg("weapon");
            if (auto* pa = dynamic_cast<wplayer_action*>(action.get())) pa->set_weapon(weapon);
            return;
        case c::horse:
        case c::horse_2:
            if (action) action->set_horse(arg("horse"), arg("offy"));
            return;
        case c::fabao:
            if (action) action->set_fabao(arg("fabao"));
            return;
        case c::rotate:
        case c::rotate_2: start_spin(arg("freq"), arg("endx"), arg("endy"), arg("speed")); return;
        case c::back:
        case c::back_2: start_backward(arg("x"), arg("y"), arg("speed"), arg("freq")); return;
        case c::gone:
        case c::gone_2:
            end_path_walk_broken();
            // Done here because start_straight and start_fall also run as legs of longer moves,
            // where clearing the marks would cut the link back to them.
            straight_mark = height_mark = fall_mark = 0;
            start_straight(float(arg("x")), float(arg("y")), float(arg("s")));
            return;
        case c::drop:
        case c::drop_2:
            end_path_walk_broken();
            straight_mark = height_mark = fall_mark = 0;
            start_fall(float(x), float(y), 0.0f, float(arg("x")), float(arg("y")), float(arg("z")), float(arg("a")));
            return;
        case c::fly_to:
        case c::fly_to_2: start_flight(args); return;
        case c::rusharound:
        case c::rusharound_2: start_dash(args); return;
        default: wcreature::on_command(hash, args);
    }
}

// ---- per frame ----------------------------------------------------------------

void wwalker::update() {
    // The animation goes first, so a pose changed by a command since the last frame ends the old
    // emote before the figure moves.
    emote_step();
    move_step();
}

void wwalker::move_step() {
    const auto finish = [this](int& mark) {
        if (mark != 0) {
            // Returns to the longer move that borrowed this run and clears the mark in the same
            // step, so the next run without a mark ends normally through end_move.
            move_state = std::exchange(mark, 0);
        } else {
            end_move(1, -1);
        }
    };
    switch (move_state) {
        case move_path: walk_step(); return;
        case move_follow: follow_step(); return;
        case move_spin: spin_step(); return;
        case move_straight:
            if (!straight_step()) finish(straight_mark);
            return;
        case move_height:
            if (!height_step()) finish(height_mark);
            return;
        case move_arc: arc_step(); return;
        case move_rise_drop: rise_drop_step(); return;
        case move_fall:
            if (!fall_step()) finish(fall_mark);
            return;
        case move_dash: dash_step(); return;
        case move_backward: backward_step(); return;
        default: return;
    }
}

// A sector becomes a direction only with the shape's direction count, so without a shape facing
// stays as it was. True also means that action is not null, which callers rely on when they use it
// unchecked.
bool wwalker::face_sector(int sector) {
    const set_geometry s = action ? action->main_shape() : set_geometry{};
    if (!s) return false;
    facing = sector_direction(sector, s.directions);
    return true;
}

// Projects a height onto the flat map by lifting the figure up the screen: y 300 with z 100 gives
// 300 - 70.7, so 229. The height itself is not stored in the position.
void wwalker::place_height(float px, float py, float pz) {
    const float yy = float(to_int(py)) - float(to_int(pz)) / 1.414f;
    set_pos(to_int(px), to_int(yy));
}

// ---- spin and backward walk ---------------------------------------------------

// n equal steps over (dx, dy), an animation turn every period frames.
wwalker::spin_record wwalker::even_steps(float dx, float dy, int n, int period) {
    spin_record r;
    r.period = period;
    r.step_count = n;
    // The velocity is in whole pixels per step: 104 pixels over 10 steps give 10.
    r.vx = to_int(dx / float(n));
    r.vy = to_int(dy / float(n));
    return r;
}

void wwalker::start_spin(int freq, int end_x, int end_y, int speed) {
    end_path_walk_broken();
    straight_mark = height_mark = fall_mark = 0;
    const float dx = float(end_x) - float(x), dy = float(end_y) - float(y);
    // Without a speed (0 or below) the spin takes 10 steps, whatever the
    // distance.
    int n = speed > 0 ? to_int(std::sqrt(dx * dx + dy * dy) / float(speed)) : 0;
    if (n == 0) n = 10;
    spin = even_steps(dx, dy, n, freq);
    move_state = move_spin;
}

void wwalker::spin_step() {
    spin_record& s = spin;
    // Four direction changes, 0 to 3, make one full turn. Only the picture turns; facing keeps its
    // value, so the next replay_emote restores the direction from before the spin.
    if (s.frame_counter == s.period) {
        if (++s.turn_counter > 3) {
            s.turn_counter = 0;
            ++s.full_turns;
        }
        if (action) action->set_dir(s.turn_counter, true);
        s.frame_counter = 0;
    }
    ++s.frame_counter;
    if (s.step_count <= 0) return;
    if (++s.steps_done >= s.step_count) {
        end_move(1, -1);
        return;
    }
    // Added in 64 bits so that the sum cannot overflow before sat narrows it back.
    set_pos(sat((long long)(x) + s.vx), sat((long long)(y) + s.vy));
    if (is_hero()) figure_call(this, "on_player_move", x, y, facing);
}

void wwalker::start_backward(int to_x, int to_y, int speed, int freq) {
    end_path_walk_broken();
    straight_mark = height_mark = fall_mark = 0;
    const float dx = float(to_x) - float(x), dy = float(to_y) - float(y);
    // Without a positive speed the walk covers 2 pixels per step. A distance too short for one
    // whole step is spread over 10 steps.
    const float sp = speed > 0 ? float(speed) : 2.0f;
    int n = to_int(std::sqrt(dx * dx + dy * dy) / sp);
    if (n == 0) n = 10;
    set_action_ex("walk.zgp");
    pose = k_pose_walking;
    // The negated distance makes the figure look away from where it is going: walking to the
    // right, it faces left.
    heading = direction_sector(to_int(-dx), to_int(-dy));
    if (face_sector(heading)) {
        action->set_dir(facing, false);
        action->reverse = 1;
    }
    pending_action = "stand.zgp";
    backward = even_steps(dx, dy, n, freq);
    move_state = move_backward;
}

void wwalker::backward_step() {
    spin_record& s = backward;
    if (s.frame_counter == s.period) {
        // Without hold, the cycle jumps from the first frame to the last, so the legs keep moving
        // backwards for the whole walk.
        step_back(action.get(), false);
        s.frame_counter = 0;
    }
    ++s.frame_counter;
    if (s.step_count <= 0) return;
    if (++s.steps_done >= s.step_count) {
        // rest comes before end_move, so an action chosen by an on_end_walk handler is not
        // replaced by the standing one afterwards. The path walk keeps the same order.
        rest();
        if (action && action->main_shape()) action->reverse = 0;
        end_move(1, -1);
        return;
    }
    set_pos(sat((long long)(x) + s.vx), sat((long long)(y) + s.vy));
    if (is_hero()) figure_call(this, "on_player_move", x, y, facing);
}

// ---- straight runs, heights, falls, flights -------------------------------------

void wwalker::start_straight(float tx, float ty, float speed) {
    straight_record& r = straight;
    r = straight_record{};
    r.x = float(x);
    r.y = float(y);
    const float dx = tx - r.x, dy = ty - r.y;
    r.distance2 = dx * dx + dy * dy;
    // A speed of 0 or below would never arrive (or divide by zero): the run
    // then takes one step to the target.
    r.step_count = speed > 0 ? std::sqrt(r.distance2) / speed + 1.0f : 1.0f;
    // The negated test also catches NaN, which fails every comparison. With a count of at least 1,
    // the divisions below are well defined.
    if (!(r.step_count >= 1.0f) || !std::isfinite(r.step_count)) r.step_count = 1.0f;
    r.vx = dx / r.step_count;
    r.vy = dy / r.step_count;
    r.tx = tx;
    r.ty = ty;
    r.speed = speed;
    move_state = move_straight;
}

bool wwalker::straight_step() {
    straight_record& r = straight;
    r.x += r.vx;
    r.y += r.vy;
    set_pos(to_int(r.x), to_int(r.y));
    // The count is a fraction, so the last step goes past the target and is then put exactly on
    // it. For 100 pixels at speed 30 the count is 4.33 and a step is 23.1 pixels; four steps reach
    // 92.3, and the fifth ends at 100.
    if (float(++r.steps_done) >= r.step_count) {
        set_pos(to_int(r.tx), to_int(r.ty));
        return false;
    }
    return true;
}

// Follows the same step rule as start_straight, but height counts as part of the distance, so a
// steep run takes more steps than its path on the ground suggests.
void wwalker::start_height_run(float x0, float y0, float z0, float x1, float y1, float z1, float speed) {
    height_record& r = height_run;
    r = height_record{};
    r.x = x0, r.y = y0, r.z = z0;
    r.tx = x1, r.ty = y1, r.tz = z1;
    const float dx = x1 - x0, dy = y1 - y0, dz = z1 - z0;
    r.distance2 = dx * dx + dy * dy + dz * dz;
    r.step_count = speed > 0 ? std::sqrt(r.distance2) / speed + 1.0f : 1.0f;
    if (!(r.step_count >= 1.0f) || !std::isfinite(r.step_count)) r.step_count = 1.0f;
    r.vx = dx / r.step_count;
    r.vy = dy / r.step_count;
    r.vz = dz / r.step_count;
    move_state = move_height;
}

bool wwalker::height_step() {
    height_record& r = height_run;
    r.x += r.vx;
    r.y += r.vy;
    r.z += r.vz;
    place_height(r.x, r.y, r.z);
    if (float(++r.steps_done) >= r.step_count) {
        place_height(r.tx, r.ty, r.tz);
        return false;
    }
    return true;
}

// Sets up a fall that gains speed downwards while moving evenly across. The number of steps comes
// from the free-fall time, the square root of 2 * height / gravity: from height 200 to 0 with
// gravity 0.5 that is 28.3, so step 29 lands.
void wwalker::start_fall(float x0, float y0, float z0, float x1, float y1, float z1, float a) {
    fall_record& r = fall;
    r = fall_record{};
    r.x = x0, r.y = y0, r.z = z0;
    r.tx = x1, r.ty = y1, r.tz = z1;
    // Values above 10 are read as thousandths: 500 becomes 0.5, while 5 stays 5.
    r.gravity = a > 10 ? a / 1000.0f : a;
    // Without gravity, or with a target above the start, there is no fall
    // time: the figure lands on the target in one step.
    float n = 1.0f;
    if (r.gravity > 0 && z0 >= z1) n = std::sqrt((z0 - z1) * 2.0f / r.gravity);
    if (!(n >= 1.0f) || !std::isfinite(n)) n = 1.0f;
    r.step_count = n;
    r.vx = (x1 - x0) / n;
    r.vy = (y1 - y0) / n;
    r.vz = 0;
    move_state = move_fall;
}

bool wwalker::fall_step() {
    fall_record& r = fall;
    r.x += r.vx;
    r.y += r.vy;
    r.z += r.vz;
    // Gravity is applied after the move, so the first step does not change the height yet.
    r.vz -= r.gravity;
    place_height(r.x, r.y, r.z);
    if (float(++r.steps_done) >= r.step_count) {
        // Stepwise addition only comes near the computed fall, so the last step puts the figure on
        // the target itself.
        place_height(r.tx, r.ty, r.tz);
        return false;
    }
    return true;
}

void wwalker::start_flight(const argument& args) {
    const auto f = [&](const char* n) { return float(args.get(n).as_int()); };
    const float dx = f("dx"), dy = f("dy"), dz = f("dz");
    const float sx = f("sx"), sy = f("sy"), sz = f("sz");
    // topz is measured from the higher of the two ends, so a topz of 0 or more keeps the peak at
    // or above both.
    const float top = std::max(sz, dz) + f("topz");
    const float a = f("a");
    const int type = args.get("type").as_int();
    const auto land_now = [&] {
        place_height(dx, dy, dz);
        end_move(1, -1);
    };
    if (type == 1) {
        end_path_walk_broken();
        straight_mark = height_mark = fall_mark = 0;
        // No gravity gives no flight time; a top below an end point counts
        // as a top at that point.
        if (!(a > 0)) return land_now();
        // The rise to the top and the fall from it are timed apart, since the ends may differ in
        // height. With both ends at 0, a top of 100 and a of 2, each half takes 10 steps, and the
        // arc starts upwards at 2 * 10 = 20 per step.
        const float t1 = std::sqrt(std::max(top - sz, 0.0f) * 2.0f / a);
        const float t2 = std::sqrt(std::max(top - dz, 0.0f) * 2.0f / a);
        const float n = t1 + t2;
        if (!(n >= 1.0f) || !std::isfinite(n)) return land_now();
        arc_record& r = arc;
        r = arc_record{};
        r.x = sx, r.y = sy, r.z = sz;
        r.tx = dx, r.ty = dy, r.tz = dz;
        r.step_count = n;
        r.vx = (dx - sx) / n;
        r.vy = (dy - sy) / n;
        r.gravity = a;
        r.vz = a * t1;
        move_state = move_arc;
        return;
    }
    if (type == 2) {
        end_path_walk_broken();
        straight_mark = height_mark = fall_mark = 0;
        // Filled by position, so the order must match the fields of the record: the peak, the
        // start, the target, a rise speed of 20 per step, the gravity and phase 0.
        rise_drop = rise_drop_record{top, sx, sy, sz, dx, dy, dz, 20.0f, a, 0};
        move_state = move_rise_drop;
        return;
    }
    land_now();
}

void wwalker::arc_step() {
    arc_record& r = arc;
    r.x += r.vx;
    r.y += r.vy;
    r.z += r.vz;
    r.vz -= r.gravity;
    place_height(r.x, r.y, r.z);
    if (float(++r.steps_done) >= r.step_count) {
        place_height(r.tx, r.ty, r.tz);
        end_move(1, -1);
    }
}

// Runs once between the legs and does not move the figure itself. Phase 0 starts a run to the peak
// straight over the target, phase 1 a fall straight down from there, and the last call reports the
// end. The phase must advance before returning, because the mark brings control back here after
// each leg.
void wwalker::rise_drop_step() {
    rise_drop_record& r = rise_drop;
    switch (r.phase) {
        case 0:
            start_height_run(r.sx, r.sy, r.sz, r.tx, r.ty, r.top, r.rise_speed);
            height_mark = move_rise_drop;
            r.phase = 1;
            return;
        case 1:
            start_fall(r.tx, r.ty, r.top, r.tx, r.ty, r.tz, r.gravity);
            fall_mark = move_rise_drop;
            r.phase = 2;
            return;
        default: end_move(1, -1); return;
    }
}

void wwalker::start_dash(const argument& args) {
    end_path_walk_broken();
    straight_mark = height_mark = fall_mark = 0;
    // Shuffles by swaps alone, so the array stays a permutation of 0 to 3 however often it is
    // reused. Index 0 needs no turn of its own, as each later index may swap with it.
    for (int i = 1; i <= 3; ++i) std::swap(g_dash_order[i], g_dash_order[zek::rand15() % (i + 1)]);
    dash = dash_record{};
    dash.cx = float(args.get("x").as_int());
    dash.cy = float(args.get("y").as_int());
    dash.distance = float(args.get("dis").as_int());
    dash.speed = float(args.get("s").as_int());
    move_state = move_dash;
}

// Starts one leg per call as a straight run, and the mark leads back here when it arrives. After
// four legs the move ends.
void wwalker::dash_step() {
    dash_record& r = dash;
    if (r.leg > 3) {
        end_move(1, -1);
        return;
    }
    const int k = g_dash_order[r.leg];
    // The vertical distance is halved, which makes the ring of targets flat. With centre (500,
    // 400), distance 100 and both signs 1, the leg ends at (600, 450).
    start_straight(r.cx + float(r.sign_x[k]) * r.distance, r.cy + float(r.sign_y[k]) * r.distance * 0.5f, r.speed);
    straight_mark = move_dash;
    ++r.leg;
}

// ---- path walk ------------------------------------------------------------------

std::vector<point> wwalker::route_to(int tx, int ty) const {
    std::vector<point> out;
    game::map::gamemap* map = game::map::g_map;
    if (!map) return out;
    // The grid starts at 0: pixels left of or above the map belong to its
    // border, not to the cell remainders of negative numbers.
    const game::map::path_cell* p =
        map->get_path(std::max(x, 0), std::max(y, 0), std::max(tx, 0), std::max(ty, 0));
    if (!p) return out;
    const game::map::path_finding& grid = map->obstacles();
    // A path cannot need more cells than the grid has, so this limit stops the loop even if the
    // closing (0, 0) cell never comes.
    const long long bound = (long long)(grid.width()) * grid.height() + 1;
    const game::map::path_cell first = *p;
    if (first.column == 0 && first.row == 0) return out;
    ++p;
    // Waypoints are counted from the walker's own pixel and not from cell corners, so its place
    // within the cell is kept: at (105, 48), one cell to the right is (125, 48). The starting cell
    // is left out.
    for (long long n = 0; (p->column != 0 || p->row != 0) && n < bound; ++p, ++n)
        out.push_back(point{x + k_cell * (p->column - first.column), y + k_cell * (p->row - first.row)});
    return out;
}

int wwalker::plan_steps(float dx, float dy) const {
    const float q = (dx * dx + dy * dy * 25.0f * 0.0625f) / float(walk.speed) + 1.0f;
    const float r = std::sqrt(q);
    const float s = r / get_fps_scale();
    return std::max(1, to_int(s));
}

// Decides whether a walk is needed at all, finds the route and fills the walk record; the moving
// itself is left to walk_step. The early exits for a walker already there, out of sight or without
// a route still report on_end_walk, so the script gets an answer to its walk_index.
void wwalker::walk_path(const argument& args) {
    const auto arg = [&](const char* n) { return args.get(n).as_int(); };
    ++emote_count;
    end_path_walk_broken();
    straight_mark = height_mark = fall_mark = 0;
    move_state = move_path;
    int sx = arg("start_x"), sy = arg("start_y");
    // A start of -1 stands for the walker's own coordinate, separately for x and y.
    if (sx == -1) sx = x;
    if (sy == -1) sy = y;
    const int ex = arg("end_x"), ey = arg("end_y");
    const int walk_index = arg("walk_index");
    const int run = arg("run");
    int speed = arg("speed");
    // Both points lie in the same 20-pixel cell, such as (45, 30) and (59, 39), so the walk counts
    // as arrived and the figure does not move.
    if (sx / k_cell == ex / k_cell && sy / k_cell == ey / k_cell) {
        rest();
        end_move(1, walk_index);
        return;
    }
    repeat_count = -1;
    if (sx != 0 || sy != 0) {
        // The script's start may differ from where the figure is drawn. More than 400 pixels apart
        // it jumps there; below that it walks from its own place, faster if it lags behind.
        if (manhattan(x, y, sx, sy) > 400) {
            set_pos(sx, sy);
            std::printf("%d dis > 400 直接跳过去\n", _id);
        } else {
            const long long a = manhattan(x, y, ex, ey), b = manhattan(sx, sy, ex, ey);
            // A lag of more than 64 pixels is made up with speed, by half as much again at most.
            // With 400 left instead of 300, the factor is 1.25 and speed 8 becomes 10. The test
            // also ensures that a is not 0.
            if (a > b + 64) {
                const float f = 1.0f + std::min(float(a - b) / float(a), 0.5f);
                speed = to_int(float(speed) * f);
            }
        }
    }
    // The speed divides the squared step length: 0 or below walks at the
    // slowest pace instead of dividing by zero.
    if (speed < 1) speed = 1;

    game::map::gamemap* map = game::map::g_map;
    const point o = get_view_origin();
    const int sw = map ? map->screen_width() : 1024, sh = map ? map->screen_height() : 768;
    const auto on_screen = [&](long long px, long long py) {
        return px >= o.x && py >= o.y && px < (long long)(o.x) + sw && py < (long long)(o.y) + sh;
    };
    // With both ends out of view nobody sees the walk, so the figure is put at its goal without a
    // path search.
    if (!on_screen(x, y) && !on_screen(ex, ey)) {
        set_pos(ex, ey);
        rest();
        end_move(1, walk_index);
        return;
    }

    int error = 0;
    std::vector<point> points;
    int entries = 0;
    if (map) {
        points = route_to(ex, ey);
        entries = int(points.size()) + 1;
        if (points.empty()) {
            // The error is -1 for no route, 1 for a route ending far from a blocked target cell,
            // and 2 for any other route that ends more than 300 pixels off. Nearer ends are
            // accepted. Without a map it stays 0 and the hero gets no error call.
            error = -1;
        } else if (std::llabs((long long)(points.back().x) - ex) > 300 ||
                   std::llabs((long long)(points.back().y) - ey) > 300) {
            const bool blocked = ex >= 0 && ey >= 0 &&
                                 map->obstacles().cell(ex / k_cell + game::map::kBorder,
                                                       ey / k_cell + game::map::kBorder) == game::map::kCellBlocked &&
                                 map->obstacles().grid_set();
            error = blocked ? 1 : 2;
            points.clear();
        }
    }
    if (!map || points.empty()) {
        rest();
        end_move(0, walk_index);
        if (error != 0 && is_hero()) figure_call(this, "on_hero_walk_error", error, ex, ey);
        return;
    }

    if (arg("getpath") != 0) {
        // Thins the route into points about path_dis apart for figure_trace_path; the walk itself
        // still uses all waypoints.
        int p = arg("path_dis");
        if (p == 0) p = 100;
        const double p2 = double(p) * double(p);
        std::vector<point> trace;
        point last{x, y};
        for (const point& w : points) {
            const long long dx = (long long)(w.x) - last.x, dy = (long long)(w.y) - last.y;
            const long long q = dx * dx + (dy * dy * 25) / 16;
            const double r = std::sqrt(double(q) / p2 + 1.0);
            // The added 1 makes r a soft measure of distance: with path_dis 100, waypoints closer
            // than about 20 pixels are skipped, and those up to about 150 are taken as they are.
            if (r < 1.02) continue;
            if (r < 1.8) {
                trace.push_back(w);
                last = w;
                continue;
            }
            // Longer gaps are divided. For 300 pixels r is 3.16 and k is 3, giving points at 0,
            // 100 and 200; last stays at 200, so the remainder counts towards the next waypoint.
            const long long k = (long long)(r);
            for (long long m = k; m >= 1; --m)
                trace.push_back(point{int(w.x - dx * m / k), int(w.y - dy * m / k)});
            last = point{int(w.x - dx / k), int(w.y - dy / k)};
        }
        if (!trace.empty() && !(trace.back().x == points.back().x && trace.back().y == points.back().y))
            trace.push_back(points.back());
        figure_trace_path(trace);
    }
    if (run == 1) {
        // The action is loaded only when the pose changes, so a new walk command during a walk
        // does not restart the leg animation. A run value other than 0 or 1 leaves the pose alone,
        // and walk_step then breaks off unless the figure was already walking or running.
        if (pose != k_pose_running) {
            set_action_ex("walk.zgp");
            pose = k_pose_running;
            changed = true;
        }
    } else if (run == 0) {
        if (pose != k_pose_walking) {
            set_action_ex("walk.zgp");
            pose = k_pose_walking;
            changed = true;
        }
    }
    pending_action = "stand.zgp";
    // Walking advances the frames itself, so the emote must not advance them as well.
    emote_mode = 0;
    walk = path_walk_record{};
    walk.dist = arg("dist");
    walk.end_x = ex;
    walk.end_y = ey;
    walk.frame_rate = real_frame_rate();
    // The count includes the starting cell, which is not stored. With 3 waypoints it is 4:
    // next_point 1 to 3 read indexes 0 to 2, and 4 means arrived.
    walk.point_count = entries;
    walk.next_point = 1;
    walk.waypoints = std::move(points);
    walk.speed = speed;
    walk.check_id = arg("check");
    walk.walk_index = walk_index;
    // Zero steps left makes the first walk_step fetch the first waypoint.
    walk.steps_left = 0;
}

// Moves the walker one frame along its route. It first checks the reasons to stop, then plans a
// leg if none is running, and last places the figure and advances its picture. True means that the
// walk goes on.
bool wwalker::walk_step() {
    path_walk_record& w = walk;
    // An emote started during the walk changes the pose, and this is where the walk notices and
    // reports itself as broken.
    if (pose != k_pose_walking && pose != k_pose_running) {
        end_move(0, w.walk_index);
        return false;
    }
    // A dist other than 0 lets the walk end early, as arrived, once the goal is nearer than that.
    if (w.dist != 0 && manhattan(x, y, w.end_x, w.end_y) < w.dist) {
        rest();
        w.steps_left = 0;
        end_move(1, w.walk_index);
        return false;
    }
    const int d = real_frame_rate();
    if (w.steps_left == 0) {
        w.frame_rate = d;
        if (w.next_point >= w.point_count || size_t(w.next_point - 1) >= w.waypoints.size()) {
            rest();
            end_move(1, w.walk_index);
            return false;
        }
        const point t = w.waypoints[size_t(w.next_point - 1)];
        w.target_x = t.x;
        w.target_y = t.y;
        w.delta_x = float(t.x) - float(x);
        w.delta_y = float(t.y) - float(y);
        w.segment_steps = w.steps_left = plan_steps(w.delta_x, w.delta_y);
        ++w.next_point;
        heading = direction_sector(to_int(w.delta_x), to_int(w.delta_y));
        if (face_sector(heading)) action->set_dir(facing, false);
    } else if (std::abs(w.frame_rate - d) > 1) {
        w.frame_rate = d;
        w.delta_x = float(w.target_x) - float(x);
        w.delta_y = float(w.target_y) - float(y);
        w.segment_steps = w.steps_left = plan_steps(w.delta_x, w.delta_y);
    }
    w.prev_x = x;
    w.prev_y = y;
    int advance = 1;
    if (w.check_id != 0 && g_Group) {
        auto* other = dynamic_cast<stuffobject*>(g_Group->find_live(w.check_id));
        // The watched object is in the same cell or one sharing a side. The walker then marks
        // time, with its legs still moving but no step used up; if the other is a figure in an
        // emote pose, the walk ends as arrived.
        if (other && std::llabs((long long)(x / k_cell) - other->x / k_cell) +
                             std::llabs((long long)(y / k_cell) - other->y / k_cell) <
                         2) {
            advance = 0;
            const auto* figure = dynamic_cast<wcreature*>(other);
            if (figure && figure->pose == k_pose_emote) {
                rest();
                w.steps_left = 0;
                end_move(1, w.walk_index);
                return false;
            }
        }
    }
    if (w.steps_left != 0) w.steps_left -= advance;
    // The position is measured back from the waypoint, so rounding does not add up. With target
    // 125, distance 20 and 4 steps, 3 left give 125 - 15 = 110, and 0 left give exactly 125.
    const float k = float(w.steps_left) / float(w.segment_steps);
    const int nx = to_int(float(w.target_x) - w.delta_x * k);
    const int ny = to_int(float(w.target_y) - w.delta_y * k);
    if (nx != x || ny != y) changed = true;
    set_pos(nx, ny);
    if (action) action->advance(false);
    // The hero's position is reported each frame in game state 3 or at 30 frames a second, and
    // otherwise only on odd frames.
    if (is_hero() && ((world_view().game_state && world_view().game_state() == 3) || cur_fps == 30 ||
                      (figure_frame_number() & 1) != 0))
        figure_call(this, "on_player_move", x, y, facing);
    return true;
}

// ---- follow -------------------------------------------------------------------------

void wwalker::follow(const argument& args) {
    wwalker* leader = live_walker(args.get("leader").as_int());
    // An unknown leader leaves the present move untouched, because nothing has been changed up to
    // here.
    if (!leader) return;
    const int dx = leader->x - x, dy = leader->y - y;
    const float scale = get_fps_scale();
    const int len = to_int(std::sqrt(double(dx) * dx + double(dy) * dy));
    // The first leg goes straight to the leader without a path search, planned at 2 pixels per
    // step at scale 1 but with at least 50 steps.
    const int steps = std::max(50, to_int(float(len) / (2.0f * scale)));
    end_path_walk_broken();
    straight_mark = height_mark = fall_mark = 0;
    follow_record& f = follow_rec;
    f = follow_record{};
    f.leader_id = leader->id();
    f.dist = args.get("dist").as_int();
    f.speed = args.get("speed").as_int();
    f.side = args.get("side").as_int();
    move_state = move_follow;
    emote_mode = 0;
    f.start_x = x, f.start_y = y;
    f.end_x = leader->x, f.end_y = leader->y;
    f.delta_x = dx, f.delta_y = dy;
    f.trail_target_x = leader->x, f.trail_target_y = leader->y;
    f.step = 0;
    f.segment_steps = steps;
    f.leader_still = f.planned_still = 1;
}

// Walks one frame of the present leg or picks the next one, then records where the leader is. Legs
// lead to the old end of the leader's trail, so the follower retraces its way at a distance.
void wwalker::follow_step() {
    follow_record& f = follow_rec;
    wwalker* leader = live_walker(f.leader_id);
    if (!leader) {
        std::printf("follow not find leader_id \n");
        // move_state is left as it is, so following resumes if the leader's id is found again.
        return;
    }
    // A leg is given up early when the leader has started or stopped since the route was planned.
    if (f.step < f.segment_steps && f.leader_still == f.planned_still) {
        if (pose != k_pose_walking) {
            set_action_ex("walk.zgp");
            pose = k_pose_walking;
        }
        const long long c = manhattan(x, y, f.trail_target_x, f.trail_target_y);
        // The farther the trail target, the bigger the stride: at 200 pixels step grows by 2 +
        // 3.15, so from 0 to 5. It is capped at segment_steps, so the leg ends on its goal.
        f.step = to_int(std::min(double(f.segment_steps), double(c) / 100.0 - 0.35 + 3.5 + f.step));
        const long long seg = f.segment_steps;
        set_pos(int((long long)(f.delta_x) * f.step / seg + f.start_x),
                int((long long)(f.delta_y) * f.step / seg + f.start_y));
        if (action) action->set_dir(facing, false);
        if (is_hero()) figure_call(this, "on_player_move", x, y, facing);
    } else {
        // A new route is needed only when the old one is used up, and not while the leader still
        // stands as planned.
        if (f.route.empty() && !(f.planned_still == f.leader_still && f.leader_still)) {
            f.planned_still = f.leader_still;
            if (!f.leader_trail.empty()) {
                auto it = f.leader_trail.rbegin();  // the oldest
                // For a moving leader the oldest spot is the one kept beyond dist, so the next
                // newer one, within dist, is the better goal.
                if (!f.leader_still && f.leader_trail.size() >= 2) ++it;
                f.trail_target_x = it->x;
                f.trail_target_y = it->y;
            }
            const std::vector<point> r = route_to(f.trail_target_x, f.trail_target_y);
            f.route.assign(r.begin(), r.end());
        }
        if (f.route.empty()) {
            // Out of waypoints, the figure stands. An emote being played is left alone.
            if (pose != k_pose_standing && pose != k_pose_emote) {
                set_action_ex("stand.zgp");
                pose = k_pose_standing;
            }
        } else {
            // Waypoints keep the walker's own place within the cell, so the last one is replaced
            // by the exact target when both share a cell.
            point& last = f.route.back();
            if (last.x / k_cell == f.trail_target_x / k_cell && last.y / k_cell == f.trail_target_y / k_cell)
                last = point{f.trail_target_x, f.trail_target_y};
            const point next = f.route.front();
            f.route.pop_front();
            f.start_x = x, f.start_y = y;
            f.end_x = next.x, f.end_y = next.y;
            f.delta_x = next.x - x, f.delta_y = next.y - y;
            f.step = 0;
            const int len = to_int(std::sqrt(double(f.delta_x) * f.delta_x + double(f.delta_y) * f.delta_y));
            f.segment_steps = std::max(1, to_int(float(len) / (2.0f * get_fps_scale())));
            heading = direction_sector(f.delta_x, f.delta_y);
            face_sector(heading);
        }
    }
    if (action) action->advance(false);

    // The double remainder brings negative directions into 0 to 7 as well. With the leader at
    // (400, 300), direction 5 and side 30, the recorded spot is (400, 270).
    const int ld = leader->action ? ((leader->action->direction % 8) + 8) % 8 : 0;
    const point p{int((long long)(leader->x) - (long long)(k_behind[ld].x) * f.side),
                  int((long long)(leader->y) - (long long)(k_behind[ld].y) * f.side)};
    if (!f.leader_trail.empty() && f.leader_trail.front().x == p.x && f.leader_trail.front().y == p.y) {
        f.leader_still = 1;
        return;
    }
    f.leader_still = 0;
    f.leader_trail.push_front(p);
    for (auto it = f.leader_trail.begin(); it != f.leader_trail.end(); ++it) {
        // Entries run from newest to oldest. The first one beyond dist is kept and the older ones
        // are dropped: with spots 20 apart and dist 60, the one at 80 becomes the trail's end.
        if (manhattan(it->x, it->y, p.x, p.y) > f.dist) {
            f.leader_trail.erase(std::next(it), f.leader_trail.end());
            break;
        }
    }
}

// ---- the hero -----------------------------------------------------------------------

whwalker::~whwalker() = default;

int whwalker::init(const argument& args) {
    const int previous = hero_id();
    const int id = args.get("ID").as_int();
    // An automatic id (no "ID" given) is the hero's id too.
    set_hero_id(id > 0 ? id : _id);
    // The hero id is set before the base init, so is_hero already holds for what runs inside it; a
    // failed init gives the id back to the previous hero.
    const int r = wwalker::init(args);
    if (r != 0) set_hero_id(previous);
    return r;
}

void whwalker::release() {
    if (released()) return;
    // Runs while the hero id is still set, so the end-of-walk and release calls happen before the
    // id is cleared.
    wwalker::release();
    // Only while the hero id still names this object: a hero that replaced
    // this one under the same id keeps it.
    if (hero_id() == _id && (!_group || _group->find(_id) == this)) set_hero_id(0);
}

}  // namespace game::world
