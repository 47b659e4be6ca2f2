#pragma once
// The start window: a borderless window shown while the program starts, on a
// thread of its own with its own connection to the display, so it keeps
// painting and animating however long the main thread is busy (the game's
// own windows belong to the main thread and are never touched here).
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

struct SplashPicture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> xrgb;  // 0xRRGGBB, rows top down
};

struct thread_handle;

class SplashScreen {
public:
    SplashScreen() = default;
    ~SplashScreen() { stop(); }
    SplashScreen(const SplashScreen&) = delete;
    SplashScreen& operator=(const SplashScreen&) = delete;

    // Starts the thread, which makes a width x height window centred on the
    // screen titled `title`, loads its start picture with load_start (on the
    // splash thread; false or none: the window stays white) and then paints
    // the start picture with the next frame on top of it at (0, 0) on every
    // expose and every frame_ms. False when there is no display to show it on.
    bool start(int width, int height, const char* title, std::function<bool(SplashPicture*)> load_start,
               std::vector<SplashPicture> frames, unsigned frame_ms);
    // Closes the window and waits for the thread to end.
    void stop();
    bool running() const { return thread_ != nullptr; }

    // For tests: the X window (0 until the thread made it), the paints so far
    // and the index of the frame the next paint draws.
    unsigned long window_id() const { return window_.load(); }
    int paints() const { return paints_.load(); }
    int frame_index() const { return frame_index_.load(); }

private:
    static void thread_main(void* self);
    void run();

    thread_handle* thread_ = nullptr;
    int wake_[2] = {-1, -1};
    int width_ = 0, height_ = 0;
    unsigned frame_ms_ = 100;
    const char* title_ = "";
    std::function<bool(SplashPicture*)> load_start_;
    std::vector<SplashPicture> frames_;
    std::atomic<unsigned long> window_{0};
    std::atomic<int> paints_{0};
    std::atomic<int> frame_index_{0};
};

}  // namespace platform
