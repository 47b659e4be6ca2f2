// The decoded-audio sources: WAV, Ogg Vorbis and MP3 read from packs written
// by the pack writer, decoded and compared with the samples they were made from.
#include "game/audio/music_data.h"

#include "tests/game/audio/audio_fixture.h"

#include <cmath>
#include <cstring>

namespace {

using namespace vell_test;
namespace enc = audio_encode;

class MusicData : public AudioFixture {
protected:
    std::unique_ptr<IMusicData> open_data(const char* name) { return open_music_data(u_, name, false); }
};

// Signal-to-noise ratio in dB of a lossy decode against its source.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    double s = 0, e = 0;
    for (size_t i = 0; i < std::min(ref.size(), got.size()); ++i) {
        s += double(ref[i]) * ref[i];
        e += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    return 10.0 * std::log10(s / std::max(e, 1.0));
}

struct kind_case {
    const char* name;
    int channels;
    int format;
    bool exact;  // lossless
};

TEST_F(MusicData, DecodesEachKindToItsSamples) {
    const kind_case cases[] = {
        {"music/m.wav", 1, AL_FORMAT_MONO16, true},  {"music/s.wav", 2, AL_FORMAT_STEREO16, true},
        {"music/m.ogg", 1, AL_FORMAT_MONO16, false}, {"music/s.ogg", 2, AL_FORMAT_STEREO16, false},
        {"music/m.mp3", 1, AL_FORMAT_MONO16, false}, {"music/s.mp3", 2, AL_FORMAT_STEREO16, false},
    };
    const int frames = 30000;
    const std::vector<int16_t> mono = enc::tone(frames, 1), stereo = enc::tone(frames, 2);
    make_pack("music", {{"m.wav", enc::wav(mono, 1, 22050)},
                        {"s.wav", enc::wav(stereo, 2, 22050)},
                        {"m.ogg", enc::ogg(mono, 1, 22050)},
                        {"s.ogg", enc::ogg(stereo, 2, 22050)},
                        {"m.mp3", enc::mp3(mono, 1, 22050)},
                        {"s.mp3", enc::mp3(stereo, 2, 22050)}});
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IMusicData> d = open_data(c.name);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->GetName(), c.name);
        EXPECT_EQ(d->GetFormat(), c.format);
        EXPECT_EQ(d->GetFrequency(), 22050);
        const std::vector<int16_t>& src = c.channels == 1 ? mono : stereo;
        const std::vector<int16_t> first = decode_all(d.get());
        // Vorbis and the LAME tag with gapless decoding give back exactly the
        // samples that went in.
        ASSERT_EQ(first.size(), src.size());
        if (c.exact)
            EXPECT_EQ(first, src);
        else
            EXPECT_GT(snr_db(src, first), 15.0);
        // A rewind starts the same decode again: sample for sample, but for
        // the last bit of the MP3 synthesis, whose filter state a seek to
        // the start does not clear.
        const std::vector<int16_t> again = decode_all(d.get());
        ASSERT_EQ(again.size(), first.size());
        int worst = 0;
        for (size_t i = 0; i < first.size(); ++i) worst = std::max(worst, std::abs(first[i] - again[i]));
        EXPECT_LE(worst, std::string(c.name).ends_with(".mp3") ? 1 : 0);
    }
}

TEST_F(MusicData, WaveFormatFromItsHeader) {
    struct {
        int channels, bits, format;
    } const cases[] = {
        {1, 8, AL_FORMAT_MONO8},   {1, 16, AL_FORMAT_MONO16}, {2, 8, AL_FORMAT_STEREO8},
        {2, 16, AL_FORMAT_STEREO16}, {0, 16, AL_FORMAT_STEREO16}, {0, 8, AL_FORMAT_STEREO8},
    };
    pack_files files;
    for (const auto& c : cases)
        files.push_back({"w" + std::to_string(c.channels) + "_" + std::to_string(c.bits) + ".wav",
                         enc::wav_raw(c.channels, 11025, c.bits, 4, "abcd")});
    make_pack("music", files);
    for (const auto& c : cases) {
        const std::string name = "music/w" + std::to_string(c.channels) + "_" + std::to_string(c.bits) + ".wav";
        SCOPED_TRACE(name);
        std::unique_ptr<IMusicData> d = open_data(name.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetFormat(), c.format);
        EXPECT_EQ(d->GetFrequency(), 11025);
    }
}

TEST_F(MusicData, WaveReadsOnlyItsDataSize) {
    // A chunk after the samples is not read as samples, however the reads
    // are cut, and a rewind gives the whole data size again.
    std::string samples(1000, '\0');
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = char(i * 7);
    make_pack("music", {{"tail.wav", enc::wav_raw(1, 22050, 16, 1000, samples + "LIST" + std::string(200, 'x'))}});
    std::unique_ptr<IMusicData> d = open_data("music/tail.wav");
    ASSERT_NE(d, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(d->Rewind());
        std::string got;
        char buf[300];
        for (int n; (n = d->Read(buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
        EXPECT_EQ(got, samples);
    }
}

TEST_F(MusicData, RefusedSources) {
    make_pack("music", {{"short.wav", enc::wav_raw(1, 22050, 16, 0, "").substr(0, 43)},
                        {"upper.WAV", enc::wav(enc::tone(100, 1), 1, 22050)},
                        {"noise.ogg", std::string(5000, 'q')},
                        {"zero.mp3", std::string(5000, '\0')},
                        {"a.flac", "fLaC"}});
    for (const char* name : {"music/missing.wav", "music/short.wav", "music/upper.WAV", "music/noise.ogg",
                             "music/zero.mp3", "music/a.flac", "short.wav", "nopack/a.wav", ".wav"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_data(name), nullptr);
    }
}

TEST_F(MusicData, PackPathSplitsAtTheFirstSeparator) {
    const std::string w = enc::wav(enc::tone(100, 1), 1, 22050);
    make_pack("music", {{"a.wav", w}, {"sub\\b.wav", w}});
    for (const char* path : {"music/a.wav", "music\\a.wav", "music/sub/b.wav", "music\\sub/b.wav"}) {
        SCOPED_TRACE(path);
        file_holder* h = open_pack_file_handle(u_, path, true);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->file->get_sizefile(), w.size());
        EXPECT_EQ(h->file->tell(), 0);
        close_pack_file_handle(h);
    }
    file_holder h;
    EXPECT_FALSE(open_pack_file(u_, &h, "a.wav", true));
    EXPECT_EQ(h.file, nullptr);
}

TEST_F(MusicData, OggDecodingFailureEndsTheSourceForGood) {
    std::string ogg = enc::ogg(enc::tone(66150, 1), 1, 22050);
    // Damage a page in the middle: its checksum fails, the page is lost,
    // and the decoder reports the hole.
    ogg[ogg.size() / 2] = char(ogg[ogg.size() / 2] ^ 0x5A);
    ogg[ogg.size() / 2 + 40] = char(ogg[ogg.size() / 2 + 40] ^ 0x5A);
    make_pack("music", {{"bad.ogg", ogg}});
    std::unique_ptr<IMusicData> d = open_data("music/bad.ogg");
    ASSERT_NE(d, nullptr);
    std::vector<char> buf(4096);
    int total = 0, n;
    while ((n = d->Read(buf.data(), int(buf.size()))) > 0) total += n;
    EXPECT_LT(total, 66150 * 2);  // the data ended early
    EXPECT_FALSE(d->Rewind());
    EXPECT_EQ(d->Read(buf.data(), int(buf.size())), 0);
}

}  // namespace
