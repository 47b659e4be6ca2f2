/*
 * Paints three kinds of window background out of smaller parts. border and arcborder put plain
 * colour boxes at their absolute position, while frame lays nine image pieces around a centre.
 * border and frame work out their geometry when the size is set and keep it, in the key points of
 * the boxes or in _skin_pos and the clipped pieces; arcborder derives its shape from _w and _h at
 * each draw. frame must have its pictures loaded before set_size, because the corner sizes come
 * from them.
 */
#include "game/gui/frame.h"

#include <algorithm>
#include <string>

#include "engine/gfx/gxcanvas.h"
#include "game/gui/panel.h"

namespace gamengine::gui {

namespace {
panel* parent_panel(uiobject* w) { return w->_parent ? w->_parent->as_panel() : nullptr; }

void put(gfx::WCanvas* canvas, gfx::WBox& box, int x, int y, int style) {
    canvas->SetDrawPos(x, y);
    canvas->Draw(&box, style);
}
// Negative sizes become 0, so a border too thick for its width gets an empty fill: w = 6 with t =
// 4 gives -2, stored as 0.
void size_box(gfx::WBox& box, int w, int h) {
    box.box()->w = std::max(w, 0);
    box.box()->h = std::max(h, 0);
}
// Boxes are drawn at the draw position minus their key point.
void key_box(gfx::WBox& box, int x, int y) {
    box.box()->x = -x;
    box.box()->y = -y;
}
}  // namespace

// ---- border --------------------------------------------------------------------

border::border(int thickness, int width, int height, std::uint16_t fill, std::uint16_t frame_colour)
    : _fill(0, 0, fill), _left_edge(0, 0, frame_colour), _right_edge(0, 0, frame_colour),
      _top_edge(0, 0, frame_colour), _bottom_edge(0, 0, frame_colour) {
    set_border_size(thickness, width, height);
}

border::~border() = default;
const char* border::type_name() const { return "border"; }

// With t = 2, w = 100 and h = 50 the fill is 96 by 46 at 2, 2, the right edge starts at x = 98 and
// the bottom edge at y = 48. The edges run the full length and overlap in the corners, which does
// not show because they share one colour.
void border::set_border_size(int t, int w, int h) {
    _thickness = t;
    size_box(_fill, w - 2 * t, h - 2 * t);
    key_box(_fill, t, t);
    size_box(_left_edge, t, h);
    key_box(_left_edge, 0, 0);
    size_box(_right_edge, t, h);
    key_box(_right_edge, w - t, 0);
    size_box(_top_edge, w, t);
    key_box(_top_edge, 0, 0);
    size_box(_bottom_edge, w, t);
    key_box(_bottom_edge, 0, h - t);
    _rect = ui_rect{0, 0, w, h};
    grow_parent_rects(this, parent_panel(this));
    _w = w;
    _h = h;
}

void border::set_border_color(std::uint16_t c) {
    for (gfx::WBox* b : {&_left_edge, &_right_edge, &_top_edge, &_bottom_edge}) b->box()->color = c;
}

void border::draw(gfx::WCanvas* canvas) {
    // All five boxes are drawn at this same point; their key points move them into place.
    const ui_point p = abs_position(this);
    put(canvas, _left_edge, p.x, p.y, 0);
    put(canvas, _right_edge, p.x, p.y, 0);
    put(canvas, _top_edge, p.x, p.y, 0);
    put(canvas, _bottom_edge, p.x, p.y, 0);
    // _alpha acts on the fill alone; the edges are drawn the same way whatever its value.
    if (_alpha == 255) {
        put(canvas, _fill, p.x, p.y, 0);
    } else {
        _fill.box()->opacity = _alpha;
        put(canvas, _fill, p.x, p.y, 3);
    }
}

// At _alpha 0 no point counts as covered, not even one on the edges, which draw still paints.
bool border::is_cover_abs(ui_point p) { return _alpha != 0 && click_uiobject::is_cover_abs(p); }

// ---- arcborder -----------------------------------------------------------------

arcborder::arcborder(int width, int height, std::uint16_t fill, std::uint16_t frame_colour)
    : _fill_colour(fill), _border_colour(frame_colour) {
    _rect = ui_rect{0, 0, width, height};
    _w = width;
    _h = height;
}

arcborder::~arcborder() = default;
const char* arcborder::type_name() const { return "click_uiobject"; }

void arcborder::set_border_size(int width, int height) {
    _rect = ui_rect{0, 0, width, height};
    grow_parent_rects(this, parent_panel(this));
    _w = width;
    _h = height;
}

bool arcborder::is_cover_abs(ui_point p) { return _alpha != 0 && click_uiobject::is_cover_abs(p); }

void arcborder::draw(gfx::WCanvas* canvas) {
    const ui_point a = abs_position(this);
    const int w = _w, h = _h;
    gfx::WBox dot(1, 1, _border_colour);
    auto at = [&](int x, int y, int style) { put(canvas, dot, a.x + x, a.y + y, style); };
    // Each row holds the x and y direction into the shape, then which side the corner is on (0 or
    // 1, multiplied by w and h). With w = 100 the point {1, 2} lands on 99, 2 for the second row.
    static constexpr int corner[4][4] = {{1, 1, 0, 0}, {-1, 1, 1, 0}, {1, -1, 0, 1}, {-1, -1, 1, 1}};
    static constexpr int points[7][2] = {{0, 4}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {3, 1}, {4, 0}};
    for (const auto& c : corner)
        for (const auto& pt : points) at(c[2] * w + c[0] * pt[0], c[3] * h + c[1] * pt[1], 0);
    size_box(dot, 1, h - 6);
    at(0, 3, 0);
    at(w, 3, 0);
    size_box(dot, w - 6, 1);
    at(3, 0, 0);
    at(3, h, 0);
    // The outline is done, so the same box is recoloured for the fill; doing this earlier would
    // paint the outline in the fill colour.
    dot.box()->color = _fill_colour;
    dot.box()->opacity = _alpha;
    // The three fill bands must not overlap, or the translucent colour would be blended twice. For
    // h = 50 they take rows 1 to 3, 47 to 49 and 4 to 46.
    size_box(dot, w - 3, 3);
    at(2, 1, 3);
    at(2, h - 3, 3);
    size_box(dot, w - 1, h - 7);
    at(1, 4, 3);
}

// ---- frame ---------------------------------------------------------------------

frame::frame() {
    for (image*& piece : _skin) {
        piece = new image("", "skin");
        // The frame holds its own reference to each piece and gives it back in the destructor.
        add_ref(piece);
    }
    load_skin();
    set_size(100, 100);
}

frame::~frame() {
    for (image*& piece : _skin) {
        if (piece) piece->release(1);
        piece = nullptr;
    }
}

const char* frame::type_name() const { return "click_uiobject"; }

// set_image drops the clipped copy of a piece, so set_size has to follow a reload to cut the
// pieces to the frame again.
void frame::load_skin() {
    for (int i = 0; i < 9; ++i) _skin[std::size_t(i)]->set_image((std::string("frame/11/") + k_skin_files[i]).c_str(), "skin");
}

void frame::set_size(int W, int H) {
    _w = W;
    _h = H;
    // A piece that failed to load counts as size 0, so its neighbours close the gap. clip leaves
    // _w and _h alone, so these remain the full picture sizes on later calls.
    auto wid = [&](int i) { return _skin[std::size_t(i)]->picture() ? _skin[std::size_t(i)]->_w : 0; };
    auto hei = [&](int i) { return _skin[std::size_t(i)]->picture() ? _skin[std::size_t(i)]->_h : 0; };
    enum { lt, top, rt, left, bg, right, lb, bottom, rb };
    const int L = std::max(wid(lt), wid(left)), R = std::max(wid(rt), wid(right));
    const int T = std::max(hei(lt), hei(top)), B = std::max(hei(lb), hei(bottom));
    // For a 300 by 200 frame with L = R = 20, T = 30 and B = 10, X is 280 and Y is 190, which
    // leaves a centre of 260 by 160.
    const int X = W - R, Y = H - B;
    const ui_point pos[9] = {{0, 0}, {L, 0}, {X, 0}, {0, T}, {L, T}, {X, T}, {0, Y}, {L, Y}, {X, Y}};
    for (int i = 0; i < 9; ++i) {
        _skin_pos[std::size_t(i)] = pos[i];
        _skin[std::size_t(i)]->_x = pos[i].x;
        _skin[std::size_t(i)]->_y = pos[i].y;
    }
    // Sides and centre are cut to the span between the corners, not stretched; the corners are
    // shown whole.
    _skin[top]->clip(ui_rect{0, 0, X - L, hei(top)});
    _skin[bottom]->clip(ui_rect{0, 0, X - L, hei(bottom)});
    _skin[left]->clip(ui_rect{0, 0, wid(left), Y - T});
    _skin[right]->clip(ui_rect{0, 0, wid(right), Y - T});
    _skin[bg]->clip(ui_rect{0, 0, X - L, Y - T});
}

void frame::draw(gfx::WCanvas* canvas) {
    for (std::size_t i = 0; i < 9; ++i) {
        image* piece = _skin[i];
        // The pieces get no parent here, so their positions are set again from the frame's at each
        // draw; that is how the skin follows a moved frame.
        piece->_x = _x + _skin_pos[i].x;
        piece->_y = _y + _skin_pos[i].y;
        piece->render(canvas);
    }
}

}  // namespace gamengine::gui
