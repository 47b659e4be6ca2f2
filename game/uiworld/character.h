#pragma once
// The character preview widget: one player figure inside a dialog (character
// creation, equipment and mount previews). It owns an action set of the
// world's figures and plays one action of one figure in one direction, with
// the same part layers (weapon, mount, treasures, palettes). Each completed
// loop of the action posts code 2063 to the widget. Main thread only.
#include <memory>
#include <string>

#include "game/gui/click.h"

class argument;
namespace game::world {
class wplayer_action;
}

namespace gamengine::gui {

class character : public click_uiobject {
public:
    character(const char* action_name, int figure, int direction, int weapon);
    ~character() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    bool is_cover_abs(ui_point p) override;
    ui_rect* get_rect() override;

    // The figure number (after the shape substitution) and its folder
    // "shape/char/%04d"; reloads the action.
    void set_character(int figure);
    // Reloads the action in the stored direction; the size and the click
    // rectangle become the frame's.
    void refresh();
    void set_direction(int direction);
    void set_action(const char* action_name);

    game::world::wplayer_action* action() const { return _action.get(); }

    int _figure = 0;
    std::string _shape_path;
    std::string _action_name;
    int _direction = 0;
    int _weapon = 0;

private:
    std::unique_ptr<game::world::wplayer_action> _action;
};

// The widget of the type name "character" from its properties "action",
// "shape", "direction" (0..7) and "weapon"; null, with a line naming the
// property, when a value is out of range.
uiobject* create_character(const argument& properties);

}  // namespace gamengine::gui
