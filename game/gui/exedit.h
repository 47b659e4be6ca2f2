#pragma once
// Edit boxes: the single-line box that scrolls sideways and the multi-line
// box that wraps and scrolls by lines. Characters are kept with their glyph
// widths and shown through a text layout with the "#" codes off. Exactly one
// box at a time owns the keyboard (the active edit box): the frame calls its
// process_keys with the characters and keys of the input ring. Main thread
// only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/gui/click.h"
#include "game/gui/text_layout.h"

namespace gfx {
struct FontRecord;
}

namespace gamengine::gui {

class panel;

enum edit_style : int { edit_normal = 0, edit_password = 1, edit_number = 2 };

// One character: the whole code point (above U+FFFF too) and its width.
struct edit_char {
    std::int32_t code = 0;
    std::int16_t width = 0;
    std::uint8_t flag = 0;
};

class exedit : public click_uiobject {
public:
    exedit(int width, int height, std::uint16_t colour, int style, int font_id);
    ~exedit() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    void set_hide(int state) override;
    void raise() override {}
    void on_message(int code) override;
    void release(int arg) override;
    void set_text(const char* text, int unused) override;
    void set_font(int font_id) override;
    const char* get_text() override;
    void set_image(const char*, const char*) override {}
    void on_mouse_state(int, ui_mouse_event*) override {}
    void press() override;
    void click() override;

    virtual void process_keys();
    virtual void create_layout(int width);
    virtual void set_show_size(int w, int h);
    virtual void add_text(const char* utf8);
    virtual void set_active(bool flag);
    virtual void clear();
    virtual void set_caret(int index);
    // False when the character is refused.
    virtual bool add_char(int code);
    virtual void focus();
    virtual int first_shown_for(int index);
    virtual void release_layout();
    virtual void move_line(int) {}
    virtual void caret_from_mouse();
    virtual void set_max_count(int n) { _max_count = n; }

    void set_disable_context(bool flag);
    bool is_active() const { return active_edit == this; }
    // Switches the input method as the active edit box wants it (off for a
    // box that asked for it off and for a password box); nothing without an
    // active box. The start steps call it after their own switch.
    static void apply_input_method();
    int count() const { return int(_data.size()); }
    const std::vector<edit_char>& chars() const { return _data; }
    // The caret point of the last draw (where the input method window goes).
    ui_point caret_point() const { return _caret_point; }

    // Micro-client panel adjustment.
    static void adjust_panel(exedit* box, bool save);
    static void restore_adjust_panel();
    static void finish_adjust();
    void set_adjust(panel* p, float fraction, int offset);

    static exedit* active_edit;
    static exedit* adjusted_edit;

    std::unique_ptr<text_layout> _layout;
    int _no_adjust = 1;
    int _blink_hidden = 10, _blink_shown = 20;
    int _width = 0, _height = 0;
    int _line_height = 0;
    int _bar_half = 0, _star_width = 0;
    std::uint8_t _ime_off = 0;
    gfx::FontRecord* _font = nullptr;
    int _font_id = 0;
    std::uint8_t _password = 0;
    std::uint8_t _dirty = 1;
    std::uint16_t _color = 0;
    int _first = 0, _last = 0, _caret = 0;
    int _blink = 0;
    int _byte_count = 0;
    int _max_count = -1;
    std::vector<edit_char> _data;
    std::string _scratch;
    int _style = 0;
    ui_point _saved_panel_pos;
    ui_ref<panel> _adjust_panel;  // held: a script may release the panel first
    float _adjust_fraction = 0;
    int _adjust_offset = 0;

protected:
    int char_width(int code) const;
    void delete_before(int p);
    void append_shown(std::string& out, const edit_char& c) const;
    // Caret drawing and the input method; `found` tells whether the caret
    // point was met while the shown text was built.
    void draw_caret(gfx::WCanvas* canvas, ui_point box, ui_point caret, bool found);
    ui_point _caret_point;
    int _pending_high = 0;  // a UTF-16 high surrogate waiting for its pair
};

class multiedit : public exedit {
public:
    multiedit(int width, int height, std::uint16_t colour, int style, int font_id);
    ~multiedit() override;
    void draw(gfx::WCanvas* canvas) override;
    const char* get_text() override;
    void set_caret(int index) override;
    int first_shown_for(int index) override { return index; }
    void move_line(int direction) override;
    void caret_from_mouse() override;

    // Starts of the visual lines of the whole text: a newline ends its line
    // (and belongs to it), a character that would pass the box width starts
    // the next one. Always at least one line (starting at 0).
    std::vector<int> line_starts() const;
    int line_of(const std::vector<int>& starts, int index) const;
    int visible_lines() const;
    // Index of the first character that no longer fits the box (count()
    // when all fit).
    int visible_end() const;

    int _caret_line = 0;
    std::vector<int> _line_lengths{0};
};

// The screen height the panel adjustment works with (the game window's
// client height).
void set_edit_screen_height(int h);

// The frame's keyboard step: process_keys of the active box, its messages,
// and in micro-client mode the panel adjustment.
void process_active_edit();

std::string utf8_of(int code_point);

}  // namespace gamengine::gui
