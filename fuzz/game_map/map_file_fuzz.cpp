// ".map" files: the table reader, then the decoding of the first blocks.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx/gxfilex.h"
#include "game/map/mapdata.h"

namespace {
bool no(const std::string&) { return false; }
void none(const std::string&) {}
int quiet(const char*, int, const char*) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The hooks are process-wide and need no input bytes, so the static installs them once, on the
    // first run.
    static const bool ready = [] {
        gfx::set_file_access_hooks({no, none, quiet});
        return true;
    }();
    (void)ready;
    std::vector<uint8_t> bytes(data, data + size);
    // The opener ignores the name, so whichever file the map code asks for is this input. It holds
    // bytes by reference.
    game::map::set_file_opener([&bytes](const std::string&, bool) { return game::map::memory_source(bytes); });
    game::map::mapdata_normal d;
    int error = 0;
    if (d.open(1, &error)) {
        // At most 4 blocks keep a run short; the last argument alternates, true for even blocks.
        const int blocks = std::min(d.block_count(), 4);
        game::map::mapblock block;
        for (int b = 0; b < blocks; ++b) game::map::load_block(&block, &d, b, b % 2 == 0);
    }
    int w = 0, h = 0;
    game::map::get_map_size(1, &w, &h);
    // bytes dies on return, so the opener that refers to it must be removed first.
    game::map::set_file_opener({});
    return 0;
}
