// The audio engine and its music player, rendered on OpenAL Soft's loopback
// device: what comes out is compared sample by sample with what the sources
// decode to.
#include "game/audio/audio_engine.h"

#include "tests/game/audio/audio_fixture.h"
#include "tests/zek/vtable_slot.h"

#include <cmath>

namespace {

using namespace vell_test;
namespace enc = audio_encode;

constexpr int k_rate = 22050;

// An effect id: neither "closed" (-1) nor "cannot be had" (0).
bool played(int id) { return id != 0 && id != -1; }

class AudioEngine : public AudioFixture {
protected:
    // Waits for the player to report the end of its track.
    bool wait_stopped() {
        for (int i = 0; i < 20000; ++i) {
            if (engine()->IsMusicStopped()) return true;
            render(256);
            platform::sleep_ms(1);
        }
        return false;
    }
    std::vector<int16_t> reference(const char* name) {
        std::unique_ptr<IMusicData> d = open_music_data(u_, name, false);
        return decode_all(d.get());
    }
    std::string captured_;
};

TEST(HashNameNocase, FoldsOnlyAsciiLetters) {
    const struct {
        const char* name;
        uint32_t hash;
    } cases[] = {
        {"", 0u}, {"a", 0x41u}, {"A", 0x41u}, {"sound/hit.wav", 680262895u}, {"SOUND/Hit.WAV", 680262895u},
        {"\xe9", 0xE9u}, {"\xe9\xe9", 0xE9u * 16777619u ^ 0xE9u},  // bytes above 127 keep their value
        {"sound/aw8tf.wav", 1152350566u}, {"sound/a370a.wav", 1152350566u},  // a true collision
    };
    for (const auto& c : cases) EXPECT_EQ(hash_name_nocase(c.name), c.hash) << c.name;
}

TEST(AudioInterfaces, OperationsKeepTheirSlots) {
    // Slots 0 and 1 are the two destructors.
    using vell_test::slot;
    const long engine[] = {slot(&SimpleAudioEngine::IsMusicPlaying),   slot(&SimpleAudioEngine::IsMusicStopped),
                           slot(&SimpleAudioEngine::GetMusicVolume),   slot(&SimpleAudioEngine::SetMusicVolume),
                           slot(&SimpleAudioEngine::GetEffectsVolume), slot(&SimpleAudioEngine::SetEffectsVolume),
                           slot(&SimpleAudioEngine::PlayEffect),       slot(&SimpleAudioEngine::SetListenerPosition),
                           slot(&SimpleAudioEngine::StopEffect),       slot(&SimpleAudioEngine::StopAllEffects)};
    for (long i = 0; i < long(std::size(engine)); ++i) EXPECT_EQ(engine[i], i + 2) << i;
    const long data[] = {slot(&IMusicData::GetFormat), slot(&IMusicData::GetFrequency), slot(&IMusicData::Read),
                         slot(&IMusicData::Rewind),    slot(&IMusicData::GetName),      slot(&IMusicData::Open)};
    for (long i = 0; i < long(std::size(data)); ++i) EXPECT_EQ(data[i], i + 2) << i;
    EXPECT_EQ(slot(&SimpleAudioEngine::PlayMusic), -1);
}

TEST_F(AudioEngine, ClosedEngineDoesNothing) {
    // Before Init, after End, and when no device opens.
    auto closed = [&](const char* when) {
        SCOPED_TRACE(when);
        const float before = engine()->GetMusicVolume();
        engine()->SetMusicVolume(0.7f);
        engine()->SetEffectsVolume(0.7f);
        EXPECT_EQ(engine()->GetMusicVolume(), before);
        EXPECT_FALSE(engine()->is_open());
        EXPECT_EQ(engine()->PlayEffect("sound/a.wav", 0, 0, 100, false), -1);
        EXPECT_FALSE(engine()->PlayMusic("music/a.wav", false));
        EXPECT_TRUE(engine()->IsMusicStopped());
        EXPECT_FALSE(engine()->IsMusicPlaying());
        EXPECT_FALSE(engine()->StopEffect(1));
        engine()->StopAllEffects();
        engine()->SetListenerPosition(1, 2);
    };
    closed("never opened");
    EXPECT_EQ(engine()->GetMusicVolume(), 0.0f);
    set_audio_device_opener([](std::vector<ALCint>&) -> ALCdevice* { return nullptr; });
    EXPECT_FALSE(engine()->Init(u_));
    closed("no device");
    open(1);
    EXPECT_EQ(engine()->GetMusicVolume(), 0.5f);
    EXPECT_EQ(engine()->GetEffectsVolume(), 0.5f);
    engine()->End();
    closed("after End");
    engine()->End();  // nothing left to free
    open(1);
    EXPECT_TRUE(engine()->is_open());
}

struct track_case {
    const char* file;
    int channels;
};

TEST_F(AudioEngine, MusicRendersTheDecodedSamples) {
    // Five seconds: longer than the four buffers, so the thread streams.
    const int frames = 5 * k_rate;
    const track_case cases[] = {{"m.wav", 1}, {"s.wav", 2}, {"m.ogg", 1}, {"s.ogg", 2}, {"m.mp3", 1}, {"s.mp3", 2}};
    const std::vector<int16_t> mono = enc::tone(frames, 1), stereo = enc::tone(frames, 2);
    make_pack("music", {{"m.wav", enc::wav(mono, 1, k_rate)},
                        {"s.wav", enc::wav(stereo, 2, k_rate)},
                        {"m.ogg", enc::ogg(mono, 1, k_rate)},
                        {"s.ogg", enc::ogg(stereo, 2, k_rate)},
                        {"m.mp3", enc::mp3(mono, 1, k_rate)},
                        {"s.mp3", enc::mp3(stereo, 2, k_rate)}});
    for (const track_case& c : cases) {
        const std::string name = std::string("music/") + c.file;
        SCOPED_TRACE(name);
        const std::vector<int16_t> want = reference(name.c_str());
        ASSERT_EQ(want.size(), size_t(frames) * size_t(c.channels));
        open(c.channels);
        engine()->SetMusicVolume(1.0f);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(engine()->PlayMusic(name.c_str(), false));
        EXPECT_TRUE(engine()->IsMusicPlaying());
        const std::vector<float> got = render_streamed(frames + k_rate / 2);
        EXPECT_TRUE(wait_stopped());
        engine()->End();
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[c++] cMusic::Open " + name + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("cMusic::thread_callback start"), std::string::npos);
        EXPECT_NE(log.find("cMusic::thread_callback exit"), std::string::npos);
        EXPECT_EQ(max_diff(got, want), 0.0);
        size_t nz = want.size();
        while (nz < got.size() && got[nz] == 0.0f) ++nz;
        EXPECT_EQ(nz, got.size()) << "first sound after the end at " << nz - want.size() << " of " << got.size() - want.size();
    }
}

TEST_F(AudioEngine, LoopingMusicRepeatsWithoutAGapUntilStopped) {
    // A track shorter than one buffer and one longer than the whole queue.
    for (int frames : {k_rate / 2 + 7, 5 * k_rate + 3}) {
        SCOPED_TRACE(frames);
        const std::vector<int16_t> pcm = enc::tone(frames, 1, 4000, 6000);  // never 0
        make_pack("music", {{"loop.wav", enc::wav(pcm, 1, k_rate)}});
        open(1);
        engine()->SetMusicVolume(1.0f);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(engine()->PlayMusic("music/loop.wav", true));
        const std::vector<float> got = render_streamed(frames * 5 / 2);
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(double(got[i]) - pcm[i % pcm.size()]));
        EXPECT_EQ(worst, 0.0);
        EXPECT_FALSE(engine()->IsMusicStopped());
        // Stopped in the middle of a buffer: silence from the next sample on.
        engine()->player()->Stop();
        EXPECT_TRUE(engine()->IsMusicStopped());
        EXPECT_FALSE(engine()->player()->has_thread());
        EXPECT_TRUE(all_zero(render(4096)));
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("cMusic::goto_next looped"), std::string::npos);
        engine()->End();
        u_->close();
        zek::get_packmanager()->close();
    }
}

