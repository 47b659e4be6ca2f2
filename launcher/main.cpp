// The launcher program: the update and the start of the game.
#include <string>
#include <vector>

#include "launcher/launcher_app.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    launcher::ClauncherApp& app = launcher::theApp();
    app.InitInstance(args);
    return app.ExitInstance();
}
