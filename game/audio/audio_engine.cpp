/*
 * Plays one streamed music track and many positional effects through OpenAL. An effect name is
 * hashed to an id; on the first play its data comes through the cache in get_music_data,
 * load_effect uploads it to an OpenAL buffer, and later plays reuse that record. Music skips the
 * cache: PlayMusic hands the player a source of its own. Two names may share a hash, so every hit
 * is checked with same_sound before it is used. Init has to succeed before anything sounds, and
 * End takes everything down while the context still exists.
 */
#include "game/audio/audio_engine.h"

#include "game/misc/logs.h"
#include "platform/console.h"

#include <mpg123.h>

#include <cstdio>
#include <string_view>

// Null and the empty name both give 0, and the product wraps modulo 2^32. For "ab": 'A' gives 65,
// then 65 * 16777619 = 1090545235, and the xor with 66 leaves 1090545169, the same as for "AB".
uint32_t hash_name_nocase(const char* name) {
    uint32_t h = 0;
    if (!name) return h;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        unsigned char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        h = h * 16777619u;
        h ^= c;
    }
    return h;
}

namespace {

audio_device_opener g_opener = nullptr;

// Names of one sound: equal but for the case of ASCII letters.
bool same_sound(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Folds case just as hash_name_nocase does, so names equal here share a hash. The reverse
        // does not hold, which is why callers compare names after a hit.
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// For 16-bit stereo at 44100 Hz (176400 bytes a second) this is about 5.9 seconds.
constexpr int k_effect_max_bytes = 1048576;

// The source goes first, since OpenAL refuses to delete a buffer still attached to one. Each
// handle is tested and zeroed, so a half-made record can be passed, and a second call does
// nothing.
void free_effect(sound_effect* e) {
    if (e->source) {
        e->loop = false;
        alSourceStop(e->source);
        alDeleteSources(1, &e->source);
        e->source = 0;
    }
    if (e->buffer) {
        alDeleteBuffers(1, &e->buffer);
        e->buffer = 0;
    }
}

}  // namespace

void set_audio_device_opener(audio_device_opener opener) { g_opener = opener; }

bool load_effect(IMusicData* data, sound_effect* record) {
    if (!data || !record) return false;
    // Cached data may have been read to its end by an earlier load, so start at the first sample.
    data->Rewind();
    alGenBuffers(1, &record->buffer);
    std::vector<unsigned char> bytes(k_effect_max_bytes, 0);
    int n = data->Read(bytes.data(), k_effect_max_bytes);
    if (n <= 0) return false;
    // Reaching the cap only writes a message; the bytes already read still become the effect.
    if (n >= k_effect_max_bytes) {
        char line[600];
        const int len = std::snprintf(line, sizeof line, "effect file size too large: %s\n", data->GetName());
        // snprintf returns the length the whole text would have had, so a long name must be cut to
        // the 599 characters really stored.
        platform::console_write(std::string_view(line, len > 0 ? std::min<size_t>(size_t(len), sizeof line - 1) : 0));
        platform::console_flush();
    }
    const int frame = frame_bytes(data->GetFormat());
    if (frame == 0) return false;
    // OpenAL takes whole frames only: 1001 bytes of 16-bit stereo (4 a frame) become 1000. The
    // zero test above also keeps this from dividing by zero.
    n -= n % frame;
    if (n <= 0) return false;
    // Drops any older error, so the check below speaks of this upload alone.
    alGetError();
    alBufferData(record->buffer, data->GetFormat(), bytes.data(), n, data->GetFrequency());
    if (alGetError() != AL_NO_ERROR) return false;

    alGenSources(1, &record->source);
    const ALuint s = record->source;
    alSourcef(s, AL_PITCH, 1.0f);
    // This setting belongs to the context, not to the source. With reference distance 1 and
    // maximum 100, a sound 50.5 away plays at half gain, and from 100 on it is silent.
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    alSourcef(s, AL_GAIN, 1.0f);
    alSourcef(s, AL_MAX_DISTANCE, 100.0f);
    alSourcef(s, AL_ROLLOFF_FACTOR, 1.0f);
    alSourcef(s, AL_REFERENCE_DISTANCE, 1.0f);
    alSourcef(s, AL_MAX_GAIN, 1.0f);
    alSourcef(s, AL_MIN_GAIN, 0.0f);
    alSourcei(s, AL_BUFFER, static_cast<ALint>(record->buffer));
    for (float* v : {record->position, record->velocity, record->direction}) {
        v[0] = 0.0f;
        v[1] = 0.0f;
        v[2] = -0.0f;
    }
    return true;
}

// An effect has a single source, so playing it while it still sounds restarts it instead of
// overlapping.
void play_effect_source(sound_effect* record, bool loop) {
    record->loop = loop;
    const ALuint s = record->source;
    alSourcefv(s, AL_POSITION, record->position);
    alSourcefv(s, AL_VELOCITY, record->velocity);
    alSourcefv(s, AL_DIRECTION, record->direction);
    alSourcei(s, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    alSourcePlay(s);
    record->playing = 1;
}

// The cache keeps ownership: the pointer is good until UnloadAllData or End. A failed open is not
// stored, so the next call tries again.
IMusicData* get_music_data(SimpleAudioEngine* engine, const char* name, bool shared) {
    if (!engine || !name) return nullptr;
    const int key = static_cast<int>(hash_name_nocase(name));
    auto& cache = engine->data_cache();
    auto it = cache.find(key);
    if (it != cache.end() && it->second) {
        if (same_sound(it->second->GetName(), name)) return it->second.get();
        log_printf("c++", "get_music_data %s refused: its key %d belongs to %s", name, key, it->second->GetName());
        return nullptr;
    }
    std::unique_ptr<IMusicData> d = open_music_data(engine->utility(), name, shared);
    if (!d) return nullptr;
    IMusicData* p = d.get();
    cache[key] = std::move(d);
    return p;
}

SimpleAudioEngine* SimpleAudioEngine::Instance() {
    static SimpleAudioEngine engine;
    return &engine;
}

SimpleAudioEngine::~SimpleAudioEngine() { End(); }

// Calling it on an open engine closes that one first, which also drops data opened through the
// former utility. The utility is held as a bare pointer and must outlive its use here.
bool SimpleAudioEngine::Init(zek_dll::zek_utility* utility) {
    if (open_) End();
    utility_ = utility;
    std::vector<ALCint> attributes;
    ALCdevice* device = g_opener ? g_opener(attributes) : alcOpenDevice(nullptr);
    if (!device) return false;
    if (!attributes.empty() && attributes.back() != 0) attributes.push_back(0);
    ALCcontext* context = alcCreateContext(device, attributes.empty() ? nullptr : attributes.data());
    // On failure the context goes before its device, and no member takes either, so the engine
    // stays closed.
    if (!context || !alcMakeContextCurrent(context)) {
        if (context) alcDestroyContext(context);
        alcCloseDevice(device);
        return false;
    }
    device_ = device;
    context_ = context;
    open_ = true;
    // A failure here does not fail Init; the flag makes End call mpg123_exit only after a
    // successful mpg123_init.
    mpg123_ready_ = mpg123_init() == MPG123_OK;
    // The player creates its source and buffers in its constructor, so the context must be current
    // by now.
    player_ = std::make_unique<cMusic>();
    music_volume_ = 0.5f;
    effects_volume_ = 0.5f;
    return true;
}

// The order matters: destroying the player joins its thread, which uses OpenAL and the track;
// sources and buffers go while the context lives; MP3 decoders are gone before mpg123_exit. Each
// step tests its own state, so a closed engine may be ended again.
void SimpleAudioEngine::End() {
    player_.reset();
    UnloadAllEffects();
    UnloadAllData();
    if (context_) {
        if (alcGetCurrentContext() == context_) alcMakeContextCurrent(nullptr);
        alcDestroyContext(context_);
        context_ = nullptr;
    }
    if (device_) {
        alcCloseDevice(device_);
        device_ = nullptr;
    }
    if (mpg123_ready_) {
        mpg123_exit();
        mpg123_ready_ = false;
    }
    open_ = false;
}

bool SimpleAudioEngine::PlayMusic(const char* name, bool loop) {
    if (!open_ || !name || !player_) return false;
    // The player owns its track: playing the track it holds again reuses it,
    // another one is opened for the player alone (never shared with effects
    // or the data cache, so unloading them cannot pull it from under the
    // streaming thread).
    IMusicData* current = player_->data();
    std::unique_ptr<IMusicData> fresh;
    const bool reuse = current && same_sound(current->GetName(), name);
    if (!reuse) {
        // Opened before Stop, so a track that cannot be opened leaves the current one playing.
        fresh = open_music_data(utility_, name, false);
        if (!fresh) return false;
    }
    log_printf("c++", "cMusic::Open %s", name);
    // The stream thread must be gone before the data is replaced or rewound.
    player_->Stop();
    if (fresh) player_->set_data(std::move(fresh));
    // Set before the queue is filled, so a short looping track fills it whole.
    player_->set_loop(loop);
    if (!player_->DoReset() && reuse) {
        // The track it held cannot be read again (a decoding failure): open it anew.
        fresh = open_music_data(utility_, name, false);
        if (fresh) {
            player_->set_data(std::move(fresh));
            player_->DoReset();
        }
    }
    player_->set_gain(music_volume_);
    player_->Play(loop);
    return true;
}

bool SimpleAudioEngine::IsMusicPlaying() {
    if (!open_ || !player_) return false;
    ALint state = 0;
    alGetSourcei(player_->source(), AL_SOURCE_STATE, &state);
    // AL_PLAYING (0x1012) and AL_PAUSED (0x1013) pass this mask; AL_INITIAL (0x1011) and
    // AL_STOPPED (0x1014) both leave 0x1010 and fail.
    return (state & 0x1012) == 0x1012;
}

bool SimpleAudioEngine::IsMusicStopped() {
    if (!open_ || !player_) return true;
    // This is the player's own flag, not the source state: during an under-run the music is
    // neither playing nor stopped.
    return player_->stopped();
}

float SimpleAudioEngine::GetMusicVolume() { return music_volume_; }

void SimpleAudioEngine::SetMusicVolume(float volume) {
    if (!open_) return;
    music_volume_ = volume;
    if (player_) player_->set_gain(volume);
}

float SimpleAudioEngine::GetEffectsVolume() { return effects_volume_; }

void SimpleAudioEngine::SetEffectsVolume(float volume) {
    if (!open_) return;
    effects_volume_ = volume;
    for (auto& [id, e] : effects_) {
        if (!e) continue;
        e->gain = volume;
        alSourcef(e->source, AL_GAIN, volume);
    }
}

int SimpleAudioEngine::PlayEffect(const char* name, float x, float y, float max_distance, bool loop) {
    if (!open_) return -1;
    if (!name) return 0;
    const int id = static_cast<int>(hash_name_nocase(name));
    sound_effect* rec = nullptr;
    auto it = effects_.find(id);
    if (it != effects_.end() && it->second) {
        if (!same_sound(it->second->name, name)) {
            log_printf("c++", "PlayEffect %s refused: its id %d belongs to %s", name, id, it->second->name.c_str());
            return 0;
        }
        rec = it->second.get();
    } else {
        IMusicData* data = get_music_data(this, name, true);
        if (!data) return 0;
        auto made = std::make_unique<sound_effect>();
        made->name = name;
        if (!load_effect(data, made.get())) {
            log_printf("c++", "PlayEffect %s: no samples", name);
            // sound_effect has no destructor for its OpenAL handles, so they are freed by hand
            // before the record goes.
            free_effect(made.get());
            return 0;
        }
        rec = made.get();
        effects_[id] = std::move(made);
    }
    rec->gain = effects_volume_;
    alSourcef(rec->source, AL_GAIN, rec->gain);
    rec->position[0] = x;
    rec->position[1] = y;
    rec->position[2] = -0.0f;
    // Replaces the 100 set at load, on each play, so one effect can carry a different distance
    // every time.
    alSourcef(rec->source, AL_MAX_DISTANCE, max_distance);
    play_effect_source(rec, loop);
    return id;
}

void SimpleAudioEngine::SetListenerPosition(float x, float y) { alListener3f(AL_POSITION, x, y, -0.0f); }

bool SimpleAudioEngine::StopEffect(int id) {
    if (!open_) return false;
    auto it = effects_.find(id);
    if (it == effects_.end() || !it->second) return false;
    it->second->loop = false;
    alSourceStop(it->second->source);
    return true;
}

void SimpleAudioEngine::StopAllEffects() {
    if (!open_) return;
    for (auto& [id, e] : effects_) {
        if (!e) continue;
        e->loop = false;
        alSourceStop(e->source);
    }
}

// Loaded effects play on, because OpenAL holds its own copy of their samples.
void SimpleAudioEngine::UnloadAllData() { data_.clear(); }

void SimpleAudioEngine::UnloadAllEffects() {
    for (auto& [id, e] : effects_)
        if (e) free_effect(e.get());
    effects_.clear();
}

const sound_effect* SimpleAudioEngine::effect(int id) const {
    auto it = effects_.find(id);
    return it == effects_.end() ? nullptr : it->second.get();
}