TEST_F(AudioEngine, StopDoesNotWaitForThePoll) {
    // With an hour between polls, a Stop that slept through the poll would
    // hang here; it wakes the thread instead. A track that ended by itself
    // leaves a thread that the next Stop or Play joins.
    const std::vector<int16_t> pcm = enc::tone(6 * k_rate, 1);
    make_pack("music", {{"long.wav", enc::wav(pcm, 1, k_rate)}, {"short.wav", enc::wav(enc::tone(500, 1), 1, k_rate)}});
    open(1);
    engine()->player()->set_poll_ms(3600u * 1000u);
    ASSERT_TRUE(engine()->PlayMusic("music/long.wav", false));
    render(1000);
    platform::sleep_ms(20);  // the thread is asleep in its poll by now
    engine()->player()->Stop();
    EXPECT_FALSE(engine()->player()->has_thread());
    engine()->player()->set_poll_ms(1);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(engine()->PlayMusic("music/short.wav", false));
        ASSERT_TRUE(wait_stopped());
        EXPECT_TRUE(engine()->player()->has_thread());  // ended, not yet joined
    }
    engine()->player()->Stop();
    EXPECT_FALSE(engine()->player()->has_thread());
}

TEST_F(AudioEngine, UnderRunPlaysOnWithoutRepeating) {
    // Each render is longer than the whole queue, so the source runs dry
    // and stops; the thread then plays on from fresh buffers. Whenever that
    // happens, the sound that comes out is the track in order: silence
    // between, but no buffer played twice and none skipped.
    const int frames = 30 * k_rate;
    const std::vector<int16_t> pcm = enc::tone(frames, 1, 4000, 6000);  // never 0
    make_pack("music", {{"run.wav", enc::wav(pcm, 1, k_rate)}});
    open(1);
    engine()->SetMusicVolume(1.0f);
    engine()->player()->set_poll_ms(1);
    ASSERT_TRUE(engine()->PlayMusic("music/run.wav", false));
    std::vector<float> sound;
    for (int round = 0; round < 40 && sound.size() < pcm.size(); ++round) {
        for (float v : render(10 * k_rate))  // the queue holds 8 s
            if (v != 0.0f) sound.push_back(v);
        for (int i = 0; i < 200 && !engine()->IsMusicPlaying() && !engine()->IsMusicStopped(); ++i)
            platform::sleep_ms(1);
    }
    ASSERT_EQ(sound.size(), pcm.size());
    EXPECT_EQ(max_diff(sound, pcm), 0.0);
    EXPECT_TRUE(wait_stopped());
}

