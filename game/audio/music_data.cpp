/*
 * Opens sounds inside pack files and turns WAV, MP3 and Ogg Vorbis into sample bytes for OpenAL.
 * open_music_data picks a reader by the name's ending and opens it; Open fixes format and
 * frequency, Read then hands out bytes until it returns 0, and Rewind goes back to the first
 * sample. Each reader gets its bytes through a file_holder: WAV directly, the other two through
 * callbacks that their decoder library calls. A holder therefore has to outlive the decoder that
 * uses it.
 */
#include "game/audio/music_data.h"

#include "engine/zek/file/file.h"
#include "engine/zek/game_utility.h"

#include <AL/al.h>
#include <mpg123.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

// ---------------------------------------------------------------------------
// Pack files

bool open_pack_file(zek_dll::zek_utility* utility, file_holder* holder, const char* path, bool shared) {
    // The first separator splits pack from name: "music/town/a.ogg" asks pack "music" for
    // "town/a.ogg". A path without a separator is refused.
    if (!utility || !holder || !path) return false;
    const std::string_view p(path);
    const size_t sep = p.find_first_of("/\\");
    if (sep == std::string_view::npos) return false;
    const std::string pack(p.substr(0, sep));
    const std::string name(p.substr(sep + 1));
    zek::file* f = utility->open_file(pack.c_str(), name.c_str(), true, shared);
    if (!f) return false;
    // The holder's own reference, given back in close_pack_file_handle.
    f->retain();
    f->seek(0, SEEK_SET);
    holder->file = f;
    return true;
}

// The holder lives on the heap because the decoder libraries keep its address as their io pointer
// between calls.
file_holder* open_pack_file_handle(zek_dll::zek_utility* utility, const char* path, bool shared) {
    auto* h = new file_holder;
    if (!open_pack_file(utility, h, path, shared)) {
        delete h;
        return nullptr;
    }
    return h;
}

void close_pack_file_handle(file_holder* holder) {
    if (!holder) return;
    if (holder->file) holder->file->release();
    delete holder;
}

// Channels times bytes per sample, so 16-bit stereo is 2 * 2 = 4. Callers must test for the 0 of
// an unknown format before they divide by the result.
int frame_bytes(int al_format) {
    switch (al_format) {
    case AL_FORMAT_MONO8: return 1;
    case AL_FORMAT_MONO16:
    case AL_FORMAT_STEREO8: return 2;
    case AL_FORMAT_STEREO16: return 4;
    default: return 0;
    }
}

namespace {

// Built by shifts, so neither the host's byte order nor the alignment of p matters: 44 AC 00 00
// gives 0xAC44, which is 44100.
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int16_t le16s(const unsigned char* p) { return static_cast<int16_t>(uint16_t(p[0] | p[1] << 8)); }

}  // namespace

// ---------------------------------------------------------------------------
// WAV

constexpr uint32_t k_wave_header = 44;

cWaveData::~cWaveData() { close_pack_file_handle(holder_); }

bool cWaveData::Open(const char* name, bool shared) {
    // holder_ is overwritten with the new result straight away, so a failed reopening leaves it
    // null and not pointing at the freed one.
    close_pack_file_handle(holder_);
    holder_ = open_pack_file_handle(utility_, name, shared);
    if (!holder_) return false;
    unsigned char h[k_wave_header];
    if (holder_->file->read(h, k_wave_header) != k_wave_header) {
        close_pack_file_handle(holder_);
        holder_ = nullptr;
        return false;
    }
    // The fields sit at the offsets of a plain 44-byte header, with the samples right behind it:
    // channels at 22, rate at 24, bits at 34 and data size at 40.
    const int channels = le16s(h + 22);
    const uint32_t rate = le32(h + 24);
    const int bits = le16s(h + 34);
    data_size_ = le32(h + 40);
    // Counts down the bytes of the data chunk, so whatever follows it in the file is not played as
    // sound.
    remaining_ = data_size_;
    if (channels == 1)
        format_ = bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
    else
        format_ = bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
    frequency_ = static_cast<int>(rate);
    name_ = name;
    return true;
}

int cWaveData::Read(void* buffer, int length) {
    if (!holder_ || !buffer || length <= 0) return 0;
    // With 100 bytes left, a request for 88200 reads 100, and the next call returns 0.
    const uint32_t want = std::min(static_cast<uint32_t>(length), remaining_);
    if (want == 0) return 0;
    const uint32_t got = holder_->file->read(buffer, want);
    // remaining_ is unsigned; the min keeps it from wrapping below zero.
    remaining_ -= std::min(got, remaining_);
    return static_cast<int>(got);
}

