#include "game/python/modules.h"

#include <iterator>

namespace gamepy {

namespace {
// Registration order: pyapp; the OS layer's pyos and pywin32; pyui; pymap;
// the world factory's type names, then pyworld; pydebug; pynet; pyaudio;
// pyrpc with its loader set. Modules not written yet have no line.
const script_module k_modules[] = {
    {"pyapp", PyInit_pyapp, "\tgame::pyapp::init();", nullptr},
    {"pyos", PyInit_pyos, nullptr, nullptr},
    {"pywin32", PyInit_pywin32, nullptr, nullptr},
    {"pyui", PyInit_pyui, "\tgame::pyui::init();", nullptr},
    {"pymap", PyInit_pymap, "\tgame::pymap::init();", nullptr},
    {"pyworld", PyInit_pyworld, "\tgame::pyworld::init();", nullptr},
    {"pydebug", PyInit_pydebug, "\tgame::pydebug::init();", nullptr},
    {"pynet", PyInit_pynet, "\tgame::pynet::init();", nullptr},
    {"pyaudio", PyInit_pyaudio, "\tgame::pyaudio::init();", nullptr},
    {"pyrpc", PyInit_pyrpc, "\tgame::pyrpc_init();", "load pyrpc failed."},
};
}  // namespace

const script_module* script_modules(std::size_t* count) {
    *count = std::size(k_modules);
    return k_modules;
}

}  // namespace gamepy
