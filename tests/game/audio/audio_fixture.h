#pragma once
// Shared set-up of the audio tests: a scratch folder made current, packs
// "music" and "sound" written by the pack writer under "data/", the game's
// file utility on that root, and the engine opened on OpenAL Soft's loopback
// device, which renders float samples into memory on the test's thread.
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_write.h"
#include "engine/zek/game_utility.h"
#include "game/audio/audio_engine.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "tests/support/scratch.h"
#include "tools/audio/audio_encode.h"

#include "tests/support/openal_loopback.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vell_test {

inline int g_loopback_channels = 1;
inline int g_loopback_rate = 22050;

inline ALCdevice* open_loopback(std::vector<ALCint>& attributes) {
    return open_openal_loopback(attributes, g_loopback_channels, g_loopback_rate);
}

using pack_files = std::vector<std::pair<std::string, std::string>>;

class AudioFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        use_openal_loopback_env();
    }
    void SetUp() override {
        old_cwd_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        std::filesystem::create_directories(dir_ / "data");
        zek::get_packmanager()->set_root("data/");
        u_->set_path("data/", "");
    }
    void TearDown() override {
        engine()->End();
        set_audio_device_opener(nullptr);
        u_->close();
        zek::get_packmanager()->close();
        zek::get_packmanager()->set_root("");
        platform::set_current_dir(old_cwd_);
    }

    static SimpleAudioEngine* engine() { return SimpleAudioEngine::Instance(); }

    // Writes the files into a new pack with the pack writer.
    void make_pack(const std::string& pack, const pack_files& files, int compress = 0) {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : files) {
            std::string on_disk = name;
            std::replace(on_disk.begin(), on_disk.end(), '\\', '/');
            write_text(dir_ / ("src_" + pack) / on_disk, bytes);
            names.push_back(name);
        }
        ASSERT_TRUE(zek::pack_create(pack, compress, 0, ""));
        uint32_t count = 0;
        ASSERT_TRUE(zek::pack_insert_files(pack, names, "src_" + pack + "\\", "", count));
        ASSERT_EQ(count, names.size());
    }

    // Opens the engine on a loopback device of channels at rate.
    void open(int channels, int rate = 22050) {
        g_loopback_channels = channels;
        g_loopback_rate = rate;
        set_audio_device_opener(open_loopback);
        ASSERT_TRUE(engine()->Init(u_));
    }

    // frames sample frames of the mix, scaled to 16-bit units.
    std::vector<float> render(int frames) {
        static auto render_fn =
            reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        std::vector<float> out(size_t(frames) * size_t(g_loopback_channels));
        render_fn(engine()->device(), out.data(), frames);
        for (float& v : out) v *= 32768.0f;
        return out;
    }

    // Renders in small steps, letting the streaming thread refill what was
    // played after each, so the queue never runs dry.
    std::vector<float> render_streamed(int frames, int step = 2205) {
        std::vector<float> all;
        for (int done = 0; done < frames; done += step) {
            const std::vector<float> part = render(std::min(step, frames - done));
            all.insert(all.end(), part.begin(), part.end());
            wait_refilled();
        }
        return all;
    }
    // Waits until the player's thread has taken every processed buffer (or
    // the track has ended). The deadline only keeps a broken player from
    // hanging the run.
    void wait_refilled() {
        cMusic* p = engine()->player();
        for (int i = 0; i < 20000; ++i) {
            ALint processed = 0;
            alGetSourcei(p->source(), AL_BUFFERS_PROCESSED, &processed);
            if (processed == 0 || p->stopped() || !p->has_thread()) return;
            platform::sleep_ms(1);
        }
        ADD_FAILURE() << "the streaming thread did not refill its queue";
    }

    ScratchDir dir_;
    std::string old_cwd_;
    zek_dll::zek_utility* u_ = zek_dll::get_game_utility();
};

// Decodes a whole source from its start.
inline std::vector<int16_t> decode_all(IMusicData* d) {
    std::vector<int16_t> out;
    if (!d || !d->Rewind()) return out;
    std::vector<char> buf(88200);
    for (;;) {
        const int n = d->Read(buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) break;
        const size_t at = out.size();
        out.resize(at + size_t(n) / 2);
        std::memcpy(out.data() + at, buf.data(), size_t(n) / 2 * 2);
    }
    return out;
}

// Largest difference between rendered samples and expected 16-bit ones (scaled).
inline double max_diff(const std::vector<float>& got, const std::vector<int16_t>& want, double scale = 1.0,
                       size_t from = 0) {
    double m = 0;
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = from; i < n; ++i) m = std::max(m, std::abs(double(got[i]) - scale * want[i]));
    return m;
}

inline bool all_zero(const std::vector<float>& v, size_t from = 0, size_t to = size_t(-1)) {
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        if (v[i] != 0.0f) return false;
    return true;
}

}  // namespace vell_test