bool cWaveData::Rewind() {
    if (!holder_) return false;
    // Back to the byte after the header, so the header itself is never heard.
    holder_->file->seek(static_cast<int32_t>(k_wave_header), SEEK_SET);
    remaining_ = data_size_;
    return true;
}

// ---------------------------------------------------------------------------
// MP3

namespace {

mpg123_ssize_t mp3_read(void* io, void* buffer, size_t count) {
    auto* h = static_cast<file_holder*>(io);
    // The file reads 32-bit counts. The cap also keeps the result positive in the signed return
    // type.
    const auto n = static_cast<uint32_t>(std::min<size_t>(count, 0x7FFFFFFF));
    return static_cast<mpg123_ssize_t>(h->file->read(buffer, n));
}

off_t mp3_seek(void* io, off_t offset, int whence) {
    auto* h = static_cast<file_holder*>(io);
    // The file seeks by 32-bit offsets, so a larger one is reported as failed instead of being cut
    // down. Success returns the new position, as lseek does.
    if (offset < INT32_MIN || offset > INT32_MAX) return -1;
    h->file->seek(static_cast<int32_t>(offset), whence);
    return h->file->tell();
}

mpg123_handle* mh(void* p) { return static_cast<mpg123_handle*>(p); }

}  // namespace

cMp3Data::cMp3Data(zek_dll::zek_utility* utility) : music_source(utility) {
    int err = 0;
    // A null handle is not reported here; Open refuses to work with it.
    handle_ = mpg123_new(nullptr, &err);
}

cMp3Data::~cMp3Data() {
    if (handle_) {
        // The decoder is closed before the holder that its callbacks read from.
        mpg123_close(mh(handle_));
        mpg123_delete(mh(handle_));
    }
    close_pack_file_handle(holder_);
}