TEST_F(AudioEngine, MusicVolumeScalesTheTrack) {
    const std::vector<int16_t> pcm = enc::tone(2 * k_rate, 1);
    make_pack("music", {{"v.wav", enc::wav(pcm, 1, k_rate)}});
    open(1);
    ASSERT_TRUE(engine()->PlayMusic("music/v.wav", false));  // at the default 0.5
    const std::vector<float> half = render(k_rate / 2);
    EXPECT_EQ(max_diff(half, pcm, 0.5), 0.0);
    engine()->SetMusicVolume(0.25f);
    EXPECT_EQ(engine()->GetMusicVolume(), 0.25f);
    EXPECT_EQ(engine()->player()->gain(), 0.25f);
    std::vector<float> quarter = render(k_rate / 2);
    const std::vector<int16_t> rest(pcm.begin() + k_rate / 2, pcm.end());
    // The mixer fades to a new gain over its first update; compare after it.
    EXPECT_EQ(max_diff(quarter, rest, 0.25, 2048), 0.0);
}

TEST_F(AudioEngine, UnloadingTheCacheLeavesThePlayingTrack) {
    // The scripts' clear function unloads everything without stopping the
    // music; the player owns its track, so it plays on (and an effect of the
    // same file has a source of its own).
    const std::vector<int16_t> pcm = enc::tone(6 * k_rate, 1);
    const std::string wav = enc::wav(pcm, 1, k_rate);
    make_pack("music", {{"u.wav", wav}});
    open(1);
    engine()->SetMusicVolume(1.0f);
    ASSERT_TRUE(engine()->PlayMusic("music/u.wav", false));
    std::vector<float> got = render_streamed(k_rate);
    ASSERT_TRUE(played(engine()->PlayEffect("music/u.wav", 0, 0, 100, false)));
    engine()->StopAllEffects();
    engine()->UnloadAllEffects();
    engine()->UnloadAllData();
    EXPECT_TRUE(engine()->data_cache().empty());
    const std::vector<float> more = render_streamed(5 * k_rate);
    got.insert(got.end(), more.begin(), more.end());
    EXPECT_EQ(max_diff(got, pcm), 0.0);
    EXPECT_TRUE(wait_stopped());
}

