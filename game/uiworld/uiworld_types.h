#pragma once
// Registration of the types that join the widgets and the world: the
// character preview widget ("character"), panel transforms ("uitransform")
// and speech bubbles ("wbubble"). Main thread only.
#include "game/gui/ui_factory.h"

namespace game::uiworld {

// How a widget type reaches the widget factory: the factory's own
// registration call gamengine::gui::regist_uiobject_type (type name,
// creator, the properties it reads). Null registers no widget type.
using widget_registrar = decltype(&gamengine::gui::regist_uiobject_type);

void register_character_widget(widget_registrar regist);
void register_transform_type();
void register_bubble_type();

// All three.
void init_uiworld_types(widget_registrar regist);

}  // namespace game::uiworld
