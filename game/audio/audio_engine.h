#pragma once
// The game's one audio object over OpenAL: the device and its context, one
// background music track (cMusic), any number of positional sound effects,
// the music and effect volumes and the listener. Sounds come from the packs
// through the file utility given to Init ("music/...", "sound/...").
// Everything here runs on the main thread, beside the music player's
// streaming thread.
#include "game/audio/music.h"
#include "game/audio/music_data.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zek_dll {
inline namespace game_build {
class zek_utility;
}
}  // namespace zek_dll

// The effect id of a file and the key of the data cache: FNV-style from 0,
// h = h * 16777619, then h ^= the byte with a-z upper-cased.
uint32_t hash_name_nocase(const char* name);

struct sound_effect {
    ALuint source = 0;
    ALuint buffer = 0;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    float gain = 0.0f;
    bool loop = false;
    int playing = 0;  // 1 once played
    std::string name;  // the name it was loaded under (ids are hashes: a second name must not take it over)
};

// Decodes up to 1 MiB of data into a new buffer and a new source of record.
// False when the data gives no samples (record keeps what was made).
bool load_effect(IMusicData* data, sound_effect* record);
void play_effect_source(sound_effect* record, bool loop);

// How Init opens its device: the device, and the attributes of its context
// (zero-terminated; an empty list for none). The default opens the system's
// default device; tests put OpenAL Soft's loopback device here.
using audio_device_opener = ALCdevice* (*)(std::vector<ALCint>& attributes);
void set_audio_device_opener(audio_device_opener opener);  // null: the default

class SimpleAudioEngine {
public:
    static SimpleAudioEngine* Instance();

    virtual ~SimpleAudioEngine();
    virtual bool IsMusicPlaying();
    virtual bool IsMusicStopped();
    virtual float GetMusicVolume();
    virtual void SetMusicVolume(float volume);
    virtual float GetEffectsVolume();
    virtual void SetEffectsVolume(float volume);
    // -1 when closed, 0 when the sound cannot be had, else the effect id.
    virtual int PlayEffect(const char* name, float x, float y, float max_distance, bool loop);
    virtual void SetListenerPosition(float x, float y);
    virtual bool StopEffect(int id);
    virtual void StopAllEffects();

    bool Init(zek_dll::zek_utility* utility);
    void End();
    bool PlayMusic(const char* name, bool loop);
    void UnloadAllData();
    void UnloadAllEffects();

    zek_dll::zek_utility* utility() const { return utility_; }
    bool is_open() const { return open_; }
    cMusic* player() const { return player_.get(); }
    ALCdevice* device() const { return device_; }
    const std::map<int, std::unique_ptr<IMusicData>>& data_cache() const { return data_; }
    std::map<int, std::unique_ptr<IMusicData>>& data_cache() { return data_; }
    const sound_effect* effect(int id) const;

    SimpleAudioEngine() = default;
    SimpleAudioEngine(const SimpleAudioEngine&) = delete;
    SimpleAudioEngine& operator=(const SimpleAudioEngine&) = delete;

private:
    zek_dll::zek_utility* utility_ = nullptr;
    std::map<int, std::unique_ptr<IMusicData>> data_;
    std::map<int, std::unique_ptr<sound_effect>> effects_;
    std::unique_ptr<cMusic> player_;
    float music_volume_ = 0.0f;
    float effects_volume_ = 0.0f;
    bool open_ = false;
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    bool mpg123_ready_ = false;
};

// The engine's cached source for name, opened on a miss and kept in the
// cache. A cached source opened under another name with the same hash is not
// handed out: null, with a log line.
IMusicData* get_music_data(SimpleAudioEngine* engine, const char* name, bool shared);
