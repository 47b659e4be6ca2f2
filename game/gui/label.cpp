/*
 * Text is measured with the font found for its id, and the result becomes the label's own _w and
 * _h or, in a rectangle label, the offsets it is drawn at. The clickable widgets own such a label
 * without attaching it to a panel: they draw it at their own absolute position and recolour it
 * when the mouse state changes. When a clickable label or box takes a new size, _rect is refreshed
 * and the parent panels' bounding rectangles are grown, because hit testing rejects points outside
 * those.
 */
#include "game/gui/label.h"

#include <algorithm>

#include "engine/gfx/fontres.h"
#include "engine/gfx/gxcanvas.h"
#include "game/gui/panel.h"

namespace gamengine::gui {

namespace {
panel* parent_panel(uiobject* w) { return w->_parent ? w->_parent->as_panel() : nullptr; }
}  // namespace

// ---- label ---------------------------------------------------------------------

label::label(const char* text, std::uint16_t colour, int font_id) {
    // Font id 0 picks the default font here, whereas in set_text it keeps the current one.
    _font_id = font_id ? font_id : gfx::default_font_id();
    _color = colour;
    label::set_text(text, _font_id);
}

label::~label() = default;
const char* label::type_name() const { return "label"; }

int label::text_width() const { return gfx::get_text_width(_font, _text.c_str()); }
// The edge counts on both sides: pixel_size 14 with edge 1 gives 16. Without a font the height is
// 0.
int label::line_height() const { return _font ? _font->pixel_size + 2 * _font->edge : 0; }

// Null text is stored as an empty string. Both sizes are measured anew on each call, so a subclass
// with a fixed size has to restore _w and _h afterwards.
void label::set_text(const char* text, int font_id) {
    if (font_id) _font_id = font_id;
    _font = gfx::find_font(_font_id);
    _text = text ? text : "";
    _w = text_width();
    _h = line_height();
}

void label::draw_text_at(gfx::WCanvas* canvas, int x, int y) {
    canvas->SetDrawPos(x, y);
    gfx::draw_text(_text.c_str(), _font, canvas, _color, _color2, _edge_color);
}

void label::draw(gfx::WCanvas* canvas) {
    const ui_point p = abs_position(this);
    draw_text_at(canvas, p.x, p.y);
}

ui_point label::get_text_size() { return ui_point{_w, _h}; }

// ---- rect_label ----------------------------------------------------------------

rect_label::rect_label(int width, int height, const char* text, std::uint16_t colour, int font_id)
    : label(text, colour, font_id) {
    // set_text preserves whatever size it finds, which at this point is the measured text, so the
    // requested size is stored after it. The alignment mode is still 0, so the offsets do not
    // depend on the size yet.
    rect_label::set_text(text, 0);
    _color = colour;
    _w = width;
    _h = height;
}

rect_label::~rect_label() = default;

// The rectangle is saved across the base call, which overwrites it with the text's size, and is
// put back before align reads it.
void rect_label::set_text(const char* text, int font_id) {
    const int w = _w, h = _h;
    label::set_text(text, font_id);
    _w = w;
    _h = h;
    align(_align_mode);
    update_shown_text();
}

void rect_label::draw_text_at(gfx::WCanvas* canvas, int x, int y) {
    canvas->SetDrawPos(x + _x_offset, y + _y_offset);
    gfx::draw_text(_shown_text.c_str(), _font, canvas, _color, _color2, _edge_color);
}

void rect_label::draw(gfx::WCanvas* canvas) {
    const ui_point p = abs_position(this);
    draw_text_at(canvas, p.x, p.y);
}

ui_point rect_label::get_text_size() { return ui_point{std::min(text_width(), _w), line_height()}; }

void rect_label::set_size(int width, int height) {
    _w = width;
    _h = height;
    align(_align_mode);
    update_shown_text();
}

void rect_label::update_shown_text() { _shown_text = _text; }

// Mode 1 centres both ways, mode 3 sets only the vertical offset, and mode 0 returns to the top
// left corner. In a 100 by 30 rectangle, text of 40 by 16 gets offsets 30 and 7 in mode 1. A line
// taller than the rectangle would give a negative offset, which half raises to 0.
void rect_label::align(int mode) {
    _align_mode = mode;
    const ui_point t = get_text_size();
    auto half = [](int v) { return std::max(v / 2, 0); };
    if (mode == 0) {
        _x_offset = _y_offset = 0;
    } else if (mode == 1) {
        _x_offset = half(_w - t.x);
        _y_offset = half(_h - t.y);
    } else if (mode == 3) {
        _y_offset = half(_h - t.y);
    }
}

// ---- clickable_label -----------------------------------------------------------

clickable_label::clickable_label(const char* text, std::uint16_t colour, int font_id)
    : clickable_label(std::make_unique<label>(text, colour, font_id), colour) {}

clickable_label::clickable_label(std::unique_ptr<label> inner, std::uint16_t colour)
    : _normal_color(colour), _label(std::move(inner)) {
    _state = 0;
    fit_rect_to_inner();
}

clickable_label::~clickable_label() = default;
const char* clickable_label::type_name() const { return "clickable_label"; }

// Must run after each change of the inner label's size. Parent rectangles only grow here, so a
// shorter text leaves them as wide as before.
void clickable_label::fit_rect_to_inner() {
    _rect = ui_rect{0, 0, _label->_w, _label->_h};
    grow_parent_rects(this, parent_panel(this));
}

int* clickable_label::get_size() {
    _size[0] = _label->_w;
    _size[1] = _label->_h;
    return _size;
}

void clickable_label::set_text(const char* text, int font_id) {
    _label->set_text(text, font_id);
    fit_rect_to_inner();
}

const char* clickable_label::get_text() { return _label->get_text(); }
ui_point clickable_label::get_text_size() { return _label->get_text_size(); }

// The base class moves _state, so the old value is kept to tell on_mouse_state whether the colour
// needs another look.
int clickable_label::process_mouse(int flags, ui_mouse_event* event, ui_point point) {
    const int before = _state;
    const int r = click_uiobject::process_mouse(flags, event, point);
    on_mouse_state(before != _state, event);
    return r;
}

void clickable_label::on_mouse_state(int flag, ui_mouse_event*) {
    if (!flag) return;
    _label->_color = (_state == 2 || _state == 3) ? _highlight_color : _normal_color;
}

// Presses from code: a repeated press in state 3 queues no second message.
void clickable_label::press() {
    if (_state != 3) _label->_color = _highlight_color;
    if (_state == 4 || _state == 3) return;
    _state = 3;
    queue_message(ui_left_down);
}

// ui_click is queued only when state 3 came before, so press() followed by click() sends one of
// each message, while click() alone just moves to state 2.
void clickable_label::click() {
    if (_state != 2) _label->_color = _highlight_color;
    if (_state == 4) return;
    const bool pressed = _state == 3;
    _state = 2;
    if (pressed) queue_message(ui_click);
}

void clickable_label::draw(gfx::WCanvas* canvas) {
    const ui_point p = abs_position(this);
    // State 3 shifts the text one pixel right and down, so a label at 10, 20 is drawn at 11, 21.
    const int d = _state == 3 ? 1 : 0;
    _label->draw_text_at(canvas, p.x + d, p.y + d);
}

// ---- rect_click_label ----------------------------------------------------------

rect_click_label::rect_click_label(int width, int height, const char* text, std::uint16_t colour, int font_id)
    : clickable_label(std::make_unique<rect_label>(width, height, text, colour, font_id), colour) {}

rect_click_label::~rect_click_label() = default;

// No refit is needed, since the inner rect_label keeps its size when its text changes.
void rect_click_label::set_text(const char* text, int font_id) { _label->set_text(text, font_id); }

void rect_click_label::set_size(int width, int height) {
    _label->set_size(width, height);
    fit_rect_to_inner();
}

void rect_click_label::align(int mode) { inner_rect()->align(mode); }

// ---- box -----------------------------------------------------------------------

box::box(int width, int height, std::uint16_t colour) : _box(std::max(width, 0), std::max(height, 0), colour) {
    _w = width;
    _h = height;
    _rect = ui_rect{0, 0, width, height};
    grow_parent_rects(this, parent_panel(this));
}

box::~box() = default;
const char* box::type_name() const { return "box"; }

// The widget keeps the size as given, while the drawing is held at 0 or above: a width of -5
// leaves _w at -5 and the drawn width at 0.
void box::set_size(int width, int height) {
    _w = width;
    _h = height;
    _rect = ui_rect{0, 0, width, height};
    grow_parent_rects(this, parent_panel(this));
    _box.box()->w = std::max(width, 0);
    _box.box()->h = std::max(height, 0);
}

void box::draw(gfx::WCanvas* canvas) {
    const ui_point p = abs_position(this);
    canvas->SetDrawPos(p.x, p.y);
    if (_alpha == 255) {
        canvas->Draw(&_box, 0);
    } else {
        // The opacity is copied at draw time, so set_alpha takes effect with the next draw.
        _box.box()->opacity = _alpha;
        canvas->Draw(&_box, 3);
    }
}

}  // namespace gamengine::gui
