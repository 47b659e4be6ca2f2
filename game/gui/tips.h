#pragma once
// The tooltip: one program-wide box with a white background, a black frame
// and black text, drawn over every widget; type 1 hands showing and hiding
// to the script function game.show_tips. Main thread only.
#include <memory>
#include <string>

#include "engine/gfx/geometry.h"
#include "game/gui/click.h"

namespace gfx {
struct FontRecord;
}

namespace gamengine::gui {

class tips {
public:
    tips();
    void show(const char* text, int type, ui_point position, click_uiobject* owner);
    void hide();
    void draw(gfx::WCanvas* canvas, const ui_mouse_event* event);
    // The draw sort's check: hides the tooltip when its owner is released,
    // no longer under the mouse, disabled, or hidden with an ancestor.
    void check_owner();
    // Lets go of the owner without telling the scripts (the game's stop
    // steps, before the text pool the owner's atoms come from is emptied).
    void drop_owner();
    // Shutdown: drops the owner and forgets the font.
    void shutdown();

    bool hidden() const { return _hidden != 0; }
    click_uiobject* owner() const { return _owner.get(); }
    float countdown() const { return _countdown; }
    ui_point draw_pos() const { return _draw_pos; }
    const std::string& text() const { return _text; }
    int text_width() const { return _text_width; }

private:
    gfx::WBox _top, _bottom, _left, _right, _background;
    gfx::FontRecord* _font = nullptr;
    ui_point _show_pos;
    ui_point _draw_pos;
    std::uint8_t _reposition = 0;
    std::uint8_t _hidden = 1;
    float _countdown = 0;
    int _font_id = 0;
    int _tips_type = 0;
    ui_ref<click_uiobject> _owner;
    std::string _text;
    int _text_width = 0;
};

tips& get_tips();

}  // namespace gamengine::gui
