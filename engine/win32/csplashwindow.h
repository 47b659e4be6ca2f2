#pragma once
// The splash window shown while the game starts: a start picture with an
// animation of numbered frames on top. It runs on a thread of its own (see
// platform/splash.h), so it keeps animating while the main thread builds the
// game; the main thread loads the frames before it starts and Stop waits for
// the thread before anything is freed.
#include <string>
#include <vector>

#include "engine/win32/win_types.h"
#include "platform/splash.h"

class CSplashWindow {
public:
    explicit CSplashWindow(const char* start_picture);
    ~CSplashWindow();
    CSplashWindow(const CSplashWindow&) = delete;
    CSplashWindow& operator=(const CSplashWindow&) = delete;

    // Loads the frames and starts the splash thread; false when there is no
    // splash (no display).
    bool Show();
    void Stop();

    static constexpr int kWidth = 528;
    static constexpr int kHeight = 428;
    // How often the animation moves on (the window repaints itself).
    static constexpr unsigned kFrameMs = 100;

    HINSTANCE m_hInstance = nullptr;
    std::string m_className;
    std::string m_startPicture;
    int m_frameCount = 0;
    std::string m_framePathFormat;
    int m_frameIndex = 0;
    std::vector<platform::SplashPicture> m_frames;

    platform::SplashScreen& screen() { return m_screen; }

private:
    platform::SplashScreen m_screen;
};

// The splash object while it is shown (null before and after).
extern CSplashWindow* g_SplashWindow;

// The splash picture files: a bmp or jpg from disk (not from the packs),
// as 0xRRGGBB rows top down. False when the file cannot be read or decoded.
bool load_splash_picture(const std::string& path, platform::SplashPicture* out);
