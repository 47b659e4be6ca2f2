/*
 * Turns commands into battle actions that play out over many updates. on_command writes the record
 * of the wanted action and sets state last; update passes a running state to step, which moves the
 * figure, calls the script at key frames and decides when the action is over. Two shared fields
 * steer this: state picks the branch in step, while kind names the current action and drops to 0
 * when one ends by itself. end_state turns kind into the 1 or 0 the script receives, so kind must
 * hold its new value before end_state runs. It also still reads the old record, so new records are
 * stored only afterwards.
 */
#include "game/world/wwarrior.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "engine/zek/rand15.h"
#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/misc/resource_info.h"
#include "game/misc/trace_time.h"
#include "game/world/figure_calls.h"
#include "game/world/script_numbers.h"
#include "game/world/world_view.h"

namespace game::world {

namespace {

// Shared by all warriors. With both flags set, guard and miss use the standing pictures and rush
// the walking ones; guard_end looks at the first flag alone.
bool g_micro = false, g_micro_second = false;

// Largest step table of a hit: every entry is one frame out and back.
constexpr int k_max_hit_steps = 256;

// A frame count from a speed given in logic frames.
int scaled_frames(int speed, bool by_13) {
    float f = float(speed) / get_fps_scale();
    if (by_13) f /= 1.3f;
    const int n = to_int(f);
    // A result of 0 becomes 1, so the move still has a frame to land in. Negative results pass
    // through, and walk and rush then jump to their end point on the first update.
    return n == 0 ? 1 : n;
}

// The per-frame step of a move over n frames, truncating.
int step_of(int delta, int n) { return n == 0 ? 0 : int((long long)(delta) / n); }

}  // namespace

void set_warrior_micro_client(bool micro, bool second) {
    g_micro = micro;
    g_micro_second = second;
}

wwarrior::wwarrior() {
    ++warrior_counts().live;
    ++warrior_counts().created;
}

wwarrior::~wwarrior() {
    action.reset();
    --warrior_counts().live;
}

int wwarrior::init(const argument& args) {
    // The action set must exist before set_shape below, because set_action does nothing without
    // one. A second init keeps the set it already has.
    if (!action) {
        auto set = std::make_unique<wplayer_action>();
        set->shadow_flag = 1;
        action = std::move(set);
    }
    // Only kind is set here, not state, so update plays nothing on a fresh figure until a command
    // arrives.
    kind = kind_stand;
    // Read ahead of set_shape, which loads the standing pictures through set_action and passes
    // this weapon along.
    weapon = args.get("weapon").as_int();
    set_shape(args);
    set_weapon(args);
    action->set_dir(args.get("direction").as_int(), true);
    return wcreature::init(args);
}

int wwarrior::set_action(const char* name) {
    if (action) action->set_action(name, shape_path.c_str(), weapon);
    return 0;
}

// Shape numbers are padded to four digits, so 7 gives "shape/char/0007". The standing pictures are
// loaded at once, but kind and state are left alone, so a running state carries on.
int wwarrior::set_shape(const argument& args) {
    const int id = substitute_shape_id(args.get("shape").as_int());
    warrior_shape = id;
    shape_id = id;
    char path[64];
    std::snprintf(path, sizeof path, "shape/char/%04d", id);
    shape_path = path;
    return set_action("stand.zgp");
}

// The number is stored even when the action is not a wplayer_action, because the next set_action
// hands it on.
void wwarrior::set_weapon(const argument& args) {
    weapon = args.get("weapon").as_int();
    if (auto* pa = dynamic_cast<wplayer_action*>(action.get())) pa->set_weapon(weapon);
}

// A second call returns early, so the callbacks below are not repeated. kind is left as it is,
// which normally makes end_state report 0 for an action still under way.
void wwarrior::release() {
    if (released()) return;
    wcreature::release();
    end_state();
    figure_call(this, "release_addon");
}

void wwarrior::end_state() {
    const int old = state;
    // Cleared before the callbacks, so that a callback leading back into end_state finds nothing
    // to end and the same action is not closed twice.
    state = state_none;
    const int r = kind == 0 ? 1 : 0;
    switch (old) {
        case state_attack:
            // Key points the action has not reached are made up for here, raise before attack, so
            // the script gets both exactly once even if the attack is cut off on its first frame.
            // Hit and magic do the same with their single point.
            if (!attack.raise_done) {
                attack.raise_done = 1;
                figure_call(this, "on_raise_point");
            }
            if (!attack.attack_done) {
                attack.attack_done = 1;
                figure_call(this, "on_attack_point");
            }
            figure_call(this, "on_end_attack", r);
            return;
        case state_defend: figure_call(this, "on_end_defend", r); return;
        case state_die: figure_call(this, "on_end_die", r); return;
        case state_relife:
            // Coming back to life plays the pictures backwards; left set, the flag would carry
            // over into the next action.
            if (action && action->is_loaded()) action->reverse = 0;
            figure_call(this, "on_end_relife", r);
            return;
        case state_hit:
            if (!hit.hit_done) {
                hit.hit_done = 1;
                figure_call(this, "on_hit_point");
            }
            // Gives the step table's memory back. Because of this, start_hit builds its new table
            // in a local and stores it only after end_state has run.
            hit.steps.clear();
            hit.steps.shrink_to_fit();
            figure_call(this, "on_end_hit", r);
            return;
        case state_magic:
            if (!magic.magic_done) {
                magic.magic_done = 1;
                figure_call(this, "on_magic_point");
            }
            figure_call(this, "on_end_magic", r);
            return;
        case state_rush: figure_call(this, "on_end_rush", r); return;
        case state_turnback: figure_call(this, "on_end_turnback", r); return;
        case state_miss: figure_call(this, "on_end_miss", r); return;
        case state_shake:
            // Only a shake that ran its full time is put back here. When a hit cuts one off,
            // start_hit restores the position itself.
            if (kind == 0) set_pos(shake.origin_x, shake.origin_y);
            figure_call(this, "on_end_shake", r);
            return;
        case state_rotate: figure_call(this, "on_end_rotate", r); return;
        case state_flash:
            // However the blinking ends, the figure is left visible.
            if (action) action->hidden = 0;
            figure_call(this, "on_end_flash", r);
            return;
        case state_walk: figure_call(this, "on_end_walk", r); return;
        case state_set_action: figure_call(this, "on_end_action", r); return;
        // Guard, guard end, stand and set_frame have no end callback.
        default: return;
    }
}

// The new pictures and direction are in place before end_state runs, so the old action's callbacks
// already meet the new kind. Callers must set state only after this returns, or end_state would
// close the new action instead of the old one.
void wwarrior::begin(int new_kind, const char* action_name, const argument& args, bool turn) {
    kind = new_kind;
    if (action_name) set_action(action_name);
    if (turn && action) action->set_dir(args.get("direction").as_int(), true);
    end_state();
}

void wwarrior::on_command(int hash, const argument& args) {
    namespace c = warrior_cmd;
    const auto arg = [&](const char* n) { return args.get(n).as_int(); };
    // Compared as unsigned because many ids lie above 0x7FFFFFFF and arrive as negative ints.
    switch (std::uint32_t(hash)) {
        case c::attack:
        case c::attack_2:
            begin(kind_attack, "attack.zgp", args, true);
            attack = attack_record{arg("raiseframe"), arg("keyframe"), 0, 0};
            state = state_attack;
            return;
        case c::defend:
        case c::defend_2:
            begin(kind_defend, "defend.zgp", args, true);
            defend = defend_record{};
            defend.move_x = arg("offsetx");
            defend.move_y = arg("offsety");
            defend.origin_x = x;
            defend.origin_y = y;
            // The first step out is taken at once. The origin is saved before it, since step ends
            // the action by coming back to that point. The sum is made in 64 bits so it cannot
            // overflow before sat narrows it.
            set_pos(sat((long long)(x) + defend.move_x), sat((long long)(y) + defend.move_y));
            state = state_defend;
            return;
        case c::die:
        case c::die_2:
            begin(kind_die, "die.zgp", args, true);
            state = state_die;
            return;
        case c::relife:
        case c::relife_2:
            // Plays the dying pictures from the last frame backwards. begin has to come first: if
            // an earlier relife is still running, its end_state sets reverse to 0, which would
            // undo the value set below.
            begin(kind_relife, "die.zgp", args, true);
            if (action) {
                if (const set_geometry s = action->main_shape()) {
                    action->set_frame(s.frames - 1);
                    action->reverse = 1;
                }
            }
            state = state_relife;
            return;
        case c::guard:
        case c::guard_2:
            begin(kind_guard, g_micro && g_micro_second ? "stand.zgp" : "guard.zgp", args, true);
            state = state_guard;
            return;
        case c::guard_end:
        case c::guard_end_2:
            // The pictures change in any case, but the state is taken only when kind is 0, that
            // is, after an action that ended by itself. While another action holds the figure, its
            // kind and state stay.
            set_action(g_micro ? "stand.zgp" : "guard.zgp");
            if (kind == 0) {
                kind = kind_guard;
                end_state();
                state = state_guard_end;
            }
            return;
        case c::hit:
        case c::hit_2: start_hit(args); return;
        case c::magic:
        case c::magic_2:
            begin(kind_magic, "magic.zgp", args, true);
            magic = magic_record{arg("keyframe"), 0, 0};
            state = state_magic;
            return;
        case c::rush:
        case c::rush_2:
            begin(kind_rush, g_micro && g_micro_second ? "walk.zgp" : "rush.zgp", args, true);
            rush = rush_record{arg("endx"), arg("endy"), scaled_frames(arg("speed"), true), 0};
            state = state_rush;
            return;
        case c::turnback:
        case c::turnback_2:
            begin(kind_turnback, "back.zgp", args, true);
            state = state_turnback;
            return;
        case c::miss:
        case c::miss_2:
            begin(kind_miss, g_micro && g_micro_second ? "stand.zgp" : "guard.zgp", args, true);
            miss = miss_record{};
            miss.origin_x = x;
            miss.origin_y = y;
            // first_x and first_y keep the offset, because step zeroes move_x and move_y during
            // the stay and needs the original again for the way back.
            miss.move_x = miss.first_x = arg("offsetx");
            miss.move_y = miss.first_y = arg("offsety");
            // Negative counts would end at once; they count as none.
            miss.out_frames = std::max(arg("max_cnt"), 0);
            miss.stay_frames = std::max(arg("stay_cnt"), 0);
            state = state_miss;
            return;
        case c::shake:
        case c::shake_2: start_shake(args); return;
        case c::rotate:
        case c::rotate_2: {
            // No action name and no turn: the figure keeps the pictures it has, and step sets the
            // directions. Flash starts the same way.
            begin(kind_rotate, nullptr, args, false);
            rotate = rotate_record{};
            rotate.period = arg("freq");
            rotate.turns = arg("number");
            rotate.end_x = arg("endx");
            rotate.end_y = arg("endy");
            rotate.frames = scaled_frames(arg("speed"), true);
            rotate.delta_x = to_int(double(rotate.end_x) - x);
            rotate.delta_y = to_int(double(rotate.end_y) - y);
            rotate.step_x = step_of(rotate.delta_x, rotate.frames);
            rotate.step_y = step_of(rotate.delta_y, rotate.frames);
            state = state_rotate;
            return;
        }
        case c::flash:
        case c::flash_2:
            begin(kind_flash, nullptr, args, false);
            flash = flash_record{arg("number"), 0};
            state = state_flash;
            return;
        case c::stand:
        case c::stand_2:
            begin(kind_stand, "stand.zgp", args, true);
            state = state_stand;
            return;
        case c::walk:
        case c::walk_2: {
            begin(kind_walk, "walk.zgp", args, true);
            walk = walk_record{};
            walk.end_x = arg("endx");
            walk.end_y = arg("endy");
            walk.frames = scaled_frames(arg("speed"), false);
            walk.delta_x = to_int(double(walk.end_x) - x);
            walk.delta_y = to_int(double(walk.end_y) - y);
            walk.step_x = step_of(walk.delta_x, walk.frames);
            walk.step_y = step_of(walk.delta_y, walk.frames);
            state = state_walk;
            return;
        }
        case c::set_frame:
        case c::set_frame_2: {
            begin(kind_set_frame, args.get("action").as_string(), args, true);
            int f = arg("frame");
            if (action) {
                if (const set_geometry s = action->main_shape())
                    if (f >= s.frames) f = s.frames - 1;
                // Checked after the upper limit, since a shape with 0 frames would have made f -1
                // there. Without a loaded shape this is the only limit.
                if (f < 0) f = 0;
                action->set_frame(f);
            }
            state = state_set_frame;
            return;
        }
        case c::set_action:
        case c::set_action_2:
            begin(kind_set_action, args.get("action").as_string(), args, true);
            act = action_record{arg("loop_num"), 0};
            state = state_set_action;
            return;
        case c::create_emote:
        case c::create_emote_2: create_emote(args); return;
        case c::set_speed:
        case c::set_speed_2:
            if (action) action->speed = arg("speed") > 0 ? arg("speed") : 1;
            return;
        case c::direction:
        case c::direction_2:
        case c::set_direction_cmd:
        case c::set_direction_cmd_2:
            if (action) action->set_dir(arg("direction"), true);
            return;
        case c::weapon:
        case c::weapon_2: set_weapon(args); return;
        case c::shape:
        case c::shape_2: set_shape(args); return;
        case c::fabao:
            if (action) action->set_fabao(arg("fabao"));
            return;
        default: wcreature::on_command(hash, args);
    }
}

void wwarrior::start_hit(const argument& args) {
    const auto arg = [&](const char* n) { return args.get(n).as_int(); };
    // A shake leaves the figure off its place, so it is put back before x and y are taken as the
    // origin of the hit. kind still tells of the shake here, hence the test before it is
    // overwritten.
    if (kind == kind_shake) set_pos(shake_origin_x, shake_origin_y);
    kind = kind_hit;
    set_action("hit.zgp");
    if (action) {
        action->set_dir(arg("direction"), true);
        action->set_frame(1);
    }
    hit_record h;
    h.key_frame = arg("keyframe");
    int n = arg("max_cnt");
    // No (or a negative) count takes the three default steps; a count past
    // the table's limit is cut to it.
    if (n <= 0) n = 3;
    n = std::min(n, k_max_hit_steps);
    h.step_count = n;
    h.steps.resize(size_t(n));
    char name[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "step%d_x", i);
        h.steps[size_t(i)].x = arg(name);
        std::snprintf(name, sizeof name, "step%d_y", i);
        h.steps[size_t(i)].y = arg(name);
    }
    h.first_x = h.steps[0].x;
    h.first_y = h.steps[0].y;
    h.no_return = arg("no_return");
    h.origin_x = x;
    h.origin_y = y;
    // Step 0 is taken here and once more at counter 0 in step, so the way out contains it twice.
    set_pos(sat((long long)(x) + h.first_x), sat((long long)(y) + h.first_y));
    // Must run before hit is replaced: if a hit was running, its missing on_hit_point is sent and
    // its table is cleared.
    end_state();
    h.counter = 0;
    h.heading = 1;
    h.index = 0;
    h.hit_done = 0;
    hit = std::move(h);
    state = state_hit;
}

