#pragma once
// The in-game update's entry points for the shell and the scripts, without
// the engine's headers (the engine names the launcher's utility interface,
// which the game's own modules do not see).
#include <string>

// Behind pyapp.start_autoupdate. The first call reads the configuration;
// later calls reuse it. False when a run is still under way (refused) or the
// engine cannot be made.
bool start_autoupdate(const std::string& section, const std::string& path_name);

// The scripts' go-ahead for the waiting run (pyapp.start_download); false
// with no engine.
bool give_autoupdate_go_ahead();

// At exit: aborts the run under way, joins its thread and frees the engine.
void stop_autoupdate();

// Forgets the configuration read by the first start (tests).
void reset_update_config();
