/*
 * Shows one animated player figure as a widget and builds that widget from a property table. The
 * stored action name, folder and direction decide what is shown: each setter changes one of them
 * and calls refresh, which reloads the action and takes the widget's size from its frame. draw
 * then advances the action and paints it at the widget's absolute position, while hit tests ask
 * the action itself.
 */
#include "game/uiworld/character.h"

#include <cstdio>

#include "game/gui/panel.h"
#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/misc/resource_info.h"
#include "game/world/waction.h"

namespace gamengine::gui {

namespace {
panel* parent_panel(uiobject* w) { return w->_parent ? w->_parent->as_panel() : nullptr; }
}  // namespace

character::character(const char* action_name, int figure, int direction, int weapon)
    : _action_name(action_name ? action_name : ""), _direction(direction), _weapon(weapon),
      _action(std::make_unique<game::world::wplayer_action>()) {
    _action->shadow_flag = 1;
    _action->fine_style = 1;
    set_character(figure);
    _action->set_weapon(weapon);
}

character::~character() = default;

const char* character::type_name() const { return "character"; }

void character::set_character(int figure) {
    _figure = substitute_shape_id(figure);
    // The longest int takes 11 characters, so the path needs at most 23 bytes with its end. Figure
    // 7, if not substituted, gives shape/char/0007.
    char folder[32];
    std::snprintf(folder, sizeof folder, "shape/char/%04d", _figure);
    _shape_path = folder;
    refresh();
}

void character::refresh() {
    _action->set_action(_action_name.c_str(), _shape_path.c_str());
    _action->set_dir(_direction, true);
    const game::world::point size = _action->get_frame_size();
    _w = size.x;
    _h = size.y;
    _rect = ui_rect{0, 0, size.x, size.y};
    grow_parent_rects(this, parent_panel(this));
}

void character::set_direction(int direction) {
    _direction = direction;
    refresh();
}

void character::set_action(const char* action_name) {
    _action_name = action_name ? action_name : "";
    refresh();
}

void character::draw(gfx::WCanvas* canvas) {
    if (_action->advance(false)) post_message(this, ui_animation_done);
    const ui_point at = abs_position(this);
    _action->draw(canvas, at.x, at.y);
}

bool character::is_cover_abs(ui_point p) {
    if (!_action) return false;
    return _action->hit_test(game::world::point{p.x, p.y}, 0);
}

ui_rect* character::get_rect() {
    // An empty rectangle is filled again from the action's current frame, with the frame's own
    // offset, where refresh starts at 0,0.
    if (_rect.empty_value()) {
        const gfx::Rect r = _action->get_frame_rect();
        _rect = ui_rect{r.x, r.y, r.w, r.h};
    }
    return &_rect;
}

uiobject* create_character(const argument& properties) {
    const int figure = properties.get("shape").as_int();
    const int direction = properties.get("direction").as_int();
    const int weapon = properties.get("weapon").as_int();
    const char* refused = nullptr;
    int value = 0;
    // Just the first bad property is named: shape -1 with direction 9 logs shape alone. The checks
    // come before the constructor, so a refusal has nothing to free.
    if (figure < 0) refused = "shape", value = figure;
    else if (direction < 0 || direction > 7) refused = "direction", value = direction;
    else if (weapon < 0) refused = "weapon", value = weapon;
    if (refused) {
        log_printf("ui", "character: %s %d is out of range, not created\n", refused, value);
        return nullptr;
    }
    return new character(properties.get("action").as_string(), figure, direction, weapon);
}

}  // namespace gamengine::gui