TEST_F(AudioEngine, FailedMusicKeepsTheCurrentTrack) {
    make_pack("music", {{"a.wav", enc::wav(enc::tone(3 * k_rate, 1), 1, k_rate)}});
    open(1);
    ASSERT_TRUE(engine()->PlayMusic("music/a.wav", false));
    EXPECT_FALSE(engine()->PlayMusic("music/none.ogg", false));
    EXPECT_TRUE(engine()->IsMusicPlaying());
    EXPECT_FALSE(engine()->IsMusicStopped());
}

TEST_F(AudioEngine, DamagedOggStopsOrIdles) {
    std::string ogg = enc::ogg(enc::tone(3 * k_rate, 1), 1, k_rate);
    ogg[ogg.size() / 2] = char(ogg[ogg.size() / 2] ^ 0x5A);
    ogg[ogg.size() / 2 + 40] = char(ogg[ogg.size() / 2 + 40] ^ 0x5A);
    make_pack("music", {{"bad.ogg", ogg}});
    open(1);
    engine()->player()->set_poll_ms(1);
    // Without loop the track ends where the damage is; played again, it is
    // opened anew (the failed source cannot rewind).
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(engine()->PlayMusic("music/bad.ogg", false));
        render_streamed(4 * k_rate);
        EXPECT_TRUE(wait_stopped());
    }
    // Looping: the rewind after the damage fails, so the player says so
    // and streams nothing until it is stopped.
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(engine()->PlayMusic("music/bad.ogg", true));
    render_streamed(4 * k_rate);
    EXPECT_TRUE(all_zero(render(4096)));
    EXPECT_FALSE(engine()->IsMusicStopped());
    engine()->player()->Stop();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("cMusic::DoReset return false"), std::string::npos) << log;
}

TEST_F(AudioEngine, EffectGainFollowsTheListenersDistance) {
    const std::vector<int16_t> pcm = enc::tone(4000, 1);
    make_pack("sound", {{"hit.wav", enc::wav(pcm, 1, k_rate)}});
    open(1);
    // Linear, clamped: 1 - (d - 1) / (max - 1) beyond the reference distance of 1.
    const struct {
        float distance;
        double gain;
    } cases[] = {{0.0f, 1.0}, {1.0f, 1.0}, {50.5f, 0.5}, {100.0f, 0.0}, {300.0f, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        engine()->SetListenerPosition(30.0f + c.distance, -20.0f);
        const int id = engine()->PlayEffect("sound/hit.wav", 30.0f, -20.0f, 100.0f, false);
        ASSERT_EQ(id, int(hash_name_nocase("sound/hit.wav")));
        const std::vector<float> got = render(5000);
        EXPECT_LT(max_diff(got, pcm, 0.5 * c.gain), 0.01);  // effects volume 0.5
        EXPECT_TRUE(all_zero(got, pcm.size()));
    }
}

TEST_F(AudioEngine, EffectsVolumeAndRestartFromTheBeginning) {
    const std::vector<int16_t> pcm = enc::tone(8000, 1);
    make_pack("sound", {{"a.wav", enc::wav(pcm, 1, k_rate)}});
    open(1);
    engine()->SetEffectsVolume(0.25f);
    const int id = engine()->PlayEffect("sound/a.wav", 0, 0, 100, false);
    ASSERT_TRUE(played(id));
    EXPECT_EQ(engine()->effect(id)->gain, 0.25f);
    EXPECT_EQ(max_diff(render(3000), pcm, 0.25), 0.0);
    // The same sound again, under another case: loaded once, restarted from its start.
    EXPECT_EQ(engine()->PlayEffect("SOUND/A.wav", 0, 0, 100, false), id);
    EXPECT_EQ(engine()->data_cache().size(), 1u);
    const std::vector<float> again = render(9000);
    EXPECT_EQ(max_diff(again, pcm, 0.25), 0.0);
    EXPECT_TRUE(all_zero(again, pcm.size()));
    EXPECT_EQ(engine()->effect(id)->playing, 1);
    // The volume applies to effects already loaded.
    engine()->SetEffectsVolume(0.125f);
    EXPECT_EQ(engine()->effect(id)->gain, 0.125f);
}

TEST_F(AudioEngine, LoopingEffectSoundsUntilStopped) {
    const std::vector<int16_t> pcm = enc::tone(1000, 1, 3000, 5000);  // never 0
    make_pack("sound", {{"loop.wav", enc::wav(pcm, 1, k_rate)}});
    open(1);
    EXPECT_FALSE(engine()->StopEffect(int(hash_name_nocase("sound/loop.wav"))));  // never played
    // Each way of ending a looping effect.
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        const int id = engine()->PlayEffect("sound/loop.wav", 0, 0, 100, true);
        ASSERT_TRUE(played(id));
        const std::vector<float> got = render(3500);
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(double(got[i]) - 0.5 * pcm[i % pcm.size()]));
        EXPECT_EQ(worst, 0.0);
        if (how == 0) {
            EXPECT_TRUE(engine()->StopEffect(id));
        } else if (how == 1) {
            engine()->StopAllEffects();
        } else {
            engine()->UnloadAllEffects();
        }
        EXPECT_TRUE(all_zero(render(2000)));
        if (how < 2) {
            EXPECT_FALSE(engine()->effect(id)->loop);
        } else {
            EXPECT_EQ(engine()->effect(id), nullptr);
        }
    }
}

