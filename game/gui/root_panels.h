#pragma once
// The root panels the script host hands to the scripts: installs the calls
// by which init_panel makes the game root "g_GamePanel" and the login root
// "g_LoginPanel", and finds them again for the frame's mouse handling.
#include "game/gui/panel.h"

namespace gamengine::gui {

void install_root_panels();
// The root behind an object of a root-panel handle, or null when the
// object is not a root made by install_root_panels' calls.
panel_top* toolkit_root(const void* object);
panel_top* game_root();   // null before init_panel
panel_top* login_root();

}  // namespace gamengine::gui
