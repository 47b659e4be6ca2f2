// Sound files of any content as WAV, Ogg or MP3 sources (the first byte picks
// the kind): opening, decoding, rewinding and decoding again must stop
// cleanly and never report more bytes than were asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/zek/game_utility.h"
#include "game/audio/music_data.h"

namespace {

zek_dll::zek_utility* utility() {
    // The file is a loose "music/f.*" of the current folder (no pack by that
    // name exists), which the file layer serves like a member. The folder
    // stays current: libFuzzer's corpus paths may be relative to it.
    static zek_dll::zek_utility* u = [] {
        std::filesystem::create_directories("music");
        zek_dll::zek_utility* g = zek_dll::get_game_utility();
        g->set_path("data/", "");
        return g;
    }();
    return u;
}

void drain(IMusicData* d, int reads) {
    std::vector<unsigned char> buf(4099);
    for (int i = 0; i < reads; ++i) {
        const int n = d->Read(buf.data(), static_cast<int>(buf.size()));
        if (n < 0 || n > static_cast<int>(buf.size())) std::abort();
        if (n == 0) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    zek_dll::zek_utility* u = utility();
    static const char* const names[] = {"music/f.wav", "music/f.ogg", "music/f.mp3"};
    const char* name = names[data[0] % 3];
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    u->reset_file_state(name);
    std::unique_ptr<IMusicData> d = open_music_data(u, name, false);
    if (!d) return 0;
    if (frame_bytes(d->GetFormat()) == 0) std::abort();
    drain(d.get(), 64);
    if (d->Rewind()) drain(d.get(), 8);
    return 0;
}
