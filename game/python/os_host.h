#pragma once
// What the modules pyos and pywin32 reach of the game shell: the main window
// with its active and looping-sound flags, the command line, and the shell's
// window operations. The shell fills the table at start; an operation left
// null does nothing and answers 0, so the modules stay callable in a shell
// that does not have it (and in tests, which fill in their own).
#include <cstdint>
#include <string>

#include "platform/window.h"

// 1 while the canvas draws through the renderer library.
extern int g_OpenGLCanvas;

struct script_os_host {
    platform::WindowHandle (*main_window)() = nullptr;
    bool (*window_active)() = nullptr;             // the main window's active flag
    void (*set_looping_sound)(bool on) = nullptr;  // the looping-sound flag
    std::string (*command_line)() = nullptr;

    bool (*toggle_fullscreen)() = nullptr;
    void (*switch_screen)(int preset, bool fullscreen) = nullptr;
    void (*shake_window)(int amplitude) = nullptr;
    void (*save_screenshot)(int left, int top, int right, int bottom) = nullptr;
    // Whether OpenGL 2.0 can be used with the main window.
    bool (*check_opengl)() = nullptr;
    // Makes the canvas anew as the OpenGL (true) or the software canvas,
    // with the renderer's device on the main window to match, and sets
    // g_OpenGLCanvas. False when the window cannot draw through OpenGL 2.0:
    // then nothing changes.
    bool (*switch_canvas)(bool opengl) = nullptr;
    // The chat window: built on first use; shown or hidden, and its size.
    void (*show_chat_window)(bool show) = nullptr;
    void (*chat_window_size)(int* width, int* height) = nullptr;
    // The base data's micro-client flags (pyapp.set_base_data).
    void (*init_micro_client)(bool micro, bool second) = nullptr;
};

void set_script_os_host(const script_os_host& host);
const script_os_host& script_os();

// The video player's program (an absolute path; "/usr/bin/ffplay" unless a
// test sets a stand-in). Empty: back to the default.
void set_video_player_program(const std::string& absolute_path);

namespace gamepy {
// The checks play_video makes before it starts anything: the path names a
// regular file inside the installation folder `root` (the folder the
// program runs in), after every link and ".." is resolved. Its absolute
// path, or empty when it is refused.
std::string local_video_path(const std::string& path, const std::string& root);
}  // namespace gamepy
