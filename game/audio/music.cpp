#include "game/audio/music.h"

#include "game/misc/logs.h"

#include <vector>

namespace {
// How long Stop waits before it says that the stream thread is late. The
// thread checks the stop request after every chunk, so it is never late
// unless a decode hangs; the wait then goes on, since the thread still
// uses the data and the source.
constexpr uint32_t k_stop_warn_ms = 2000;
}  // namespace

cMusic::cMusic() {
    alGenBuffers(k_buffer_count, buffers_);
    alGenSources(1, &source_);
    alSourcef(source_, AL_PITCH, 1.0f);
    alSource3f(source_, AL_POSITION, 0.0f, 0.0f, -0.0f);
    alSource3f(source_, AL_VELOCITY, 0.0f, 0.0f, -0.0f);
    alSource3f(source_, AL_DIRECTION, 0.0f, 0.0f, -0.0f);
    alSourcef(source_, AL_GAIN, 1.0f);
    gain_ = 1.0f;
}

cMusic::~cMusic() {
    Stop();
    alDeleteSources(1, &source_);
    alDeleteBuffers(k_buffer_count, buffers_);
}

void cMusic::set_data(std::unique_ptr<IMusicData> data) {
    join_thread();
    data_ = std::move(data);
}

void cMusic::set_gain(float g) {
    gain_ = g;
    alSourcef(source_, AL_GAIN, g);
}

bool cMusic::fill(ALuint buffer, const unsigned char* bytes, int count) {
    const int frame = frame_bytes(data_->GetFormat());
    if (frame == 0) return false;
    count -= count % frame;
    if (count <= 0) return false;
    // (No alGetError here: the error state is the context's, shared with the main thread.)
    alBufferData(buffer, data_->GetFormat(), bytes, count, data_->GetFrequency());
    return true;
}

int cMusic::read_chunk(unsigned char* chunk, int size) {
    if (!data_ || exhausted_) return 0;
    int n = data_->Read(chunk, size);
    if (n > 0 || !loop()) return n;
    // Seamless loop: the next buffer starts again at the first sample.
    log_printf("c++", "cMusic::goto_next looped");
    if (!data_->Rewind()) {
        log_printf("c++", "cMusic::DoReset return false");
        exhausted_ = true;
        return 0;
    }
    n = data_->Read(chunk, size);
    if (n <= 0) exhausted_ = true;  // nothing to loop over
    return n;
}

bool cMusic::DoReset() {
    if (!data_ || !data_->Rewind()) {
        log_printf("c++", "cMusic::DoReset return false");
        return false;
    }
    exhausted_ = false;
    // Everything still queued goes (a stopped source has every buffer processed).
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    std::vector<unsigned char> chunk(k_chunk_bytes);
    int size = k_chunk_bytes;
    ALuint queued[k_buffer_count];
    int n_queued = 0;
    for (ALuint b : buffers_) {
        const int n = read_chunk(chunk.data(), size);
        if (n <= 0) break;
        size = n;
        if (fill(b, chunk.data(), n)) queued[n_queued++] = b;
    }
    if (n_queued) alSourceQueueBuffers(source_, n_queued, queued);
    alSourceRewind(source_);
    return true;
}

void cMusic::join_thread() {
    if (!thread_) return;
    quit_.store(true, std::memory_order_release);
    wake_.set();
    if (!thread_->wait(k_stop_warn_ms)) {
        log_printf("c++", "cMusic::Stop stream thread still running");
        thread_->wait();
    }
    delete thread_;
    thread_ = nullptr;
    quit_.store(false, std::memory_order_release);
    // A wake meant for the thread that has gone must not cut the next one's first sleep.
    wake_.reset();
}

void cMusic::Stop() {
    join_thread();
    stopped_.store(true, std::memory_order_release);
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
}

void cMusic::Play(bool loop) {
    join_thread();
    set_loop(loop);
    stopped_.store(false, std::memory_order_release);
    alSourcei(source_, AL_LOOPING, AL_FALSE);
    alSourcef(source_, AL_GAIN, gain_);
    alSourcePlay(source_);
    thread_ = new thread_record;
    start_thread(thread_, [this](int) { thread_callback(this); }, 0);
}

void cMusic::thread_callback(cMusic* player) {
    log_printf("c++", "cMusic::thread_callback start");
    player->goto_next();
    log_printf("c++", "cMusic::thread_callback exit");
}

void cMusic::refill(ALuint buffer, std::vector<unsigned char>& chunk, pass& p) {
    const int n = read_chunk(chunk.data(), k_chunk_bytes);
    if (n <= 0 || !fill(buffer, chunk.data(), n)) {
        p.ended = true;
        return;
    }
    alSourceQueueBuffers(source_, 1, &buffer);
    if (!p.ran_dry) {
        ALint state = 0;
        alGetSourcei(source_, AL_SOURCE_STATE, &state);
        p.ran_dry = state != AL_PLAYING;
    }
    if (p.ran_dry) ++p.fresh;
}

void cMusic::goto_next() {
    std::vector<unsigned char> chunk(k_chunk_bytes);
    while (!quit_.load(std::memory_order_acquire) && !stopped_.load(std::memory_order_acquire)) {
        ALint processed = 0;
        alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
        if (processed <= 0) {
            // Nothing queued and nothing playing: a track that gave no
            // samples at all has ended too (a looping one idles).
            ALint state = 0, queued = 0;
            alGetSourcei(source_, AL_SOURCE_STATE, &state);
            alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
            if (queued == 0 && state != AL_PLAYING && !loop()) {
                stopped_.store(true, std::memory_order_release);
                break;
            }
            wake_.wait(poll_ms_.load(std::memory_order_relaxed));
            continue;
        }
        // A stopped source counts every queued buffer as processed, and
        // playing it again starts at the head of its queue. So the pass
        // notes whether the source had run dry before each buffer it queues:
        // only buffers queued after that are new; older ones (played, or
        // finished behind this pass's back) are taken off before it plays on.
        pass p;
        for (ALint i = 0; i < processed && !quit_.load(std::memory_order_acquire); ++i) {
            ALuint b = 0;
            alSourceUnqueueBuffers(source_, 1, &b);
            if (b == 0) break;
            refill(b, chunk, p);
        }
        if (quit_.load(std::memory_order_acquire)) break;
        if (!p.ran_dry) {
            ALint state = 0;
            alGetSourcei(source_, AL_SOURCE_STATE, &state);
            p.ran_dry = state != AL_PLAYING;
        }
        if (!p.ran_dry) continue;
        ALint queued = 0;
        alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
        for (ALint stale = queued - p.fresh; stale > 0 && !quit_.load(std::memory_order_acquire); --stale) {
            ALuint b = 0;
            alSourceUnqueueBuffers(source_, 1, &b);
            if (b == 0) break;
            refill(b, chunk, p);
        }
        alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
        if (queued > 0)
            alSourcePlay(source_);  // an under-run: play on from the new buffers
        else if (p.ended && !loop())
            stopped_.store(true, std::memory_order_release);  // the whole track has played
    }
}
