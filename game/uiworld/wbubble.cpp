/*
 * Keeps a framed text above a parent object for a set time, following it and rising when told to.
 * init checks the properties and builds the label and frame; start_bubble begins a run, in which
 * each update calls tick to follow, rise and count down, and the script gets on_end_bubble when
 * the run ends. Two vertical offsets carry the rise: rising_offset is the height reached and
 * target_y the height aimed at. A serial number ties a run to its start, so changing it stops the
 * run.
 */
#include "game/uiworld/wbubble.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "game/gui/frame.h"
#include "game/gui/rich_label.h"
#include "game/misc/argument.h"
#include "game/misc/frame_rates.h"
#include "game/misc/logs.h"
#include "game/world/world_view.h"

namespace game::world {

namespace gui = gamengine::gui;

namespace {

// Longest stay a bubble takes, in seconds.
constexpr double k_max_lapse = 86400;
// Widest line limit, largest rise speed and largest offset a bubble takes.
constexpr int k_max_width = 4096;
constexpr int k_max_speed = 1 << 16;
constexpr int k_max_offset = 1 << 20;

// Takes 64 bits so that callers can test the sum of two ints without overflow.
bool offset_ok(std::int64_t v) { return v >= -k_max_offset && v <= k_max_offset; }

// A position worked out in 64 bits, kept inside the int range.
int clamp_pos(std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

// Seconds from a property: an int as it is, a quoted text as a decimal
// number ('1.5'), so that fractions can be given.
double seconds_of(const var& v) {
    if (v.type == var::type_string) return std::strtod(v.as_string(), nullptr);
    return v.as_int();
}

// strtod can return infinity or NaN for quoted text, hence the finite test. The upper limit also
// keeps life small in start: 86400 seconds at 60 frames are 5184000 ticks.
bool lapse_ok(double lapse) { return std::isfinite(lapse) && lapse >= 0 && lapse <= k_max_lapse; }

void refuse(const char* what, const char* name, double value) {
    log_printf("world", "wbubble %s: %s %g is out of range, refused\n", what, name, value);
}

}  // namespace

instance_pair& bubble_counts() {
    static instance_pair counts;
    return counts;
}

// A render_fps below half of cur_fps counts as that half, one above cur_fps as cur_fps, and the
// rest get one added: with cur_fps 60, 20 gives 30, 45 gives 46 and 70 gives 60.
int real_frame_rate() {
    const int f = cur_fps, r = render_fps;
    if (r < f / 2) return f / 2;
    if (r > f) return f;
    return r + 1;
}

wbubble::wbubble() {
    ++bubble_counts().live;
    ++bubble_counts().created;
}

wbubble::~wbubble() {
    // Both pointers are still null when init refused its properties. Each is emptied before the
    // release, so the member does not name a widget on its way out.
    if (label_) std::exchange(label_, nullptr)->release(1);
    if (frame_) std::exchange(frame_, nullptr)->release(1);
    --bubble_counts().live;
}

int wbubble::init(const argument& args) {
    const int width = args.get("width").as_int();
    const int font = args.get("font").as_int();
    const int rise_speed = args.get("speed").as_int();
    const double stay = seconds_of(args.get("lapse"));
    const int ox = args.get("X").as_int(), oy = args.get("Y").as_int();
    // The range checks come before the first allocation or field change, so a refusal leaves the
    // bubble as constructed. The comma returns -1 after the log line.
    if (width < 0 || width > k_max_width) return refuse("init", "width", width), -1;
    if (font < 0) return refuse("init", "font", font), -1;
    if (rise_speed < 0 || rise_speed > k_max_speed) return refuse("init", "speed", rise_speed), -1;
    if (!lapse_ok(stay)) return refuse("init", "lapse", stay), -1;
    if (!offset_ok(ox)) return refuse("init", "X", ox), -1;
    if (!offset_ok(oy)) return refuse("init", "Y", oy), -1;

    margin_x = margin_y = 5;
    label_ = new gui::rich_label(width, args.get("color").as_color(), font);
    gui::add_ref(label_);
    frame_ = new gui::frame();
    gui::add_ref(frame_);
    frame_->set_size(label_->_w + 10, label_->_h + 10);
    serial = 0;
    hide_border = 0;
    lapse = float(stay);
    target_x = start_offset_x = ox;
    target_y = rising_offset = oy;
    speed = rise_speed;
    thick = args.get("thick").as_int();
    label_->set_icon_path(args.get("path").as_string());
    set_text(args.get("text").as_string());
    label_->set_color(args.get("color").as_color());
    changed_ = 1;
    // The image of an attached object is optional here: a bubble is its text.
    if (args.has("filename")) waddon::set_image(args);
    set_parent(args);
    const int r = stuffobject::init(args);
    if (r != 0) return r;
    if (has_parent()) place();
    active = 0;
    return 0;
}

void wbubble::set_text(const char* text) {
    label_->clear();
    label_->add_text(text ? text : "");
    gui::text_size s = label_->get_text_size();
    margin_y = 6;
    // Pads the box towards a multiple of 50, with at least 5 a side: text 120 wide gets margins of
    // 15 and a box of 150, text 48 wide gets 5 and a box of 58.
    margin_x = std::max((50 - s.width % 50) / 2, 5);
    s = label_->get_text_size();
    frame_->set_size(s.width + 2 * margin_x, s.height + 12);
    w = s.width + 2 * margin_x;
    h = s.height + 12;
    changed_ = 1;
}

void wbubble::place() {
    stuffobject* p = get_parent();
    if (!p) return;
    const point key = p->get_center();
    parent_key_x = key.x, parent_key_y = key.y;
    const int fw = frame_->_w, fh = frame_->_h;
    // Centres the frame over the parent with its bottom edge above the parent's centre key. Parent
    // at 400,300 with key.y 80, offsets 0 and 10 and a 150 by 32 frame gives 325,178. A positive X
    // offset moves the bubble left.
    set_pos(clamp_pos(std::int64_t(p->x) - fw / 2 - target_x),
            clamp_pos(std::int64_t(p->y) - parent_key_y - target_y - fh));
}

void wbubble::start() {
    stuffobject* p = get_parent();
    if (!p) return;
    serial = serial >= 99 ? 0 : serial + 1;
    start_serial = serial;
    parent_now_x = parent_placed_x = p->x;
    parent_now_y = parent_placed_y = p->y;
    const gui::text_size s = label_->get_text_size();
    place();
    active = 1;
    move_threshold = 1;
    // Fixed for the whole run: a lapse of 2.5 at a rate of 46 is 115 ticks, and a later set_lapse
    // or a change of frame rate counts from the next start.
    life = int(double(lapse) * real_frame_rate());
    lived = 0;
    box_w = s.width + 2 * margin_x;
    box_h = s.height + 2 * margin_y;
}

bool wbubble::tick() {
    stuffobject* p = get_parent();
    // A stop or a lost parent ends the run without setting Hide; a run that lasts its full time
    // hides the bubble below.
    if (!p || serial != start_serial) return false;
    parent_now_x = p->x, parent_now_y = p->y;
    // The distances along both axes are summed in 64 bits, since the difference of two ints may
    // not fit in one. With the threshold of 1 set by start, the smallest move counts.
    if (std::abs(std::int64_t(parent_placed_y) - parent_now_y) + std::abs(std::int64_t(parent_placed_x) - parent_now_x) >=
        move_threshold) {
        place();
        parent_placed_x = parent_now_x, parent_placed_y = parent_now_y;
        changed_ = 1;
    }
    // Must follow the move above: place puts the bubble at target_y, and rise_to sets it back to
    // the height reached. A rise from 0 to 10 at speed 3 goes 3, 6, 9, 10, as min stops the
    // overshoot.
    if (target_y - rising_offset >= move_threshold) {
        rising_offset = int(std::min<std::int64_t>(std::int64_t(rising_offset) + speed, target_y));
        const point key = p->get_center();
        parent_key_x = key.x, parent_key_y = key.y;
        rise_to();
        changed_ = 1;
    }
    // With life 115 this returns true 115 times and the next tick hides the bubble; a life of 0
    // hides it on the first.
    if (lived < life) {
        ++lived;
        return true;
    }
    Hide = 1;
    changed_ = 1;
    lived = 0;
    return false;
}

void wbubble::rise_to() {
    set_pos(clamp_pos(std::int64_t(parent_now_x) - box_w / 2 - start_offset_x),
            clamp_pos(std::int64_t(parent_now_y) - box_h - parent_key_y - rising_offset));
}

void wbubble::update() {
    if (active && !tick()) {
        // Cleared before the callback, so a script that starts the bubble again from there keeps
        // its new run.
        active = 0;
        script_callback("on_end_bubble");
    }
}

void wbubble::rise(const argument& args) {
    const int dy = args.get("dy").as_int();
    const int time = args.get("time").as_int();
    if (time < 0) return refuse("rise", "time", time);
    if (!offset_ok(std::int64_t(target_y) + dy)) return refuse("rise", "dy", dy);
    target_y += dy;
    stuffobject* p = get_parent();
    if (time == 0) {
        // No time to rise in: the bubble goes to its new height at once.
        rising_offset = target_y;
        // rise_to needs the box size and parent position that start fills in; before a run, place
        // works from the frame and the parent directly.
        if (p && active) {
            const point key = p->get_center();
            parent_key_x = key.x, parent_key_y = key.y;
            rise_to();
        } else if (p) {
            place();
        }
    } else {
        // Whole units per tick: 20 left to rise over a time of 8 gives speed 2, which takes ten
        // ticks.
        speed = (target_y - rising_offset) / time;
    }
    if (p) {
        const point key = p->get_center();
        parent_key_x = key.x, parent_key_y = key.y;
        parent_placed_x = parent_now_x, parent_placed_y = parent_now_y;
    }
    changed_ = 1;
}

void wbubble::on_command(int hash, const argument& args) {
    namespace c = bubble_cmd;
    const auto arg = [&](const char* n) { return args.get(n).as_int(); };
    switch (std::uint32_t(hash)) {
        case c::set_text:
        case c::set_text_2: set_text(args.get("text").as_string()); return;
        case c::set_color:
        case c::set_color_2:
            label_->set_color(args.get("color").as_color());
            changed_ = 1;
            return;
        case c::set_path:
        case c::set_path_2: label_->set_icon_path(args.get("path").as_string()); return;
        case c::set_lapse:
        case c::set_lapse_2: {
            const double stay = seconds_of(args.get("lapse"));
            if (!lapse_ok(stay)) return refuse("set_lapse", "lapse", stay);
            lapse = float(stay);
            return;
        }
        case c::set_speed:
        case c::set_speed_2: {
            const int v = arg("speed");
            if (v < 0 || v > k_max_speed) return refuse("set_speed", "speed", v);
            speed = v;
            changed_ = 1;
            return;
        }
        case c::set_offset:
        case c::set_offset_2:
            if (!offset_ok(arg("X"))) return refuse("set_offset", "X", arg("X"));
            if (!offset_ok(arg("Y"))) return refuse("set_offset", "Y", arg("Y"));
            // Setting target and present offsets together makes the bubble jump with no rise left
            // to do. add_offset below changes just the target, and tick closes a gap in height at
            // the set speed.
            target_x = start_offset_x = arg("X");
            target_y = rising_offset = arg("Y");
            place();
            changed_ = 1;
            return;
        case c::add_offset:
        case c::add_offset_2:
            if (!offset_ok(std::int64_t(target_x) + arg("dx"))) return refuse("add_offset", "dx", arg("dx"));
            if (!offset_ok(std::int64_t(target_y) + arg("dy"))) return refuse("add_offset", "dy", arg("dy"));
            target_x += arg("dx");
            target_y += arg("dy");
            changed_ = 1;
            return;
        case c::rise:
        case c::rise_2: rise(args); return;
        case c::set_parent_key:
        case c::set_parent_key_2:
            parent_key_x = arg("key_x"), parent_key_y = arg("key_y");
            changed_ = 1;
            return;
        case c::get_parent_key:
        case c::get_parent_key_2: result_ = var::from_point(parent_key_x, parent_key_y); return;
        case c::get_offset:
        case c::get_offset_2: result_ = var::from_point(target_x, target_y); return;
        case c::get_old_offset:
        case c::get_old_offset_2: result_ = var::from_point(start_offset_x, rising_offset); return;
        case c::get_size:
        case c::get_size_2: {
            const point s = get_size();
            result_ = var::from_point(s.x, s.y);
            return;
        }
        case c::start_bubble:
        case c::start_bubble_2: start(); return;
        case c::stop_bubble:
        // Makes the serial differ from start_serial, so the next update ends the run and calls the
        // script. A start before that update begins a new run, and the old one gets no callback.
        case c::stop_bubble_2: serial = serial >= 99 ? 0 : serial + 1; return;
        case c::hide_border:
        case c::hide_border_2:
            hide_border = arg("flag") != 0;
            changed_ = 1;
            return;
        case c::touch:
        case c::touch_2:
            (void)arg("flag");
            changed_ = 1;
            return;
        default: waddon::on_command(hash, args);
    }
}

point wbubble::get_size() { return {w, h}; }

point wbubble::get_sort_pos() {
    // Sorted by the parent's position rather than its own raised one, so the bubble shares the
    // parent's depth.
    if (stuffobject* p = get_parent()) return {p->x, p->y};
    return {x, y};
}

void wbubble::draw(gfx::WCanvas* canvas) {
    if (!canvas || Hide) return;
    const point o = get_view_origin();
    const int ex = x - o.x, ey = y - o.y;
    label_->_x = ex + margin_x;
    label_->_y = ey + margin_y;
    label_->render(canvas);
    frame_->_x = ex;
    frame_->_y = ey;
    frame_->render(canvas);
    changed_ = 0;
}

}  // namespace game::world
