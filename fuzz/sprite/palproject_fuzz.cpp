// Palette project reading, then base colours and both palette makers with
// indices taken from the input's last bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/sprite/wpalproject.h"

namespace {
// Loads the input as a palette project and stops there if it is refused. Otherwise it sets a base
// from generated banks, then runs both palette makers on one index per part.
void quiet(const char*, const char*, int, const char*, const char*) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gfx::set_assert_sink(quiet);
    sprite::resource_hooks h;
    h.trace = [](const char*, int, const char*) {};
    sprite::set_resource_hooks(h);

    sprite::WPalProject pp;
    if (!pp.LoadMemory("f.pp", data, size)) return 0;
    std::vector<uint16_t> banks(4 * 256);
    for (size_t i = 0; i < banks.size(); ++i) banks[i] = uint16_t(i * 2654435761u >> 7);
    pp.SetBase(size > 0 ? int(data[0] % 8) : 4, banks);
    std::vector<int> idx(size_t(pp.part_count()));
    // Gives -1 to 50, read backwards from the last byte: 52 gives -1 and 51 gives 50. Parts beyond
    // the input's length get 0.
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = size > i ? int(data[size - 1 - i] % 52) - 1 : 0;
    std::vector<uint16_t> dest(7 * 256);
    pp.MakePalette(idx, dest);
    pp.MakePaletteLevel(idx, dest, size > 1 ? int(data[1] % 17) : 9);
    return 0;
}
