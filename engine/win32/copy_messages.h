#pragma once
// The messages other running copies send this one (0x7F2 a download request,
// 0x7F3 its answer): the main window's handlers pass them to the game's
// download hand-off through these hooks. Unset, they are ignored (0).
#include "platform/messages.h"

namespace win32shell {

struct copy_message_hooks {
    bool (*on_cmd_download)(WPARAM sender, LPARAM sequence) = nullptr;
    bool (*on_cmd_downloaded)(WPARAM result, LPARAM sequence) = nullptr;
};
void set_copy_message_hooks(const copy_message_hooks& hooks);
const copy_message_hooks& get_copy_message_hooks();

}  // namespace win32shell
