#pragma once
// The music player: one OpenAL source fed by a queue of four buffers that a
// streaming thread keeps filled from the player's data source.
//
// Ownership and threads: the player owns its data source. The streaming
// thread is the only user of the source while it runs; the main thread
// changes it (set_data, DoReset) only while no thread runs. Stop wakes the
// thread at once (it never sleeps through a poll interval), joins it, and
// only then stops the OpenAL source, so nothing can start the source again
// behind Stop's back. A thread that ended with its track is joined by the
// next Stop, Play or the destructor.
#include "download/thread.h"
#include "game/audio/music_data.h"
#include "platform/sync.h"

#include <AL/al.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class cMusic {
public:
    static constexpr int k_buffer_count = 4;
    static constexpr int k_chunk_bytes = 88200;
    static constexpr uint32_t k_poll_ms = 500;

    // Makes the source and the four buffers (a current context is needed).
    cMusic();
    // Stops the stream, then deletes the source and the buffers.
    ~cMusic();
    cMusic(const cMusic&) = delete;
    cMusic& operator=(const cMusic&) = delete;

    // Starts the stream and the source.
    void Play(bool loop);
    // Ends the streaming thread and stops the source; the queue is emptied.
    void Stop();
    // Rewinds the data and queues up to four buffers of it (a looping track
    // shorter than that is queued again from its start). Only while no
    // streaming thread runs (after Stop).
    bool DoReset();

    static void thread_callback(cMusic* player);
    // The streaming loop; runs until Stop or the end of a non-looping track.
    void goto_next();

    // Only while stopped (no thread). The previous source is destroyed.
    void set_data(std::unique_ptr<IMusicData> data);
    IMusicData* data() const { return data_.get(); }

    ALuint source() const { return source_; }
    float gain() const { return gain_; }
    void set_gain(float g);
    bool loop() const { return loop_.load(std::memory_order_acquire); }
    void set_loop(bool on) { loop_.store(on, std::memory_order_release); }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    // True while a streaming thread exists (running, or ended and not yet joined).
    bool has_thread() const { return thread_ != nullptr; }
    // How long the thread sleeps when no buffer was processed; tests shorten it.
    void set_poll_ms(uint32_t ms) { poll_ms_ = ms; }

private:
    // Fills one OpenAL buffer with whole sample frames of bytes.
    bool fill(ALuint buffer, const unsigned char* bytes, int count);
    // Reads up to size bytes; at the end of the data of a looping track it
    // rewinds and reads on from the first sample.
    int read_chunk(unsigned char* chunk, int size);
    // One refill pass of the streaming thread.
    struct pass {
        bool ended = false;    // the data gave nothing for a buffer
        bool ran_dry = false;  // the source was seen stopped
        int fresh = 0;         // buffers queued since it was seen stopped
    };
    // Reads a chunk into buffer and queues it.
    void refill(ALuint buffer, std::vector<unsigned char>& chunk, pass& p);
    // Joins an ended or stopping thread and frees its record.
    void join_thread();

    std::unique_ptr<IMusicData> data_;
    ALuint source_ = 0;
    ALuint buffers_[k_buffer_count] = {};
    thread_record* thread_ = nullptr;
    float gain_ = 1.0f;
    std::atomic<bool> loop_{false};
    std::atomic<bool> stopped_{true};
    std::atomic<bool> quit_{false};     // Stop asks the thread to end
    bool exhausted_ = false;            // the data gave nothing after a rewind (thread side)
    std::atomic<uint32_t> poll_ms_{k_poll_ms};
    platform::event wake_{false};       // auto-reset: Stop cuts the poll sleep short
};
