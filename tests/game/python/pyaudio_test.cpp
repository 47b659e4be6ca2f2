// pyaudio from the embedded interpreter: music and effects rendered through
// OpenAL Soft's loopback device, and a sound the installation lacks fetched
// from the stand-in update server and played once it has arrived.
#include "download/download_service.h"
#include "engine/zek/game_utility.h"
#include "game/audio/audio_engine.h"
#include "game/python/pyaudio.h"
#include "tests/download/autoupdate/update_server.h"
#include "tests/game/python/script_fixture.h"
#include "tests/support/openal_loopback.h"
#include "tools/audio/audio_encode.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace vell_test;

// Installed in SetUp as the engine's device opener. The attribute list is passed on by reference,
// so the helper works on the caller's own vector.
ALCdevice* open_loopback(std::vector<ALCint>& attributes) { return vell_test::open_openal_loopback(attributes); }

class PyAudio : public ScriptHost {
protected:
    static void SetUpTestSuite() {
        // gtest runs this once before the suite's first test, so the environment is ready before a
        // fixture can open a device.
        vell_test::use_openal_loopback_env();
    }
    // The opener has to be in place before a test calls start(), because registering the pyaudio
    // module there already opens the device.
    void SetUp() override {
        ScriptHost::SetUp();
        reset_pyaudio_state();
        set_audio_device_opener(open_loopback);
        zek::get_game_packmanager()->set_root("data/");
        zek_dll::get_game_utility()->set_path("data/", "");
    }
    // Downloads are shut down before the base fixture is torn down. The loopback opener stays
    // installed until the base teardown has finished.
    void TearDown() override {
        download_close();
        set_download_enabled(false);
        ScriptHost::TearDown();
        set_audio_device_opener(nullptr);
        zek_dll::get_game_utility()->close();
    }
    // Pulls mixed audio out of the open device on demand: a loopback device mixes when asked, so
    // no real time has to pass. The buffer holds one float per frame, which requires a mono float
    // device format; render(1024) gives 1024 samples. Each call moves playback forward.
    std::vector<float> render(int frames) {
        static auto render_fn =
            reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        std::vector<float> out(static_cast<size_t>(frames));
        render_fn(SimpleAudioEngine::Instance()->device(), out.data(), frames);
        return out;
    }
    // Compares with exact zero, so one faint sample counts as sound. An empty buffer counts as
    // silent.
    static bool silent(const std::vector<float>& v) {
        for (float f : v)
            if (f != 0.0f) return false;
        return true;
    }
    // Delivers finished downloads on the test's own thread, then checks the condition, every 5 ms
    // until it holds or the time runs out. Delivery comes first, so a result handed over in a pass
    // is seen in that same pass.
    template <class Pred>
    bool pump(Pred done, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            process_finished_downloads();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(PyAudio, EffectsAndMusicPlayThroughTheDevice) {
    write_pack("sound", {{"beep.wav", audio_encode::wav(audio_encode::tone(4000, 1), 1, 22050)}});
    // The track number is matched to a zero-padded file name: play_ogg(3, 1) below needs 0003.ogg.
    write_pack("music", {{"0003.ogg", audio_encode::ogg(audio_encode::tone(22050, 1), 1, 22050)}});
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(SimpleAudioEngine::Instance()->is_open());  // opened by the module's registration
    ASSERT_TRUE(run("import pyaudio\nassert pyaudio.init_device(0) == 1\n"
                    "pyaudio.set_wav_volume(1.0)\npyaudio.set_listerner_pos(0, 0)\n"
                    "wid = pyaudio.play_wav('beep.wav', 0, 0, 50, 0.5, 0, 0)\n"));
    // The id is the hash of the path with its sound/ prefix, not of the bare name given by the
    // script. The cast to int matches the signed number Python prints.
    EXPECT_EQ(eval("wid"), std::to_string(static_cast<int>(hash_name_nocase("sound/beep.wav"))));
    EXPECT_FALSE(silent(render(1024)));
    // An empty name yields id 0 instead of a hash.
    EXPECT_EQ(eval("pyaudio.play_wav('', 0, 0, 0, 0.0, 0, 0)"), "0");
    // The four per-effect setters accept their arguments and change nothing.
    EXPECT_EQ(eval("(pyaudio.set_one_wav_pos(wid, 1, 2), pyaudio.set_one_wav_radius(wid, 3), "
                   "pyaudio.set_one_wav_vol(wid, 0.5), pyaudio.set_one_wav_delay(wid, 1), "
                   "pyaudio.set_one_wav_loop(wid, 1))"),
              "(None, None, None, None, None)");
    ASSERT_TRUE(run("pyaudio.stop_all_wav(0)\npyaudio.set_ogg_volume(1.0)\npyaudio.play_ogg(3, 1)\n"));
    cMusic* player = SimpleAudioEngine::Instance()->player();
    ASSERT_NE(player, nullptr);
    // The same number again does not restart the track.
    ASSERT_TRUE(run("pyaudio.play_ogg(3, 1)\n"));
    // Compares object identity: the player captured after the first call must still be the current
    // one.
    EXPECT_EQ(SimpleAudioEngine::Instance()->player(), player);
    ASSERT_TRUE(run("pyaudio.release_device()\n"));
    EXPECT_FALSE(SimpleAudioEngine::Instance()->is_open());
}

TEST_F(PyAudio, MissingSoundIsFetchedAndPlayedAfterTheDownloadUnlessStopped) {
    namespace fs = std::filesystem;
    // The server's files sit in their own subdirectory, so the game does not find them at its own
    // sound/ paths before they are downloaded.
    const fs::path server_tree = dir_ / "server";
    const std::string beep = audio_encode::wav(audio_encode::tone(8000, 1), 1, 22050);
    update_test::write_file_for_server(server_tree / "sound/late.wav", beep);
    update_test::write_file_for_server(server_tree / "sound/cancel.wav", beep);
    update_test::write_file_for_server(server_tree / "sound/skin/click.wav", beep);
    // The sound pack exists but lacks the requested names, so looking them up misses and leads to
    // a download.
    write_pack("sound", {{"dummy.wav", beep}});
    update_test::update_server srv(server_tree, 3, "2026-12-01--00-00-00");
    ASSERT_GT(srv.port(), 0);
    // The server must already be running here, since its host string goes into the URL.
    download_set_url(srv.host() + "/velltest/full");
    set_download_enabled(true);
    ASSERT_EQ(start(), 0);
    // Both requests and the stop run in one script with no pump between them, so cancel.wav is
    // stopped while its request is still waiting for delivery.
    ASSERT_TRUE(run("import pyaudio\npyaudio.set_wav_volume(1.0)\n"
                    "late = pyaudio.play_wav('late.wav', 0, 0, 50, 0.0, 0, 0)\n"
                    "cancel = pyaudio.play_wav('cancel.wav', 0, 0, 50, 0.0, 0, 0)\n"
                    "pyaudio.stop_one_wav(cancel)\n"));
    const int late_id = static_cast<int>(hash_name_nocase("sound/late.wav"));
    const int cancel_id = static_cast<int>(hash_name_nocase("sound/cancel.wav"));
    // play_wav returns the usual id at once even though the file is still absent, which is what
    // lets the script stop it early.
    EXPECT_EQ(eval("late"), std::to_string(late_id));
    EXPECT_TRUE(silent(render(512)));
    // Takes a bare name too; the file it resolves to is sound/skin/click.wav, as the wait below
    // expects.
    play_skin_sound("click.wav");
    auto* engine = SimpleAudioEngine::Instance();
    ASSERT_TRUE(pump([&] {
        return engine->effect(late_id) && engine->effect(static_cast<int>(hash_name_nocase("sound/skin/click.wav")));
    })) << "downloads not delivered";
    // Nothing asks for the sounds again: the delivery itself started them.
    EXPECT_FALSE(silent(render(1024)));
    // The stopped effect arrived on disk but was not played.
    EXPECT_TRUE(pump([&] { return finished_download_result("sound/cancel.wav") == 1; }));
    // Checked after the wait for result 1, because before arrival the effect would be null whether
    // or not the stop had worked.
    EXPECT_EQ(engine->effect(cancel_id), nullptr);
    EXPECT_TRUE(fs::exists(dir_ / "sound/late.wav"));
}

TEST_F(PyAudio, ScriptCallbackGetsTheDownloadResult) {
    namespace fs = std::filesystem;
    const fs::path server_tree = dir_ / "server";
    // script/none.py is deliberately not written, so its request fails and reports 0.
    update_test::write_file_for_server(server_tree / "script/extra.py", "x = 1\n");
    update_test::update_server srv(server_tree, 3, "2026-12-01--00-00-00");
    write_script("waiter", "got = []\ndef done(result, path):\n    got.append((result, path))\n");
    ASSERT_EQ(start(), 0);
    // Each call carries the base URL itself, so this test neither sets a download URL nor enables
    // downloading as the previous one does.
    const std::string base = srv.url("/velltest/full");
    ASSERT_TRUE(run("import pyapp, waiter\n"
                    "pyapp.download_by_thread('" + base + "', 'script/extra.py', 'dl/extra.py', 'waiter', 'done')\n"
                    "pyapp.download_by_thread('" + base + "', 'script/none.py', 'dl/none.py', 'waiter', 'done')\n"
                    // The same path into another file: its own fetch and its own result.
                    "pyapp.download_by_thread('" + base + "', 'script/extra.py', 'dlB/extra.py', 'waiter', 'done')\n"));
    // The requests return without calling back; results wait until pump delivers them.
    EXPECT_EQ(eval("waiter.got"), "[]");
    ASSERT_TRUE(pump([&] { return eval("len(waiter.got)") == "3"; }));
    // Sorting removes the dependence on completion order and puts the failure, 0, first. The
    // callback receives the requested path, not the target file, so both copies of extra.py report
    // the same tuple.
    EXPECT_EQ(eval("sorted(waiter.got)"), "[(0, 'script/none.py'), (1, 'script/extra.py'), (1, 'script/extra.py')]");
    EXPECT_EQ(read_text(dir_ / "dl/extra.py"), "x = 1\n");
    EXPECT_EQ(read_text(dir_ / "dlB/extra.py"), "x = 1\n");
    // Two fetches show that requests for one path with different targets are not merged.
    EXPECT_EQ(srv.fetches_of("extra.py"), 2);
}

}  // namespace