bool cMp3Data::Open(const char* name, bool shared) {
    if (!handle_) return false;
    if (open_) {
        mpg123_close(mh(handle_));
        open_ = false;
    }
    close_pack_file_handle(holder_);
    holder_ = open_pack_file_handle(utility_, name, shared);
    if (!holder_) return false;
    // The holder is closed here (after mpg123_close), so no clean-up
    // callback is given to the library.
    if (mpg123_replace_reader_handle(mh(handle_), mp3_read, mp3_seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh(handle_), holder_) != MPG123_OK) {
        // Cleared after the close, or the destructor would free the same holder twice.
        close_pack_file_handle(holder_);
        holder_ = nullptr;
        return false;
    }
    open_ = true;
    long rate = 0;
    int channels = 0, encoding = 0;
    // Takes only 16-bit signed output, then clears the list of allowed formats and admits just
    // this one. The decoder must keep to it for the whole stream, because format_ and frequency_
    // are set once, here.
    if (mpg123_getformat(mh(handle_), &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_SIGNED_16 ||
        mpg123_format_none(mh(handle_)) != MPG123_OK ||
        mpg123_format(mh(handle_), rate, channels, encoding) != MPG123_OK) {
        mpg123_close(mh(handle_));
        open_ = false;
        close_pack_file_handle(holder_);
        holder_ = nullptr;
        return false;
    }
    format_ = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    frequency_ = static_cast<int>(rate);
    name_ = name;
    return true;
}

int cMp3Data::Read(void* buffer, int length) {
    if (!open_ || !buffer || length <= 0) return 0;
    size_t done = 0;
    int ret = mpg123_read(mh(handle_), static_cast<unsigned char*>(buffer), static_cast<size_t>(length), &done);
    // A format note comes with no samples; the format itself was fixed at open.
    for (int i = 0; i < 4 && ret == MPG123_NEW_FORMAT && done == 0; ++i)
        ret = mpg123_read(mh(handle_), static_cast<unsigned char*>(buffer), static_cast<size_t>(length), &done);
    // The count is returned and not the code, since the last samples can arrive together with the
    // end-of-stream code. A failure without samples looks like the end of the data.
    return static_cast<int>(done);
}

bool cMp3Data::Rewind() {
    // A decoder seek, not a file seek: the decoder drops what it holds and
    // starts again at the first sample (the encoder's delay trimmed again).
    if (!open_) return false;
    return mpg123_seek(mh(handle_), 0, SEEK_SET) >= 0;
}

// ---------------------------------------------------------------------------
// Ogg Vorbis

struct cOggData::state {
    OggVorbis_File vf;
};

namespace {

// Counts bytes where fread counts items; the two agree because vorbisfile asks for items of size
// 1.
size_t ogg_read(void* buffer, size_t size, size_t count, void* io) {
    auto* h = static_cast<file_holder*>(io);
    const size_t want = std::min<size_t>(size * count, 0x7FFFFFFF);
    return h->file->read(buffer, static_cast<uint32_t>(want));
}

int ogg_seek(void* io, ogg_int64_t offset, int whence) {
    auto* h = static_cast<file_holder*>(io);
    // vorbisfile takes -1 as a failure or as a stream that cannot seek.
    if (offset < INT32_MIN || offset > INT32_MAX) return -1;
    h->file->seek(static_cast<int32_t>(offset), whence);
    return h->file->tell();
}

// Called from ov_clear. It frees the holder, so afterwards holder_ may only be set to null, not
// closed again.
int ogg_close(void* io) {
    close_pack_file_handle(static_cast<file_holder*>(io));
    return 0;
}

long ogg_tell(void* io) { return static_cast<file_holder*>(io)->file->tell(); }

// ov_callbacks fixes this order: read, seek, close, tell.
const ov_callbacks k_ogg_callbacks = {ogg_read, ogg_seek, ogg_close, ogg_tell};

}  // namespace

cOggData::cOggData(zek_dll::zek_utility* utility) : music_source(utility) {}

cOggData::~cOggData() {
    if (vf_) ov_clear(&vf_->vf);  // closes the holder through ogg_close
}

bool cOggData::Open(const char* name, bool shared) {
    if (vf_) {
        ov_clear(&vf_->vf);
        vf_.reset();
        holder_ = nullptr;
    }
    holder_ = open_pack_file_handle(utility_, name, shared);
    if (!holder_) return false;
    auto s = std::make_unique<state>();
    if (ov_open_callbacks(holder_, &s->vf, nullptr, 0, k_ogg_callbacks) < 0) {
        // A refused stream is not closed by the library.
        close_pack_file_handle(holder_);
        holder_ = nullptr;
        return false;
    }
    vorbis_info* info = ov_info(&s->vf, -1);
    // Once the open has succeeded the library owns the holder, so this path uses ov_clear where
    // the one above closes it directly.
    if (!info) {
        ov_clear(&s->vf);
        holder_ = nullptr;
        return false;
    }
    format_ = info->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    frequency_ = static_cast<int>(info->rate);
    // Only the pointer moves; the OggVorbis_File stays where it was opened, which it must, as it
    // holds pointers into itself. A non-null vf_ marks an open stream.
    vf_ = std::move(s);
    name_ = name;
    return true;
}

int cOggData::Read(void* buffer, int length) {
    if (!vf_ || !buffer || length <= 0) return 0;
    char* out = static_cast<char*>(buffer);
    int total = 0;
    // ov_read may return far less than asked, so it is called until the buffer is full or the data
    // ends. At 4096 bytes a call, 88200 takes 21 full calls (86016) and a last one of 2184.
    while (total < length) {
        int section = 0;
        // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples, to match the
        // formats set in Open.
        const long n = ov_read(&vf_->vf, out + total, length - total, 0, 2, 1, &section);
        if (n == 0) break;
        if (n < 0) {
            // A decoding failure ends the data: the state is gone, and the
            // source cannot be rewound any more.
            ov_clear(&vf_->vf);
            // With vf_ null, Read gives 0 and Rewind false; for music, DoReset then fails and
            // PlayMusic opens the track anew.
            vf_.reset();
            holder_ = nullptr;
            return 0;
        }
        total += static_cast<int>(n);
    }
    return total;
}

bool cOggData::Rewind() {
    if (!vf_) return false;
    return ov_pcm_seek(&vf_->vf, 0) == 0;
}

// ---------------------------------------------------------------------------

std::unique_ptr<IMusicData> make_music_data(zek_dll::zek_utility* utility, const char* name) {
    if (!name) return nullptr;
    const std::string_view n(name);
    // For a shorter name size() - 4 would wrap to a huge position and substr would throw.
    if (n.size() < 4) return nullptr;
    const std::string_view end = n.substr(n.size() - 4);
    // Endings are compared with their case, so "a.WAV" gets no reader.
    if (end == ".wav") return std::make_unique<cWaveData>(utility);
    if (end == ".mp3") return std::make_unique<cMp3Data>(utility);
    if (end == ".ogg") return std::make_unique<cOggData>(utility);
    return nullptr;
}

std::unique_ptr<IMusicData> open_music_data(zek_dll::zek_utility* utility, const char* name, bool shared) {
    std::unique_ptr<IMusicData> d = make_music_data(utility, name);
    // A reader that fails to open is destroyed here, so callers get either an open one or null.
    if (!d || !d->Open(name, shared)) return nullptr;
    return d;
}