void wwarrior::start_shake(const argument& args) {
    const auto arg = [&](const char* n) { return args.get(n).as_int(); };
    kind = kind_shake;
    const int dir = arg("direction");
    if (action) action->set_dir(dir, true);
    end_state();
    shake_record s;
    s.direction = dir;
    s.frames = to_int(float(arg("last")) / get_fps_scale() / 1.3f);
    if (s.frames == 0) s.frames = 2;
    s.range = arg("range");
    // A range of 0 still needs a nonzero offset, because step tells its two positions apart by the
    // sign. step negates before it moves, so direction 1 with range 5 stores (-5, 5) and first
    // shifts the figure by (5, -5).
    const int r = s.range == 0 ? 1 : s.range;
    if (dir == 1 || dir == 3) {
        s.offset_x = sat(-(long long)(r)), s.offset_y = r;
    } else {
        s.offset_x = r, s.offset_y = sat(-(long long)(r));
    }
    // The counter is taken modulo the speed: 0 or below counts as 1.
    s.speed = arg("speed") > 0 ? arg("speed") : 1;
    s.random = arg("random");
    // Kept twice: the record serves step and end_state, and the separate pair serves start_hit.
    s.origin_x = shake_origin_x = x;
    s.origin_y = shake_origin_y = y;
    s.counter = 0;
    shake = s;
    state = state_shake;
}