TEST_F(AudioEngine, ManyEffectsAtOnce) {
    constexpr int n = 48;
    pack_files files;
    std::vector<std::vector<int16_t>> tones;
    for (int i = 0; i < n; ++i) {
        tones.push_back(enc::tone(3000 + 50 * i, 1, 300 + 5 * i));
        files.push_back({"e" + std::to_string(i) + ".wav", enc::wav(tones.back(), 1, k_rate)});
    }
    make_pack("sound", files);
    open(1);
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) {
        ids.push_back(engine()->PlayEffect(("sound/e" + std::to_string(i) + ".wav").c_str(), 0, 0, 100, false));
        ASSERT_TRUE(played(ids.back()));
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    const std::vector<float> got = render(6000);
    double worst = 0;
    for (size_t s = 0; s < got.size(); ++s) {
        double want = 0;
        for (const auto& t : tones)
            if (s < t.size()) want += 0.5 * t[s];
        worst = std::max(worst, std::abs(double(got[s]) - want));
    }
    EXPECT_LT(worst, 0.05);
}

TEST_F(AudioEngine, EffectThatCannotBeHad) {
    const std::vector<int16_t> pcm = enc::tone(2000, 1);
    make_pack("sound", {{"aw8tf.wav", enc::wav(pcm, 1, k_rate)},
                        {"a370a.wav", enc::wav(pcm, 1, k_rate)},
                        {"empty.wav", enc::wav_raw(1, k_rate, 16, 0, "")},
                        {"odd.wav", enc::wav_raw(1, k_rate, 16, 1, "x")},
                        {"big.wav", enc::wav(enc::tone(600000, 1, 2000, 3000), 1, k_rate)}});
    open(1);
    ::testing::internal::CaptureStdout();
    for (const char* name : {"sound/missing.wav", "sound/aw8tf.WAV", "sound/empty.wav", "sound/odd.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(engine()->PlayEffect(name, 0, 0, 100, false), 0);
        EXPECT_EQ(engine()->effect(int(hash_name_nocase(name))), nullptr);
    }
    // Two names, one id: the second would take over the first one's sound.
    const int id = engine()->PlayEffect("sound/aw8tf.wav", 0, 0, 100, false);
    EXPECT_EQ(id, int(hash_name_nocase("sound/a370a.wav")));
    EXPECT_EQ(engine()->PlayEffect("sound/a370a.wav", 0, 0, 100, false), 0);
    EXPECT_EQ(engine()->effect(id)->name, "sound/aw8tf.wav");
    EXPECT_EQ(get_music_data(engine(), "sound/a370a.wav", true), nullptr);
    EXPECT_EQ(max_diff(render(2500), pcm, 0.5), 0.0);
    // More than 1 MiB of samples: said, and cut to the first MiB.
    const int big = engine()->PlayEffect("sound/big.wav", 0, 0, 100, false);
    EXPECT_TRUE(played(big));
    const std::vector<float> got = render(600000);
    EXPECT_NE(got[524287], 0.0f);
    EXPECT_TRUE(all_zero(got, 524288));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("PlayEffect sound/empty.wav: no samples"), std::string::npos) << log;
    EXPECT_NE(log.find("PlayEffect sound/a370a.wav refused"), std::string::npos) << log;
    EXPECT_NE(log.find("get_music_data sound/a370a.wav refused"), std::string::npos) << log;
    EXPECT_NE(log.find("effect file size too large: sound/big.wav\n"), std::string::npos) << log;
}

}  // namespace
