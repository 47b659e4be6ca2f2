/*
 * Three widgets show rich text through one text_layout: a label that grows with its text, a
 * rectangle of fixed height that starts at a chosen line, and a single clipped line. Appended text
 * goes to the layout, the laid-out size comes back into _rect, and grow() passes that on to the
 * parent panel, so a size has to be stored before grow() runs. Drawing also advances the layout's
 * animation, and for the first two it raises hover events for links. A click turns the link under
 * the mouse into a queued message.
 */
#include "game/gui/rich_label.h"

#include <algorithm>

#include "engine/gfx/fontres.h"
#include "game/gui/panel.h"
#include "game/python/gamepy.h"

namespace gamengine::gui {

namespace {
// Null when the widget has no parent or the parent is not a panel.
panel* parent_panel(uiobject* w) { return w->_parent ? w->_parent->as_panel() : nullptr; }
}  // namespace

// Doubling works because parse_code turns "##" into one "#" glyph: "a#r" becomes "a##r", which
// shows as "a#r" with the "r" as plain text.
std::string escape_typed_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    // Every '#' doubled, "#r" too: a typed line never breaks the line it
    // is shown in.
    for (const char c : text) {
        out += c;
        if (c == '#') out += '#';
    }
    return out;
}

// ---- rich_label ----------------------------------------------------------------

rich_label::rich_label(int width, std::uint16_t colour, int font_id) {
    _font_id = font_id ? font_id : gfx::default_font_id();
    _layout = std::make_unique<text_layout>(width);
    _layout->reflow(width, _font_id);
    _color = colour;
    // The default colour is what "#n" and reset() go back to, so it has to change together with
    // the current one.
    _layout->current_color = _layout->default_color = colour;
    _layout->second_color = 0;
    _layout->edge_color = _layout->default_edge_color = 0;
    _w = width ? width : 128;
    _h = 0;
}

rich_label::~rich_label() = default;
const char* rich_label::type_name() const { return "rich_label"; }

// The layout acts on every second tick only, so one update and one draw together make one
// animation step.
void rich_label::update() {
    if (_layout) _layout->tick();
}

// Leaves _layout null. add_text, update, draw and get_click_id check for that; the setters, clear
// and the size queries dereference it and need a live layout.
void rich_label::release_layout() { _layout.reset(); }

void rich_label::grow() { grow_parent_rects(this, parent_panel(this)); }

void rich_label::add_text(const char* text) {
    if (!text || !_layout) return;
    _text += text;
    _layout->add_text(text);
    _h = get_real_height();
    // The label is as wide as its wrap limit, even when the text is narrower; only the height
    // follows the content.
    _w = _layout->width_limit;
    _rect = ui_rect{0, 0, _w, _h};
    grow();
}

// Affects text added from now on: glyphs already laid out carry a copy of their colour.
void rich_label::set_color(std::uint16_t c) {
    _color = c;
    _layout->current_color = _layout->default_color = c;
}
void rich_label::set_color2(std::uint16_t c) {
    _color2 = c;
    _layout->second_color = c;
}
void rich_label::set_edge_color(std::uint16_t c) {
    _edge_color = c;
    _layout->edge_color = _layout->default_edge_color = c;
}

// Glyphs already laid out keep their own font. The new one applies to later text and to the
// minimum line height.
void rich_label::set_font_id(int id) {
    _font_id = id ? id : gfx::default_font_id();
    _layout->reflow(_w, _font_id);
}

void rich_label::clear() {
    _text.clear();
    _hover_link = 0;
    _layout->reset();
    _h = 0;
}

// The height argument is ignored, since a label's height comes from its lines; reflow must run
// before it is measured.
void rich_label::set_show_size(int w, int) {
    _layout->reflow(w, _font_id);
    _w = w;
    _h = get_real_height();
    _rect = ui_rect{0, 0, _w, _h};
    grow();
}

// The layout wants coordinates relative to its own corner. first_line() makes the search begin at
// the line shown on top, so a scrolled rich_rect hits the right link; 0 means no link.
int rich_label::get_click_id() {
    const ui_point m = mouse_position_for(this);
    const ui_point a = abs_position(this);
    return _layout ? _layout->link_at(first_line(), m.x - a.x, m.y - a.y) : 0;
}

int rich_label::get_current_line_height(int line) const {
    if (line < 0 || line >= get_line_amount()) return 0;
    return _layout->lines[std::size_t(line)]->height;
}

