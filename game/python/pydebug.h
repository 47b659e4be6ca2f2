#pragma once
// The debug console's commands and the module pydebug.
//
// A line typed into the console is taken once a frame: "remote" and
// "local" switch the script debugger's mode, "debug <command>" passes a
// command to it, "close" hides the console; any other line goes to the
// debugger or, in local mode, runs as script source.

// 0 at start, 1 remote, 2 local.
extern int g_debugger_mode;

// Called once a frame by the frame loop's hot-key step.
void process_console_cmd();
