#pragma once
// Registration of the types that join the widgets and the world: the
// character preview widget ("character"), panel transforms ("uitransform")
// and speech bubbles ("wbubble"). Main thread only.
#include <string_view>

class argument;
namespace gamengine::gui {
class uiobject;
}

namespace game::uiworld {

// How a widget type reaches the widget factory: the factory's own
// registration call (type name, creator from the property table).
using widget_creator = gamengine::gui::uiobject* (*)(const argument& properties);
using widget_registrar = void (*)(std::string_view type, widget_creator create);

void register_character_widget(widget_registrar regist);
void register_transform_type();
void register_bubble_type();

// All three, and the panels' calls to their transforms.
void init_uiworld_types(widget_registrar regist);

}  // namespace game::uiworld
