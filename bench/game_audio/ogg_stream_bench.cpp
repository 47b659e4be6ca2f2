// Streaming decode of an Ogg Vorbis track: our source (a pack member read
// through the file utility, decoded in the music player's 88200-byte chunks)
// beside a bare libvorbisfile loop over the same bytes in memory. Prints
// reference time / our time from the medians of eleven runs each (above
// 1.00x: ours is faster).
#include "bench/support/ratio.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_write.h"
#include "engine/zek/game_utility.h"
#include "game/audio/music.h"
#include "game/audio/music_data.h"
#include "platform/process.h"
#include "tools/audio/audio_encode.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Twenty seconds at this rate is 882,000 samples per channel. As 16-bit stereo that is 3,528,000
// bytes, or 40 chunks of 88,200.
constexpr int k_rate = 44100;
constexpr int k_seconds = 20;

// The track, in a pack written by the pack writer in a private folder.
struct track {
    std::string bytes;
    std::filesystem::path dir;
    track() {
        // The encoded track stays in memory for the reference loops, and the same bytes go into
        // the pack for ours.
        bytes = audio_encode::ogg(audio_encode::tone(k_rate * k_seconds, 2), 2, k_rate, 0.4f);
        // The process id keeps two runs at the same time out of each other's folder.
        dir = std::filesystem::temp_directory_path() / ("vell_ogg_bench." + std::to_string(platform::process_id()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "data");
        std::filesystem::create_directories(dir / "src");
        // The pack root and the source folder below are relative paths, so the directory must
        // change first. main puts the old one back.
        platform::set_current_dir(dir.string());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the pack writer reads it.
        std::ofstream(dir / "src" / "track.ogg", std::ios::binary) << bytes;
        // The order matters: the root is set, the pack is created under it, the track is inserted,
        // and only then is the reading side pointed at the folder.
        zek::get_packmanager()->set_root("data/");
        zek::pack_create("music", 0, 0, "");
        uint32_t count = 0;
        zek::pack_insert_files("music", {"track.ogg"}, "src\\", "", count);
        zek_dll::get_game_utility()->set_path("data/", "");
    }
    // Runs at exit, after main has closed the utility and left the folder.
    ~track() { std::filesystem::remove_all(dir); }
};

track& the_track() {
    static track t;
    return t;
}

// A read position over a string it does not own. The string must outlive the stream, which holds
// here because it belongs to the static track.
struct memory_stream {
    const std::string* bytes;
    size_t pos = 0;
};
// Returns bytes, not items, which agree because vorbisfile reads with an item size of 1. At the
// end n is 0, which signals end of file. The subtraction cannot wrap, since mem_seek keeps pos
// within the string.
size_t mem_read(void* dst, size_t size, size_t count, void* s) {
    auto* m = static_cast<memory_stream*>(s);
    const size_t n = std::min(size * count, m->bytes->size() - m->pos);
    std::memcpy(dst, m->bytes->data() + m->pos, n);
    m->pos += n;
    return n;
}
// A target outside the data returns -1 and leaves pos alone. The end itself is allowed, as
// vorbisfile seeks there to learn the length. With 1,000 bytes, -100 from the end gives 900, while
// +1 from the end is refused.
int mem_seek(void* s, ogg_int64_t off, int whence) {
    auto* m = static_cast<memory_stream*>(s);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->pos) : int64_t(m->bytes->size());
    const int64_t p = base + off;
    if (p < 0 || p > int64_t(m->bytes->size())) return -1;
    m->pos = size_t(p);
    return 0;
}
long mem_tell(void* s) { return long(static_cast<memory_stream*>(s)->pos); }
// The close callback is null because there is nothing to close: ov_clear frees the decoder's state
// and leaves the string to its owner.
const ov_callbacks k_mem = {mem_read, mem_seek, nullptr, mem_tell};

