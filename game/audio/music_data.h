#pragma once
// Decoded-audio sources read from the packs: 8- or 16-bit PCM from ".wav",
// ".mp3" (libmpg123) and ".ogg" (libvorbisfile) files, each opened through
// the game's file utility and never from the file system directly.
//
// A source is used by one thread at a time: the music player's streaming
// thread while it runs, the main thread otherwise.
#include <cstdint>
#include <memory>
#include <string>

namespace zek {
class file;
}
namespace zek_dll {
inline namespace game_build {
class zek_utility;
}
}  // namespace zek_dll

// The stream handle given to the decoder libraries: one retained file.
// Whoever closes the stream releases the file and frees the cell.
struct file_holder {
    zek::file* file = nullptr;
};

// Opens "pack/name" (or "pack\name") from the packs into holder: retained
// once and rewound. False for a path without a separator or a missing file.
bool open_pack_file(zek_dll::zek_utility* utility, file_holder* holder, const char* path, bool shared);
// A new holder for path, or null (nothing kept).
file_holder* open_pack_file_handle(zek_dll::zek_utility* utility, const char* path, bool shared);
// Releases the holder's file and frees it; null is ignored.
void close_pack_file_handle(file_holder* holder);

class IMusicData {
public:
    virtual ~IMusicData() = default;
    // The OpenAL sample format of the decoded data (AL_FORMAT_MONO8 ...).
    virtual int GetFormat() = 0;
    virtual int GetFrequency() = 0;
    // Decodes up to length bytes; the bytes written, 0 at the end of the data
    // (or after a decoding failure).
    virtual int Read(void* buffer, int length) = 0;
    // Back to the first sample; false when the source cannot be read again.
    virtual bool Rewind() = 0;
    virtual const char* GetName() = 0;
    virtual bool Open(const char* name, bool shared) = 0;
};

// What every source below keeps: the file utility it reads through, the
// decoded format and rate, its stream handle and its name.
class music_source : public IMusicData {
public:
    int GetFormat() override { return format_; }
    int GetFrequency() override { return frequency_; }
    const char* GetName() override { return name_.c_str(); }

protected:
    explicit music_source(zek_dll::zek_utility* utility) : utility_(utility) {}
    zek_dll::zek_utility* utility_;
    int format_ = 0;
    int frequency_ = 0;
    file_holder* holder_ = nullptr;
    std::string name_;
};

// ".wav": the canonical 44-byte header, samples from byte 44 on.
class cWaveData final : public music_source {
public:
    explicit cWaveData(zek_dll::zek_utility* utility) : music_source(utility) {}
    ~cWaveData() override;
    int Read(void* buffer, int length) override;
    bool Rewind() override;
    bool Open(const char* name, bool shared) override;

    uint32_t data_size() const { return data_size_; }

private:
    uint32_t data_size_ = 0;  // from the header
    uint32_t remaining_ = 0;  // of data_size_, from the current position
};

// ".mp3" through libmpg123 with its reader replaced by reads of the holder.
class cMp3Data final : public music_source {
public:
    explicit cMp3Data(zek_dll::zek_utility* utility);
    ~cMp3Data() override;
    int Read(void* buffer, int length) override;
    bool Rewind() override;
    bool Open(const char* name, bool shared) override;

private:
    void* handle_ = nullptr;  // mpg123_handle
    bool open_ = false;       // the handle owns holder_ (its clean-up frees it)
};

// ".ogg" through vorbisfile with callbacks over the holder.
class cOggData final : public music_source {
public:
    explicit cOggData(zek_dll::zek_utility* utility);
    ~cOggData() override;
    int Read(void* buffer, int length) override;
    bool Rewind() override;
    bool Open(const char* name, bool shared) override;

private:
    struct state;
    std::unique_ptr<state> vf_;  // the vorbisfile state, null while closed
};

// The source for name by its last four characters (".wav", ".mp3", ".ogg",
// exact case), not opened; null for any other ending.
std::unique_ptr<IMusicData> make_music_data(zek_dll::zek_utility* utility, const char* name);
// make_music_data and Open; null when either fails.
std::unique_ptr<IMusicData> open_music_data(zek_dll::zek_utility* utility, const char* name, bool shared);

// Bytes per sample frame of an OpenAL format (1, 2 or 4); 0 for others.
int frame_bytes(int al_format);
