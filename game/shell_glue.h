#pragma once
// Joins the parts of the running game that are built apart: the frame loop's
// game mode and canvas, the window-size switches, the chat window, the
// screenshot and the script module pyapp's host table. Each part leaves a
// hook table for the others; this fills the entries nobody else fills.
namespace game {

// Once at start, after install_screen_shell (it keeps what that one set).
void install_shell_glue();

}  // namespace game
