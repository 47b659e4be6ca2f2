// The vell program: the game's steps handed to the window shell, the command
// line as one text, then WinMain.
#include <cstdio>
#include <string>

#include "engine/glbind/glbind.h"
#include "engine/win32/game_steps.h"
#include "engine/win32/main.h"
#include "game/game.h"
#include "game/shell_services.h"

namespace {
// Arguments joined by blanks; one holding a blank is put in double quotes,
// so the text reads as the command line of a Windows program.
std::string join_arguments(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!text.empty()) text += ' ';
        if (a.find_first_of(" \t") != std::string::npos || a.empty()) {
            text += '"';
            for (char c : a) {
                if (c == '"') text += '\\';
                text += c;
            }
            text += '"';
        } else {
            text += a;
        }
    }
    return text;
}
}  // namespace

int main(int argc, char** argv) {
    // Console lines keep their order with what the logs write beside them.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    win32shell::set_game_hooks(&game_shell_hooks());
    game::install_shell_services();
    // The renderer library answers the game's renderer calls from here on:
    // the file utility and the image callbacks are registered with it
    // before anything can draw.
    glbind::connect_renderer();
    std::string cl = join_arguments(argc, argv);
    return WinMain(nullptr, nullptr, cl.c_str(), 10 /* SW_SHOWDEFAULT */);
}
