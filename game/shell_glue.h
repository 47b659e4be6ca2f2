#pragma once
// Joins the parts of the running game that are built apart where the frame's
// own joins leave an entry open: the font files, the chat window's docking,
// the screenshots' window pixels and Print Screen, pyapp's world counts.
namespace game {

// Once at start, after the frame's joins (it keeps what they set).
void install_shell_glue();

}  // namespace game
