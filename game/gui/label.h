/*
 * A label's size follows its text, and a rect_label keeps its size and moves the text inside it.
 * Drawing, measuring and resizing are virtual in label, so a clickable wrapper can drive either
 * kind through one label pointer. The wrapper adds the mouse state and the colours, and the box
 * needs no label at all.
 */
#pragma once
// Plain text and colour widgets: a one-line label, a label inside a fixed
// rectangle with alignment, their clickable wrappers that switch colour with
// the mouse state, and a filled box. "#" means nothing here. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/gfx/geometry.h"
#include "game/gui/click.h"

namespace gfx {
struct FontRecord;
}

namespace gamengine::gui {

class label : public uiobject {
public:
    label(const char* text, std::uint16_t colour, int font_id);
    ~label() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    void set_text(const char* text, int font_id) override;
    // The font changes only through set_text, which also measures the text again.
    void set_font(int) override {}
    const char* get_text() override { return _text.c_str(); }

    virtual void draw_text_at(gfx::WCanvas* canvas, int x, int y);
    virtual ui_point get_text_size();
    // Ignored here because the size comes from the text; rect_label overrides it.
    virtual void set_size(int, int) {}

    int text_width() const;
    int line_height() const;

    // Looked up from _font_id by set_text and not released by the label.
    gfx::FontRecord* _font = nullptr;
    int _font_id = 0;
    std::uint16_t _color = 0, _color2 = 0, _edge_color = 0x2963;
    std::string _text;
};

class rect_label : public label {
public:
    rect_label(int width, int height, const char* text, std::uint16_t colour, int font_id);
    ~rect_label() override;
    void draw(gfx::WCanvas* canvas) override;
    void set_text(const char* text, int font_id) override;
    void draw_text_at(gfx::WCanvas* canvas, int x, int y) override;
    ui_point get_text_size() override;
    void set_size(int width, int height) override;
    // Override point for drawing something other than _text; set_text and set_size both call it
    // after aligning.
    virtual void update_shown_text();
    virtual void align(int mode);

    std::string _shown_text;
    int _x_offset = 0, _y_offset = 0;
    int _align_mode = 0;
};

class clickable_label : public click_uiobject {
public:
    clickable_label(const char* text, std::uint16_t colour, int font_id);
    ~clickable_label() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    int process_mouse(int flags, ui_mouse_event* event, ui_point point) override;
    // Returns the widget's own two-element array, width then height, refilled by each call. The
    // caller must not free it or use it after the widget is gone.
    int* get_size() override;
    void set_text(const char* text, int font_id) override;
    void set_font(int) override {}
    const char* get_text() override;
    void on_mouse_state(int flag, ui_mouse_event* event) override;
    void press() override;
    void click() override;
    virtual ui_point get_text_size();

    label* inner() const { return _label.get(); }

    // The normal and highlight colours are copied into the inner label when the state changes;
    // states 2 and 3 use the highlight.
    std::uint16_t _normal_color = 0, _color2 = 0, _edge_color = 0x2963, _highlight_color = 0xF800;

protected:
    // Takes over the label, which must not be null because its size is read at once.
    clickable_label(std::unique_ptr<label> inner, std::uint16_t colour);
    void fit_rect_to_inner();
    std::unique_ptr<label> _label;
    int _size[2] = {0, 0};
};

class rect_click_label : public clickable_label {
public:
    rect_click_label(int width, int height, const char* text, std::uint16_t colour, int font_id);
    ~rect_click_label() override;
    void set_text(const char* text, int font_id) override;
    virtual void set_size(int width, int height);
    virtual void align(int mode);
    // The cast holds because the constructor puts a rect_label into _label; a subclass that
    // replaces it must keep to that type.
    rect_label* inner_rect() const { return static_cast<rect_label*>(_label.get()); }
};

class box : public click_uiobject {
public:
    box(int width, int height, std::uint16_t colour);
    ~box() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    void set_text(const char*, int) override {}
    // Returns null, not an empty string, so callers have to check.
    const char* get_text() override { return nullptr; }

    // The script setters: the size (the box's own drawing never below 0),
    // the colour and the alpha.
    void set_size(int width, int height);
    void set_color(std::uint16_t colour) { _box.box()->color = colour; }
    void set_alpha(int alpha) { _alpha = alpha; }

    // Its width and height are kept apart from _w and _h, which may be negative.
    gfx::WBox _box;
    int _alpha = 255;
};

}  // namespace gamengine::gui
