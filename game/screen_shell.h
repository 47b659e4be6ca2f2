#pragma once
// The game's side of the window sizes, screenshots, micro-client hooks and
// the download hand-off: fills the shell's hook tables with the game's own
// parts (scripts, war map, pacing, root panels, sprite and graph caches).
namespace game::world {
class waction;
}
namespace gamengine::gui {
class uiobject;
}

// Once at start, after the script host's OS table is set.
void install_screen_shell();

// The scripts' base data: micro-client mode (forces the OpenGL canvas) and a
// second flag; both reach the widgets and the warriors (button hit tests,
// emote folder, edit-box panel lift, substituted battle actions). The first
// call loads the micro client's
// registries and starts the download service's size list; from then on the
// hand-off with other running copies starts once the main window exists.
void init_micro_client(bool micro, bool second);
bool micro_client_second_flag();

// A downloaded sprite file or picture was loaded again: the figures and
// widgets showing it take it again.
void on_sprite_loaded(const char* path);
void on_graph_loaded(const char* key);

// The action set a widget shows (a character preview), or null. The widget
// module that has such widgets installs it; unset, widgets give none.
void set_widget_action_finder(game::world::waction* (*finder)(gamengine::gui::uiobject* widget));
