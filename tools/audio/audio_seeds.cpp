// Writes the seed files of the music-data fuzz target into the folder given:
// one kind byte (0 WAV, 1 Ogg, 2 MP3) followed by a short tone track.
#include "tools/audio/audio_encode.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: audio_seeds FOLDER\n");
        return 2;
    }
    namespace e = audio_encode;
    const std::string dir = argv[1];
    auto put = [&](const char* name, char kind, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << kind << bytes;
    };
    put("seed_wav16", 0, e::wav(e::tone(200, 1), 1, 8000));
    put("seed_wav8_stereo", 0, e::wav(e::tone(100, 2), 2, 8000, 8));
    put("seed_ogg", 1, e::ogg(e::tone(3000, 1), 1, 8000, 0.0f));
    put("seed_mp3", 2, e::mp3(e::tone(2304, 1), 1, 8000, 16));
    return 0;
}
