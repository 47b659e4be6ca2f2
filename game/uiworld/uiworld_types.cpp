/*
 * Hands the creators of the character widget, the panel transform and the speech bubble to the
 * factories that make objects by type name, and joins panels to their transforms.
 */
#include "game/uiworld/uiworld_types.h"

#include "game/uiworld/character.h"
#include "game/uiworld/ui_transform.h"
#include "game/uiworld/wbubble.h"
#include "game/world/stuff_factory.h"

namespace game::uiworld {

void register_character_widget(widget_registrar regist) {
    // Without a registrar just this widget is skipped; init_uiworld_types still registers the
    // rest.
    if (regist) regist("character", gamengine::gui::create_character);
}

void register_transform_type() {
    world::register_stuff_type("uitransform", []() -> gamengine::world::stuff* { return new world::ui_transform; });
}

void register_bubble_type() {
    world::register_stuff_type("wbubble", []() -> gamengine::world::stuff* { return new world::wbubble; });
}

void init_uiworld_types(widget_registrar regist) {
    register_character_widget(regist);
    register_transform_type();
    register_bubble_type();
    world::install_panel_transform_calls();
}

}  // namespace game::uiworld