int rich_label::get_line_item_amount(int line) const {
    if (line < 0 || line >= get_line_amount()) return 0;
    return int(_layout->lines[std::size_t(line)]->atoms.size());
}

// The spacing lies between lines only, so the last one is taken off again: two lines of 16 with
// spacing 2 give 18 + 18 - 2 = 34.
int rich_label::get_real_height() const {
    if (_layout->lines.empty()) return 0;
    int h = 0;
    for (const auto& line : _layout->lines) h += _layout->line_height_of(*line) + _layout->line_spacing;
    return h - _layout->line_spacing;
}

text_size rich_label::get_text_size() const { return _layout->get_text_size(); }

void rich_label::draw(gfx::WCanvas* canvas) {
    if (!_layout) return;
    const ui_point p = abs_position(this);
    _layout->draw(canvas, p.x, p.y);
    _layout->tick();
    check_hover_links();
}

// The link message is queued before the base class handles the click; a negative code is replaced
// by ui_link_base.
void rich_label::click() {
    const int code = link_message(get_click_id());
    queue_message(code < 0 ? ui_link_base : code);
    click_uiobject::click();
}

void rich_label::check_hover_links() {
    if (!_mouse_enter) return;
    // Outside this state the link is forgotten without a leave event.
    if (_state != 2) {
        _hover_link = 0;
        return;
    }
    const int q = get_click_id();
    // Events are posted on a change only. Going from link 3 straight to link 5 posts an enter with
    // 5 and no leave for 3; the leave event comes when the mouse reaches a spot without a link.
    if (PyObject* o = script_object()) {
        if (q == 0 && _hover_link != 0)
            post_run_method(o, "mouse_leave_event", 0);
        else if (q != 0 && q != _hover_link)
            post_run_method(o, "mouse_enter_event", q);
    }
    _hover_link = q;
}

// ---- rich_rect -----------------------------------------------------------------

rich_rect::rich_rect(int width, int height, std::uint16_t colour, int font_id) : rich_label(width, colour, font_id) {
    // Here _h is the height of the view, not of the text, so adding or clearing text must leave it
    // alone.
    _h = height;
    const text_size s = _layout->fit_lines(0, height);
    _rect = ui_rect{0, 0, s.width, s.height};
    grow();
}

rich_rect::~rich_rect() = default;
const char* rich_rect::type_name() const { return "rich_rect"; }

void rich_rect::add_text(const char* text) {
    if (!text || !_layout) return;
    _text += text;
    _layout->add_text(text);
    const text_size s = get_text_size();
    _rect = ui_rect{0, 0, s.width, s.height};
    grow();
}

// Also scrolls back to the first line; _h stays, being the view height.
void rich_rect::clear() {
    _text.clear();
    _hover_link = 0;
    _layout->reset();
    _begin_line = 0;
}

void rich_rect::set_show_size(int w, int h) {
    // Both sizes are stored before measuring, because get_text_size() reads _h.
    _w = w;
    _h = h;
    _layout->reflow(w, _font_id);
    const text_size s = get_text_size();
    _rect = ui_rect{0, 0, s.width, s.height};
    grow();
}

text_size rich_rect::get_text_size() const { return _layout->fit_lines(_begin_line, _h); }

void rich_rect::draw(gfx::WCanvas* canvas) {
    if (!_layout) return;
    const ui_point p = abs_position(this);
    // With a negative first line nothing is drawn, but animation and hover handling go on.
    if (_begin_line >= 0) _layout->draw_from_line(_begin_line, canvas, _h, p.x, p.y);
    _layout->tick();
    check_hover_links();
}

// ---- rich_line -----------------------------------------------------------------

rich_line::rich_line(int width, int height, std::uint16_t colour, int font_id)
    : rich_rect(width, height, colour, font_id) {}

rich_line::~rich_line() = default;

// No reflow here: the text keeps its line breaks, and _w only sets where draw() clips.
void rich_line::set_show_size(int w, int h) {
    _w = w;
    _h = h;
}

void rich_line::draw(gfx::WCanvas* canvas) {
    if (!_layout || _layout->lines.empty()) return;
    const int n = int(_layout->lines.size());
    const int line = (_begin_line < 0 || _begin_line >= n) ? n - 1 : _begin_line;
    const ui_point p = abs_position(this);
    _layout->lines[std::size_t(line)]->draw_clipped(canvas, _layout->default_line_height, _begin_atom, _w,
                                                    _layout.get(), p.x, p.y);
    _layout->tick();
}

}  // namespace gamengine::gui
