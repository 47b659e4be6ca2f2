#pragma once
// OpenAL Soft's loopback device for the sound tests: it renders float
// samples into memory on the test's own thread, so no sound server and no
// backend thread is needed.
#include <AL/alext.h>

#include <cstdlib>
#include <vector>

namespace vell_test {

// The environment every loopback test runs in. Silence renders as exact
// zeros only without dither (tests/alsoft.conf); the system's backends (a
// sound server client with threads of its own) are not probed.
inline void use_openal_loopback_env() {
    ::setenv("ALSOFT_CONF", VELL_TESTS_SOURCE_DIR "/alsoft.conf", 1);
    ::setenv("ALSOFT_LOGLEVEL", "0", 1);
    ::setenv("ALSOFT_DRIVERS", "null", 1);
}

// Opens a loopback device of float samples at channels (1 or 2) and rate,
// filling the context attributes the engine creates its context with.
inline ALCdevice* open_openal_loopback(std::vector<ALCint>& attributes, int channels = 1, int rate = 22050) {
    static auto open =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    if (!open) return nullptr;
    attributes = {ALC_FORMAT_CHANNELS_SOFT, channels == 1 ? ALC_MONO_SOFT : ALC_STEREO_SOFT,
                  ALC_FORMAT_TYPE_SOFT,     ALC_FLOAT_SOFT,
                  ALC_FREQUENCY,            rate,
                  0};
    return open(nullptr);
}

}  // namespace vell_test
