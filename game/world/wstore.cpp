/*
 * Draws three kinds of attachment in the world: a sign made of UI widgets, a trail of creature
 * copies and a text label. All three take script commands by hash and pass unknown ones to waddon,
 * and all subtract the view origin only while drawing, so their stored positions stay in map
 * coordinates. The sign and the label hold counted references to their widgets and drop them on
 * init and destruction. The trail owns its cloned creatures outright and frees them with release
 * followed by delete.
 */
#include "game/world/wstore.h"

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxcanvas.h"
#include "game/gui/click.h"
#include "game/gui/image.h"
#include "game/gui/label.h"
#include "game/misc/argument.h"
#include "game/world/wcreature.h"
#include "game/world/world_view.h"

namespace game::world {

namespace gui = gamengine::gui;

namespace {
// The picture's folder; none when the script gave none.
const char* folder_of(const argument& args) {
    const char* path = args.get("path").as_string();
    return *path ? path : nullptr;
}
template <class T>
T* referenced(T* widget) {
    // The reference taken here is the one release_widget gives up.
    gui::add_ref(widget);
    return widget;
}
// Releases a widget this object holds; its reference goes with the release.
template <class T>
void release_widget(T*& widget) {
    if (widget) widget->release(0);
    widget = nullptr;
}
}  // namespace

// wstore -----------------------------------------------------------------------

wstore::~wstore() {
    release_widget(label_widget);
    release_widget(image_widget);
}

int wstore::init(const argument& args) {
    release_widget(label_widget);
    release_widget(image_widget);
    image_widget = referenced(new gui::image(args.get("fn").as_string(), folder_of(args)));
    label_widget = referenced(
        new gui::label(args.get("text").as_string(), args.get("color").as_color(), args.get("font").as_int()));
    start_counter = 0;
    above_x = args.get("X").as_int(), above_y = args.get("Y").as_int();
    text_dx = args.get("Dx").as_int(), text_dy = args.get("Dy").as_int();
    const int r = waddon::init(args);
    // Needs above_x and above_y from the lines before. The sign is placed once here even if it is
    // never started; only update's following waits for start_store.
    place_over_parent();
    return r;
}

void wstore::set_image(const argument& args) {
    if (!image_widget) return;
    image_widget->set_image(args.get("fn").as_string(), folder_of(args));
    w = image_widget->_w, h = image_widget->_h;
}

// Centres the picture on the parent: parent x 400, w 60 and above_x 5 give 400 - 30 - 5 = 365.
// parent_seen_ is refreshed together with the position, so update later adds only movement made
// after this call.
void wstore::place_over_parent() {
    stuffobject* p = get_parent();
    if (!p) return;
    // Halves round towards 0, as integer division does.
    set_pos(p->x - w / 2 - above_x, p->y - above_y - h - p->get_center().y);
    parent_seen_ = {p->x, p->y};
}

void wstore::follow_parent() {
    if (!get_parent()) return;
    // The new value is remembered in followed_counter_, and any later change of start_counter
    // tells update to stop following.
    ++start_counter;
    place_over_parent();
    following_ = true;
    followed_counter_ = start_counter;
}

// Leaves following_ alone; the changed counter makes the next update clear it. If 99 is being
// followed, the counter goes to 100 and wraps to 0, which still differs, because follow_parent
// stores the value after its increment.
void wstore::stop_store() {
    ++start_counter;
    if (start_counter > 99) start_counter = 0;
}

void wstore::update() {
    if (!following_) return;
    stuffobject* p = get_parent();
    if (!p || start_counter != followed_counter_) {
        following_ = false;
        return;
    }
    if (p->x != parent_seen_.x || p->y != parent_seen_.y) {
        // Adds the parent's own displacement instead of placing the sign anew, so a shift given to
        // the sign in the meantime is kept.
        set_pos(x + p->x - parent_seen_.x, y + p->y - parent_seen_.y);
        parent_seen_ = {p->x, p->y};
    }
}

void wstore::on_command(int hash, const argument& args) {
    namespace c = store_cmd;
    switch (std::uint32_t(hash)) {
        case c::start_store:
        case c::start_store_2: follow_parent(); return;
        case c::stop_store:
        case c::stop_store_2: stop_store(); return;
        case c::set_color:
        case c::set_color_2:
            if (label_widget) label_widget->_color = args.get("color").as_color();
            return;
        case c::set_image:
        case c::set_image_2: set_image(args); return;
        case c::set_text:
        case c::set_text_2:
            if (label_widget) label_widget->set_text(args.get("text").as_string(), 0);
            return;
        case cmd::get_size:
        case cmd::get_size_2: result_ = var::from_point(w, h); return;
        default: waddon::on_command(hash, args);
    }
}

void wstore::draw(gfx::WCanvas* canvas) {
    if (!canvas) return;
    const point o = get_view_origin();
    if (label_widget) {
        label_widget->_x = x + text_dx - o.x, label_widget->_y = y + text_dy - o.y;
        label_widget->render(canvas);
    }
    if (image_widget) {
        image_widget->_x = x - o.x, image_widget->_y = y - o.y;
        image_widget->render(canvas);
    }
}

// The widget stands where draw last put it, with the view origin taken off, so p is a screen point
// and not a map position.
bool wstore::hit_image(point p) {
    if (!image_widget) return false;
    const gui::ui_point at = gui::abs_position(image_widget);
    return image_widget->is_cover_abs(gui::ui_point{p.x - at.x, p.y - at.y});
}

// wghost -----------------------------------------------------------------------

wghost::~wghost() {
    playing = 0;
    clear_copies();
}

void wghost::clear_copies() {
    for (wcreature*& c : copies_) {
        if (c) {
            c->release();
            delete c;
        }
        c = nullptr;
    }
}

int wghost::init(const argument& args) {
    // Without a parent there is nothing to copy, so init fails with 1 before the base class is set
    // up.
    if (args.get("parent").as_int() == 0) return 1;
    return waddon::init(args);
}

wcreature* wghost::live_creature_parent() {
    stuffobject* p = get_parent();
    if (!p) return nullptr;
    auto* c = dynamic_cast<wcreature*>(p);
    if (!c) gfx::assert_report("p", "world\\wghost", __LINE__);
    return c;
}

namespace {
wcreature* frozen_copy(wcreature* of) {
    wcreature* c = of->clone();
    if (c) c->covers_off = 1;
    return c;
}
}  // namespace

void wghost::start() {
    wcreature* p = live_creature_parent();
    if (!p) return;
    // Fills the slots from the parent as it is now. The stop command keeps its copies, so
    // creatures of an earlier run may still be here and are freed first.
    for (wcreature*& c : copies_) {
        if (c) {
            c->release();
            delete c;
        }
        c = frozen_copy(p);
    }
    frame_counter = 0;
    playing = 1;
    period = 2;
}

// Returns false once the parent is gone, which makes update end the trail. With period 2 the first
// call only counts; the second frees slot 0, moves slots 1 to 4 down and puts a new copy in slot
// 4. That last write also replaces the pointer the shift left there twice.
bool wghost::step() {
    wcreature* p = live_creature_parent();
    if (!p) return false;
    if (++frame_counter < period) return true;
    if (wcreature* oldest = copies_[0]) {
        oldest->release();
        delete oldest;
    }
    for (int i = 0; i + 1 < k_copies; ++i) copies_[size_t(i)] = copies_[size_t(i) + 1];
    copies_[k_copies - 1] = frozen_copy(p);
    frame_counter = 0;
    return true;
}

void wghost::update() {
    if (playing && !step()) playing = 0;
}

void wghost::on_command(int hash, const argument& args) {
    namespace c = store_cmd;
    switch (std::uint32_t(hash)) {
        case c::play:
        case c::play_2:
            if (!playing) start();
            return;
        case c::stop:
        case c::stop_2: playing = 0; return;
        default: waddon::on_command(hash, args);
    }
}

void wghost::draw(gfx::WCanvas* canvas) {
    // A ghost that is not playing, or whose copies have no action, shows nothing.
    if (!playing || !canvas) return;
    const point o = get_view_origin();
    for (int i = k_copies - 1; i >= 0; --i) {
        wcreature* c = copies_[size_t(i)];
        if (!c || !c->action) continue;
        c->action->set_alpha(255);
        c->action->draw(canvas, c->x - o.x, c->y - o.y);
    }
}

// wlabel -----------------------------------------------------------------------

wlabel::~wlabel() {
    release_widget(shadow_widget);
    release_widget(label_widget);
}

int wlabel::init(const argument& args) {
    release_widget(shadow_widget);
    release_widget(label_widget);
    label_widget = referenced(new gui::label("", 0, 0));
    if (args.get("shadow").as_int() != 0) shadow_widget = referenced(new gui::label("", 0, 0));
    font = args.get("font").as_int();
    set_text_font(args);
    label_widget->_color = args.get("color").as_color();
    return waddon::init(args);
}

void wlabel::set_text_font(const argument& args) {
    // A font of 0 means unchanged, so the label keeps the stored one.
    if (const int f = args.get("font").as_int(); f != 0) font = f;
    const char* text = args.get("text").as_string();
    if (label_widget) label_widget->set_text(text, font);
    if (shadow_widget) shadow_widget->set_text(text, font);
}

var wlabel::get_attr(int index) { return index == 1 ? var::from_int(1) : waddon::get_attr(index); }

point wlabel::get_text_size() {
    if (!label_widget) return {0, 0};
    const gui::ui_point s = label_widget->get_text_size();
    return {s.x, s.y};
}

void wlabel::on_command(int hash, const argument& args) {
    namespace c = store_cmd;
    switch (std::uint32_t(hash)) {
        case c::set_text:
        case c::set_text_2: set_text_font(args); return;
        case c::set_color:
        case c::set_color_2:
            if (label_widget) label_widget->_color = args.get("color").as_color();
            return;
        case c::set_edge_color:
        case c::set_edge_color_2:
            if (label_widget) label_widget->_edge_color = args.get("color").as_color();
            return;
        case cmd::get_size:
        case cmd::get_size_2: result_ = var::from_point(get_text_size().x, get_text_size().y); return;
        default: waddon::on_command(hash, args);
    }
}

void wlabel::draw(gfx::WCanvas* canvas) {
    if (!canvas || !label_widget) return;
    point p = placed();
    const point o = get_view_origin();
    p.x -= o.x, p.y -= o.y;
    label_widget->_x = p.x, label_widget->_y = p.y;
    label_widget->render(canvas);
    if (shadow_widget) {
        // The shadow was built with colour 0 and the colour commands leave it alone; only its text
        // and font follow the label.
        shadow_widget->_x = p.x + 1, shadow_widget->_y = p.y + 1;
        shadow_widget->render(canvas);
    }
}

}  // namespace game::world