// The source is opened once, outside the timed loop, and rewound for each pass, so this measures
// decoding without the cost of opening.
void BM_OggDecode_Ours(benchmark::State& state) {
    the_track();
    std::unique_ptr<IMusicData> d = open_music_data(zek_dll::get_game_utility(), "music/track.ogg", false);
    if (!d) {
        state.SkipWithError("no track");
        return;
    }
    std::vector<unsigned char> chunk(cMusic::k_chunk_bytes);
    int64_t bytes = 0;
    for (auto _ : state) {
        d->Rewind();
        for (int n; (n = d->Read(chunk.data(), cMusic::k_chunk_bytes)) > 0;) bytes += n;
    }
    // The total covers all passes, which is what the library divides by the elapsed time.
    state.SetBytesProcessed(bytes);
}
// The repetition count and the real-time setting become part of the reported name, which main
// spells out in full. Change them in both places.
BENCHMARK(BM_OggDecode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(11)->ReportAggregatesOnly(true);

void BM_OggDecode_Vorbisfile(benchmark::State& state) {
    track& t = the_track();
    // vf keeps a pointer to this stream, so it has to live until ov_clear.
    memory_stream m{&t.bytes};
    OggVorbis_File vf;
    if (ov_open_callbacks(&m, &vf, nullptr, 0, k_mem) < 0) {
        state.SkipWithError("no track");
        return;
    }
    std::vector<char> chunk(cMusic::k_chunk_bytes);
    int64_t bytes = 0;
    for (auto _ : state) {
        ov_pcm_seek(&vf, 0);
        int section = 0;
        // Asks for little-endian, 16-bit, signed samples. ov_read usually returns far less than a
        // full chunk, so this loop makes many more calls than ours for the same audio.
        for (long n; (n = ov_read(&vf, chunk.data(), int(chunk.size()), 0, 2, 1, &section)) > 0;) bytes += n;
    }
    ov_clear(&vf);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_OggDecode_Vorbisfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(11)->ReportAggregatesOnly(true);

// Open and decode: ours from the pack, the reference from memory.
void BM_OggOpenDecode_Ours(benchmark::State& state) {
    // Builds the track before the loop, so that encoding and packing stay out of the measured
    // time.
    the_track();
    std::vector<unsigned char> chunk(cMusic::k_chunk_bytes);
    for (auto _ : state) {
        std::unique_ptr<IMusicData> d = open_music_data(zek_dll::get_game_utility(), "music/track.ogg", false);
        for (int n; d && (n = d->Read(chunk.data(), cMusic::k_chunk_bytes)) > 0;) benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_OggOpenDecode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(11)->ReportAggregatesOnly(true);

void BM_OggOpenDecode_Vorbisfile(benchmark::State& state) {
    track& t = the_track();
    std::vector<char> chunk(cMusic::k_chunk_bytes);
    for (auto _ : state) {
        // A new stream starts at position 0, so each pass parses the headers again, as opening
        // from the pack does on our side.
        memory_stream m{&t.bytes};
        OggVorbis_File vf;
        if (ov_open_callbacks(&m, &vf, nullptr, 0, k_mem) < 0) break;
        int section = 0;
        for (long n; (n = ov_read(&vf, chunk.data(), int(chunk.size()), 0, 2, 1, &section)) > 0;)
            benchmark::DoNotOptimize(n);
        ov_clear(&vf);
    }
}
BENCHMARK(BM_OggOpenDecode_Vorbisfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(11)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RunValues ns;
    // Must be read before the benchmarks run, because building the track changes the current
    // directory.
    const std::string old = platform::current_dir();
    const int rc = bench_support::run_main(argc, argv, ns, [&] {
        using bench_support::kMilliseconds;
        bench_support::print_speedup(ns, "BM_OggDecode_Ours/repeats:11/real_time_median",
                                     "BM_OggDecode_Vorbisfile/repeats:11/real_time_median",
                                     "Ogg stream decode, ours vs bare vorbisfile", kMilliseconds);
        bench_support::print_speedup(ns, "BM_OggOpenDecode_Ours/repeats:11/real_time_median",
                                     "BM_OggOpenDecode_Vorbisfile/repeats:11/real_time_median",
                                     "Ogg open + decode, ours (pack) vs bare vorbisfile (memory)", kMilliseconds);
    });
    // The utility is closed while its folder still exists; the static track deletes the folder
    // only after main returns.
    zek_dll::get_game_utility()->close();
    platform::set_current_dir(old);
    return rc;
}
