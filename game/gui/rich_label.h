#pragma once
// Rich-text widgets over one text layout: the label that grows downward as
// text is appended, the rectangle that shows the lines from a chosen one on,
// and the single clipped line from a chosen atom on. Link clicks reach the
// script object as 2065 + link id; hovering links can raise script events.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "game/gui/click.h"
#include "game/gui/text_layout.h"

namespace gamengine::gui {

// Typed text (a player's chat line) made safe to show in a rich label:
// every "#" is doubled, so it shows as itself and starts no code; a typed
// "#r" (or a multi-line box's own new line, which its text carries as "#r")
// shows as those two characters and breaks no line.
std::string escape_typed_text(std::string_view text);

class rich_label : public click_uiobject {
public:
    rich_label(int width, std::uint16_t colour, int font_id);
    ~rich_label() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    void update() override;
    void set_text(const char*, int) override {}
    void set_font(int) override {}
    const char* get_text() override { return _text.c_str(); }
    void click() override;

    virtual void check_hover_links();
    virtual void set_enable_image(bool flag) { _layout->pictures_enabled = flag; }
    virtual void draw_lines(int n) { _layout->max_lines_shown = n; }
    virtual void release_layout();
    virtual void add_text(const char* text);
    virtual void set_color(std::uint16_t c);
    virtual void set_color2(std::uint16_t c);
    virtual void set_edge_color(std::uint16_t c);
    virtual void set_font_id(int id);
    virtual void clear();
    virtual void set_show_size(int w, int h);
    virtual void set_icon_path(const char* folder) { _layout->emote_folder = folder ? folder : ""; }
    virtual void set_change(bool flag) { _layout->codes_enabled = flag; }
    virtual int get_click_id();
    virtual int get_line_amount() const { return int(_layout->lines.size()); }
    virtual int get_current_line_height(int line) const;
    virtual int get_real_height() const;
    virtual void set_line_space(int pixels) { _layout->line_spacing = pixels; }
    virtual int get_line_item_amount(int line) const;
    virtual text_size get_text_size() const;
    virtual int get_line_height() const { return _layout->default_line_height; }
    virtual void enable_mouse_enter(bool flag) { _mouse_enter = flag; }
    void set_show_item_amount(int n) { _layout->max_atoms_shown = n; }

    text_layout& layout() { return *_layout; }

    int _font_id = 0;
    int _hover_link = 0;
    std::uint16_t _color = 0, _color2 = 0, _edge_color = 0;
    std::unique_ptr<text_layout> _layout;
    std::string _text;
    std::uint8_t _mouse_enter = 0;

protected:
    virtual int first_line() const { return 0; }
    void grow();
};

class rich_rect : public rich_label {
public:
    rich_rect(int width, int height, std::uint16_t colour, int font_id);
    ~rich_rect() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    void add_text(const char* text) override;
    void clear() override;
    void set_show_size(int w, int h) override;
    text_size get_text_size() const override;
    int get_begin_line() const { return _begin_line; }
    void set_begin_line(int line) { _begin_line = line; }

    int _begin_line = 0;

protected:
    int first_line() const override { return _begin_line; }
};

class rich_line : public rich_rect {
public:
    rich_line(int width, int height, std::uint16_t colour, int font_id);
    ~rich_line() override;
    void draw(gfx::WCanvas* canvas) override;
    void set_show_size(int w, int h) override;
    void set_show_begin_pos(int line, int atom) {
        _begin_line = line;
        _begin_atom = std::max(atom, 0);
    }

    int _begin_atom = 0;
};

}  // namespace gamengine::gui
