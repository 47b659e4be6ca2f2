/*
 * Shows a figure from a numbered shape folder and lets scripts steer it. Nearly all the work goes
 * to the waction held in action: commands, hit tests, sizes and drawing are passed on to it, with
 * fixed answers while there is none. The shadow trail keeps clones of the figure and is advanced
 * from draw, so its periods count drawn frames, not time, and a creature that is not drawn keeps
 * its trail as it was.
 */
#include "game/world/wcreature.h"

#include <cstdio>

#include "game/misc/argument.h"
#include "game/misc/resource_info.h"
#include "game/world/world_view.h"

namespace game::world {

instance_pair& creature_counts() {
    static instance_pair pair;
    return pair;
}

wcreature::wcreature() {
    // Trail copies are wcreatures as well, so they are counted here too. live falls again in the
    // destructor, created does not.
    ++creature_counts().live;
    ++creature_counts().created;
}

wcreature::~wcreature() {
    action.reset();
    trail.clear();
    --creature_counts().live;
}

int wcreature::init(const argument& args) {
    if (!action) action = std::make_unique<waction>();
    // The shape has to come first: set_action looks for "stand.zgp" in the shape_path that
    // set_shape fills in.
    set_shape(args);
    set_action("stand.zgp");
    const int dir = args.get("direction").as_int();
    action->set_dir(dir, false);
    heading = dir;
    emote_count = 0;
    pose = 0;
    return stuffobject::init(args);
}

int wcreature::set_shape(const argument& args) {
    int id = args.get("shape").as_int();
    id = substitute_shape_id(id);
    shape_id = id;
    char path[64];
    // Ids are padded to four digits, so 7 gives "shape/char/0007". The substituted id is the one
    // stored and used for the path.
    std::snprintf(path, sizeof path, "shape/char/%04d", id);
    shape_path = path;
    return set_action(nullptr);
}

int wcreature::set_action(const char* name) {
    if (!action) return 0;
    action->set_action(name, shape_path.c_str());
    return 0;
}

// Copies the position and the action set, nothing else, and does not run init. The new object's
// own trail stays off (spawn_period -1), so a copy leaves no copies of its own. The caller owns
// the result.
wcreature* wcreature::clone() {
    auto* c = new wcreature;
    c->action.reset(action ? action->clone() : nullptr);
    c->x = x;
    c->y = y;
    return c;
}

void wcreature::on_command(int hash, const argument& args) {
    namespace c = creature_cmd;
    const auto arg = [&](const char* n) { return args.get(n).as_int(); };
    switch (std::uint32_t(hash)) {
        case c::shape:
        case c::shape_2: set_shape(args); return;
        case c::direction:
        case c::direction_2:
            facing = arg("direction");
            if (action) action->set_dir(facing, false);
            return;
        case c::get_direction:
        case c::get_direction_2:
        case c::get_cur_direction:
        case c::get_cur_direction_2: result_ = var::from_int(action ? action->direction : 0); return;
        case c::get_amount_dir:
        case c::get_amount_dir_2: result_ = var::from_int(action ? action->get_direction_count() : 1); return;
        case c::get_frame_number:
        case c::get_frame_number_2: {
            // From the node's header, so a file still being fetched answers
            // too; no sprite node at all answers 0.
            const action_layer* l = action ? action->layer(action->main_layer()) : nullptr;
            const sprite::WSpriteCharNode* n = l ? l->sprite.get() : nullptr;
            result_ = var::from_int(n ? n->frames() : 0);
            return;
        }
        case c::get_cur_frame:
        case c::get_cur_frame_2: result_ = var::from_int(action ? action->position() : 0); return;
        case c::get_alpha:
        case c::get_alpha_2: result_ = var::from_int(action ? action->alpha : 0); return;
        case c::set_alpha:
        case c::set_alpha_2:
            if (action) action->set_alpha(arg("alpha"));
            return;
        case c::set_part_index:
        case c::set_part_index_2:
            if (action) action->set_part_index(arg("part"), arg("index"));
            return;
        case c::set_color_project:
        case c::set_color_project_2:
            if (action) action->set_color_project(arg("part"), arg("pal_flag"), arg("lpal"), arg("hpal"));
            return;
        case c::set_pal_hsv:
        case c::set_pal_hsv_2: return;
        case c::draw_ex:
        case c::draw_ex_2:
            if (action) action->fine_style = arg("drawex") != 0;
            return;
        // The same two ids are set_pos_type in addon_cmd, so what they do depends on the class of
        // the object that receives them.
        case c::covers_off:
        case c::covers_off_2: covers_off = 1; return;
        case c::start_shadow:
        case c::start_shadow_2: trail.start(args); return;
        case c::close_shadow:
        // Stops new copies only; those already made go on fading until they are spent.
        case c::close_shadow_2: trail.spawn_period = -1; return;
        default: stuffobject::on_command(hash, args);
    }
}

bool wcreature::hit_test(point p, int flag) {
    if (!action) return false;
    const point o = get_view_origin();
    return action->hit_test(point{p.x + o.x - x, p.y + o.y - y}, flag);
}

point wcreature::get_size() { return action ? action->get_frame_size() : point{0, 0}; }
point wcreature::get_center() { return action ? action->get_key_point() : point{0, 0}; }

void wcreature::draw(gfx::WCanvas* canvas) {
    // Runs before the figure is drawn, so the copies are put down ahead of it.
    trail.step_and_draw(canvas);
    if (!action) return;
    if (!covers_off) action->draw_covers(canvas, x, y);
    const point o = get_view_origin();
    action->draw(canvas, x - o.x, y - o.y);
}

void shadow_trail::start(const argument& args) {
    spawn_period = args.get("c").as_int();
    fade_period = args.get("d").as_int();
    duration = args.get("e").as_int();
    fade_step = args.get("a").as_int();
    frames_run = 0;
    frame_counter = 0;
    // Dropping the old copies means that all copies in the list share one fade setting, so the
    // front one is the first to fade out.
    clear();
}

void shadow_trail::clear() {
    for (auto& r : copies)
        if (r.copy) r.copy->release();
    copies.clear();
}

void shadow_trail::step_and_draw(gfx::WCanvas* canvas) {
    // Until the owner's action is loaded the whole trail stands still: nothing fades, is made or
    // is drawn.
    if (!owner || !owner->action || !owner->action->is_loaded()) return;
    if (!copies.empty()) {
        for (auto& r : copies) {
            // With a fade_period of 2 and a fade_step of 8, a copy at alpha 255 goes to 247 on its
            // second draw and to 239 on its fourth.
            if (++r.counter >= r.fade_period) {
                r.counter = 0;
                if (r.copy && r.copy->action) r.copy->action->set_alpha(r.copy->action->alpha - r.fade_step);
            }
        }
        copy_record& oldest = copies.front();
        if (!oldest.copy || !oldest.copy->action || oldest.copy->action->alpha <= 0) {
            if (oldest.copy) oldest.copy->release();
            copies.pop_front();
        }
    }
    // A negative spawn_period makes no copies, and a duration of 0 or less sets no end. duration
    // counts draws, not copies: period 3 and duration 30 make copies on draws 3, 6 and so on up to
    // 30, ten in all.
    if (spawn_period >= 0 && !(duration > 0 && frames_run >= duration)) {
        ++frame_counter;
        ++frames_run;
        if (frame_counter >= spawn_period) {
            frame_counter = 0;
            while (copies.size() >= k_max_copies) {
                if (copies.front().copy) copies.front().copy->release();
                copies.pop_front();
            }
            copies.push_back(copy_record{std::unique_ptr<wcreature>(owner->clone()), 0, fade_period, fade_step});
        }
    }
    for (auto& r : copies)
        if (r.copy) r.copy->draw(canvas);
}

}  // namespace game::world