// Plays die, stand or guard by sending the matching command back through on_command, with only the
// direction filled in. It is ignored unless the figure is idle, guarding or standing, so an emote
// cannot cut off a fight action, and a pose already held is not restarted.
void wwarrior::create_emote(const argument& args) {
    const std::string emote = args.get("emote").as_string();
    std::printf("create_emote %s %d\n", emote.c_str(), kind);
    argument table;
    table.set("direction", var::from_int(args.get("dir").as_int()));
    if (kind != 0 && kind != kind_guard && kind != kind_stand) return;
    if (emote == "die.zgp") {
        on_command(int(warrior_cmd::die), table);
    } else if (emote == "stand.zgp") {
        if (kind != kind_stand) on_command(int(warrior_cmd::stand), table);
    } else if (emote == "guard.zgp") {
        if (kind != kind_guard) on_command(int(warrior_cmd::guard), table);
    }
}

void wwarrior::update() {
    if (state != state_none) step();
}

void wwarrior::step() {
    waction* a = action.get();
    // finish leaves kind set, so the end callback gets 0 and a later guard_end does not take the
    // state. natural zeroes kind first, so the callback gets 1.
    const auto finish = [this] { end_state(); };
    const auto natural = [this] {
        kind = 0;
        end_state();
    };
    switch (state) {
        case state_attack: {
            // When the pictures run out first, end_state sends whichever key points are still
            // open.
            if (a && a->advance(true)) return natural();
            const int p = a ? a->position() : 0;
            if (p >= attack.raise_frame && !attack.raise_done) {
                attack.raise_done = 1;
                figure_call(this, "on_raise_point");
            }
            if (p >= attack.key_frame && !attack.attack_done) {
                attack.attack_done = 1;
                figure_call(this, "on_attack_point");
            }
            return;
        }
        case state_defend: {
            // Steps are taken on even counters and reverse at half. With an offset of 5 the figure
            // starts at 5, reaches 25 over counters 0 to 6, is back at 5 after counter 14 and at 0
            // on counter 16, the 17th update. An offset of 0 is at its origin already and ends on
            // the first update.
            defend_record& d = defend;
            if (a) a->advance(false);
            if (d.counter >= d.half && !d.turned) {
                d.turned = 1;
                d.move_x = sat(-(long long)(d.move_x));
                d.move_y = sat(-(long long)(d.move_y));
            }
            if (d.counter % 2 == 0 && !at(d.origin_x, d.origin_y)) set_pos(sat((long long)(x) + d.move_x), sat((long long)(y) + d.move_y));
            if (!at(d.origin_x, d.origin_y) && d.counter < 2 * d.half) {
                ++d.counter;
                return;
            }
            set_pos(d.origin_x, d.origin_y);
            return natural();
        }
        case state_die:
        case state_turnback:
            if (a && a->advance(true)) natural();
            return;
        case state_relife:
            // Three advances per update make the return three times as fast; the loop stops at the
            // first one that reports the end.
            for (int i = 0; i < 3 && a; ++i)
                if (a->advance(false)) return natural();
            return;
        case state_guard:
        case state_guard_end:
        case state_stand:
            if (a) a->advance(false);
            return;
        case state_hit: {
            hit_record& h = hit;
            const int n = h.step_count;
            if (h.counter >= n && h.heading == 1) {
                // With no_return the figure stays where the way out left it, and the hit ends
                // through finish.
                if (h.no_return == 1) return finish();
                h.heading = -1;
            }
            // The counter is taken modulo the action's speed: 0 or below
            // counts as 1.
            const int speed = a && a->speed > 0 ? a->speed : 1;
            if (!at(h.origin_x, h.origin_y) && h.counter % speed == 0) {
                if (h.index < 0 || h.index >= n) {
                    assert_report("", "0", "world\\wwarrior.cpp", 1704, "step_cnt >= 0 && step_cnt < max_cnt");
                } else {
                    const point s = h.steps[size_t(h.index)];
                    set_pos(sat((long long)(x) + (long long)(s.x) * h.heading),
                            sat((long long)(y) + (long long)(s.y) * h.heading));
                    // The clamp holds the index at the last step when the heading turns and at
                    // step 0 on the way back, where step 0 is thus undone twice. With 3 steps and
                    // speed 1, counters 0 to 2 add steps 0, 1, 2 and counters 3 to 6 take off 2,
                    // 1, 0, 0, which ends at the origin.
                    h.index = std::clamp(h.index + h.heading, 0, n - 1);
                }
            }
            if (a && a->position() >= h.key_frame && !h.hit_done) {
                h.hit_done = 1;
                figure_call(this, "on_hit_point");
            }
            // Three updates before the latest possible end, the pictures start over from frame 0.
            if (a && h.counter == 2 * n - 3) a->set_frame(0);
            const bool done = a && a->advance(true);
            // Ends early when the pictures are over and the figure is home, or at counter 2n at
            // the latest. A higher action speed means fewer moves in that time, so the position is
            // set outright.
            if ((done && at(h.origin_x, h.origin_y)) || h.counter >= 2 * n) {
                set_pos(h.origin_x, h.origin_y);
                return natural();
            }
            ++h.counter;
            return;
        }
        case state_magic: {
            magic_record& m = magic;
            if (a && a->position() >= m.key_frame && !m.magic_done) {
                m.magic_done = 1;
                figure_call(this, "on_magic_point");
            }
            const bool done = a && a->advance(true);
            // Pictures that report their end on the very first update do not close the cast yet;
            // kind is already 0, and the end has to be reported again on a later update.
            if (done) {
                kind = 0;
                if (m.counter > 0) return end_state();
            }
            ++m.counter;
            return;
        }
        case state_rush: {
            rush_record& r = rush;
            long long dx = (long long)(r.end_x) - x, dy = (long long)(r.end_y) - y;
            // The rest of the way is divided anew by the frames left, so rounding does not pile
            // up: 10 over 3 frames moves 3, then 7 / 2 = 3, then lands on the end. The test also
            // keeps the divisor above 0.
            if (r.done < r.frames) {
                dx /= (r.frames - r.done);
                dy /= (r.frames - r.done);
            }
            if (a) a->advance(false);
            ++r.done;
            if (r.done < r.frames) {
                set_pos(to_int(double(x) + double(dx)), to_int(double(y) + double(dy)));
                return;
            }
            set_pos(r.end_x, r.end_y);
            return natural();
        }
        case state_miss: {
            miss_record& m = miss;
            if (a) a->advance(false);
            // The order of these two tests matters: with a stay of 0 both match on the same
            // counter, and the return must win. With 3 out, 2 stay and offset 4, the figure
            // reaches 12, waits two updates and is home after counter 7; counter 8 sets the origin
            // and ends the action.
            if (m.counter == m.out_frames) m.move_x = m.move_y = 0;
            if ((long long)(m.counter) == (long long)(m.out_frames) + m.stay_frames) {
                m.move_x = sat(-(long long)(m.first_x));
                m.move_y = sat(-(long long)(m.first_y));
            }
            set_pos(sat((long long)(x) + m.move_x), sat((long long)(y) + m.move_y));
            if ((long long)(m.counter) < (long long)(m.stay_frames) + 2LL * m.out_frames) {
                ++m.counter;
                return;
            }
            set_pos(m.origin_x, m.origin_y);
            return natural();
        }
        case state_shake: {
            shake_record& s = shake;
            if (s.frames != 0 && s.counter >= s.frames) return natural();
            if (s.counter % s.speed == 0) {
                if (s.random == 0) {
                    s.offset_x = sat(-(long long)(s.offset_x));
                    s.offset_y = sat(-(long long)(s.offset_y));
                } else {
                    // A draw of 0 gives -1 and a draw of 32767 gives 9. Positions are built from
                    // the origin, not from x and y, so the offsets do not add up.
                    s.offset_x = int(float(zek::rand15()) / 32767.0f * 10.0f - 1.0f);
                    s.offset_y = int(float(zek::rand15()) / 32767.0f * 10.0f - 1.0f);
                }
                // With range 0 the figure switches between its origin and one spot a pixel to the
                // side, chosen when offset_x is 1.
                if (s.range == 0) {
                    if (s.offset_x == 1) {
                        set_pos(sat((long long)(s.origin_x) + 1), sat((long long)(s.origin_y) + s.offset_y));
                    } else {
                        set_pos(s.origin_x, s.origin_y);
                    }
                } else {
                    set_pos(sat((long long)(s.origin_x) + s.offset_x), sat((long long)(s.origin_y) + s.offset_y));
                }
            }
            ++s.counter;
            return;
        }
        case state_rotate: {
            rotate_record& r = rotate;
            // One quarter turn per period. With period 5 and 1 turn, the directions 1, 2 and 3
            // come on updates 6, 11 and 16, and update 21 completes the circle and finishes.
            if (r.counter == r.period) {
                if (++r.turn_counter > 3) {
                    r.turn_counter = 0;
                    ++r.full_turns;
                }
                if (r.full_turns == r.turns) return finish();
                if (a) a->set_dir(r.turn_counter, true);
                r.counter = 0;
            }
            ++r.counter;
            // The move runs beside the turning, and whichever is over first ends the action. A
            // negative speed leaves only the turning.
            if (r.frames > 0) {
                if (++r.done < r.frames) {
                    set_pos(sat((long long)(x) + r.step_x), sat((long long)(y) + r.step_y));
                    return;
                }
                set_pos(r.end_x, r.end_y);
                return natural();
            }
            return;
        }
        case state_flash: {
            flash_record& f = flash;
            // Visibility flips on every fifth update. A visible figure with 2 blinks hides on
            // updates 5 and 15, shows on 10 and 20, and finishes on 20.
            if (++f.counter < 5) return;
            f.counter = 0;
            if (!a) return;
            a->hidden = a->hidden ? 0 : 1;
            // 0 or fewer blinks run without end.
            if (!a->hidden && f.blinks_left > 0 && --f.blinks_left == 0) return finish();
            return;
        }
        case state_walk: {
            walk_record& w = walk;
            if (a) a->advance(false);
            // Uses the fixed step worked out at the start, so the last frame sets the end point
            // exactly and takes up the dropped remainder.
            if (++w.done < w.frames) {
                set_pos(sat((long long)(x) + w.step_x), sat((long long)(y) + w.step_y));
                return;
            }
            set_pos(w.end_x, w.end_y);
            return natural();
        }
        case state_set_action:
            // A loop_count of -1 repeats until another command comes; 0 ends after one cycle, just
            // like 1.
            if (a && a->advance(false) && ++act.cycles >= act.loop_count && act.loop_count != -1) natural();
            return;
        default: return;
    }
}

// Screen points become offsets from the figure: with the view at (100, 50) and the figure at (300,
// 200), point (210, 100) gives (10, -50). Flag 1 tests a fixed box around the body, which works
// without an action and takes in that point; other flags ask the pictures.
bool wwarrior::hit_test(point p, int flag) {
    const point o = get_view_origin();
    const point local{p.x + o.x - x, p.y + o.y - y};
    if (flag == 1) return std::abs(local.x) <= 32 && local.y >= -84 && local.y <= -32;
    return action && action->hit_test(local, flag);
}

void wwarrior::draw(gfx::WCanvas* canvas) {
    if (!action) return;
    const point o = get_view_origin();
    action->draw(canvas, x - o.x, y - o.y);
}

}  // namespace game::world
