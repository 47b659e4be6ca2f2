#pragma once
// Debian's DejaVu Sans (fonts-dejavu-core) served in place of the engine's
// default font file, for tests that draw text.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/gfx/fontres.h"

namespace vell_test {

inline constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A font file reader (gfx::set_font_file_reader) that answers the default
// font file with DejaVu Sans and nothing else.
inline bool dejavu_reader(const char* path, std::vector<std::uint8_t>* out) {
    if (std::strcmp(path, gfx::kDefaultFontFile) != 0) return false;
    std::ifstream in(kDejaVu, std::ios::binary | std::ios::ate);
    if (!in) return false;
    out->resize(size_t(in.tellg()));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(out->data()), std::streamsize(out->size())));
}

}  // namespace vell_test
