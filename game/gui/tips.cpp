/*
 * Keeps one shared tooltip and takes it through show, delay, placement and hiding. show() stores
 * the text, measures it, sizes the boxes and starts a countdown; draw() runs that down once per
 * drawn frame, picks the place from the mouse and then paints. check_owner() hides the tooltip
 * once its owner no longer qualifies. For type 1 the script is told instead and nothing is painted
 * here.
 */
#include "game/gui/tips.h"

#include <algorithm>
#include <typeinfo>

#include "engine/gfx/fontres.h"
#include "engine/gfx/gxcanvas.h"
#include "game/misc/fault_scope.h"
#include "game/misc/frame_rates.h"
#include "game/python/gamepy.h"

namespace gamengine::gui {

namespace {
void place(gfx::WCanvas* canvas, gfx::WObject* object, int x, int y) {
    canvas->SetDrawPos(x, y);
    canvas->Draw(object, 0);
}
void size_box(gfx::WBox& box, int w, int h) {
    box.box()->w = std::max(w, 0);
    box.box()->h = std::max(h, 0);
}
}  // namespace

tips::tips()
    : _top(0, 1, 0x0000), _bottom(0, 1, 0x0000), _left(1, 16, 0x0000), _right(1, 16, 0x0000),
      _background(0, 15, 0xFFFF) {}

tips& get_tips() {
    static tips t;
    return t;
}

void tips::show(const char* text, int type, ui_point position, click_uiobject* owner) {
    if (!text) text = "";
    if (_font_id == 0) {
        _font_id = gfx::small_default_font_id();
        _font = gfx::find_font(_font_id);
    }
    if (_text == text) {
        // Repeating the call for a visible tooltip must not restart the countdown, or a caller
        // showing it every frame would keep it from appearing. _show_pos serves only this test.
        if (position.x == _show_pos.x && position.y == _show_pos.y && owner == _owner.get() && !_hidden) return;
    } else {
        _text = text;
        _text_width = gfx::get_text_width(_font, _text.c_str());
        // For a text width of 50 the frame is 56 wide: the background covers columns 1 to 54 and
        // the right edge sits at 55.
        const int tw = _text_width;
        size_box(_top, tw + 6, 1);
        size_box(_bottom, tw + 6, 1);
        size_box(_left, 1, 16);
        size_box(_right, 1, 16);
        size_box(_background, tw + 4, 15);
        _background.box()->color = 0xFFFF;
    }
    if (owner != _owner.get()) _owner = ui_ref<click_uiobject>(owner);
    _tips_type = type;
    _show_pos = position;
    // draw() paints once the count reaches 200. At org_fps 30 that is the 15th draw from hidden,
    // but the 2nd when a tooltip was already up.
    _countdown = _hidden ? 215.0f : 202.0f;
    _reposition = 1;
    _hidden = 0;
    if (type == 1) run_function("game", "show_tips", "", nullptr, "(is)", 1, _text.c_str());
}

void tips::hide() {
    if (_hidden) return;
    _owner.reset();
    if (_tips_type == 1) run_function("game", "show_tips", "", nullptr, "(is)", 0, static_cast<const char*>(nullptr));
    _reposition = 0;
    _hidden = 1;
}

void tips::check_owner() {
    if (_hidden) return;
    // A tooltip shown with a null owner is hidden here too.
    click_uiobject* o = _owner.get();
    // A disabled owner (state 4) gets no leave from the mouse: its tooltip
    // goes here.
    if (!o || o->_released || o->_state == 0 || o->_state == 4 || any_parent_hidden(o)) hide();
}

void tips::draw(gfx::WCanvas* canvas, const ui_mouse_event* event) {
    if (_hidden || !canvas) return;
    game::fault_scope trap("gui\\tips.cpp", 75, game::readable_class_name(typeid(*this)), "draw");
    // The delay runs in frames of the logic rate: at half the rate each drawn
    // frame counts half, never nothing.
    _countdown -= float(org_fps) / 30.0f;
    if (_countdown > 200.0f + 1e-3f) return;  // thirds of a frame add up inexactly
    const int tw = _text_width;
    // Placed once per show(), so the box stays put while the mouse moves.
    if (_reposition) {
        _reposition = 0;
        if (_tips_type == 1) return;
        int x = std::max(event->x - 5, 0);
        // With tw 100 on a canvas 800 wide, a mouse at 750 gives 745; 745 + 110 passes the edge,
        // so x becomes 690.
        if (x + (tw + 4) + 6 > canvas->GetW()) x = canvas->GetW() - (tw + 4) - 6;
        int y = event->y + 25;
        if (y + 15 > canvas->GetH()) y = event->y - 20;
        _draw_pos = ui_point{x, y};
    }
    if (_tips_type == 1) return;
    const int x = _draw_pos.x, y = _draw_pos.y;
    canvas->SetDrawPos(x + 3, y + 3);
    gfx::draw_text(_text.c_str(), _font, canvas, 0x0000, 0x0000, 0x2963);
    place(canvas, &_top, x, y);
    place(canvas, &_bottom, x, y + 16);
    place(canvas, &_left, x, y);
    place(canvas, &_right, x + tw + 5, y);
    place(canvas, &_background, x + 1, y + 1);
}

void tips::drop_owner() {
    _owner.reset();
    _reposition = 0;
    _hidden = 1;
}

void tips::shutdown() {
    _owner.reset();
    _hidden = 1;
    // A zero id makes the next show() look the font up again.
    _font_id = 0;
    _font = nullptr;
}

}  // namespace gamengine::gui
