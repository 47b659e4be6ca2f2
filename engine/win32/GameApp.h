#pragma once
// The game's application object: the main window, its message map and the
// hooks the start-up and the frame loop run through.
#include <cstdint>

#include "engine/win32/gxwnd.h"

namespace gfx {
class WCanvas;
}

// Where the main window goes and how big it is, from the canvas size and the
// screen: centred, or at the top with a shorter canvas when the outer height
// would reach the screen height less 50 (never in micro-client mode).
struct window_placement {
    int x, y;                // outer top-left corner
    int width, height;       // outer size
    int canvas_height;       // the canvas height after shrinking
};
window_placement place_main_window(int canvas_w, int canvas_h, int screen_w, int screen_h, bool micro_client,
                                   const platform::Rect& frame);

// The typing-test buffer of the OS layer.
struct typing_test_buffer {
    int read_pos = 0;
    int capacity = 10;
    int length = 0;
    char* chars = nullptr;
};

class GameApp : public WApplication {
public:
    explicit GameApp(HINSTANCE instance);
    ~GameApp() override;

    const message_map* GetMessageMap() const override;
    bool BeforeCreate() override;
    void AfterCreate() override;
    void AfterCreated() override;
    void OnDestroy() override;
    void Idle() override;
    bool CreateMainWindow() override;

    struct size_preset {
        int w, h;
    };
    size_preset m_presets[3];
    int m_presetIndex = 1;
    typing_test_buffer* m_typingTest = nullptr;
    std::uint8_t m_active = 0;
    std::uint8_t m_loopingSound = 0;
    std::uint32_t m_frameCounter = 0;
    struct shake_record {
        std::uint32_t start = 0;
        int amplitude = 0;
        platform::Rect rect;
    } m_shake;
    std::uint8_t m_mouseInside = 0;
    float m_savedEffectsVolume = -1.0f;
    float m_savedMusicVolume = -1.0f;

    // Identifiers of the Alt+Space hot key and of the one another copy sends.
    static constexpr int kHotKeyBoss1 = 1688;
    static constexpr int kHotKeyBoss2 = 2688;
    static constexpr int kHotKeyFromPeer = 2689;
    static constexpr uintptr_t kShakeTimer = 100;

    static const message_map s_messageMap;

    // The scripts' window shake: the window jitters every 100 ms for 3 s
    // and then goes back. An amplitude of 0 or below starts nothing.
    void ShakeWindow(int amplitude);
    // One step of the shake; false once it is over (the window is back).
    bool shake_step();
    // Half volume in the background, the volumes from before on activation.
    void apply_focus_volumes();

protected:
    int OnPaint(WPARAM, LPARAM);
    int OnMove(WPARAM, LPARAM);
    int OnHotKey(WPARAM, LPARAM);
    int OnLButtonDown(WPARAM, LPARAM);
    int OnLButtonUp(WPARAM, LPARAM);
    int OnRButtonDown(WPARAM, LPARAM);
    int OnRButtonUp(WPARAM, LPARAM);
    int OnMButtonDown(WPARAM, LPARAM);
    int OnMButtonUp(WPARAM, LPARAM);
    int OnMouseWheel(WPARAM, LPARAM);
    int OnMouseMove(WPARAM, LPARAM);
    int OnMouseLeave(WPARAM, LPARAM);
    int OnNothing(WPARAM, LPARAM);
    int OnKeyDown(WPARAM, LPARAM);
    int OnKeyUp(WPARAM, LPARAM);
    int OnSysKeyDown(WPARAM, LPARAM);
    int OnActivateApp(WPARAM, LPARAM);
    int OnTimer(WPARAM, LPARAM);
    int OnChar(WPARAM, LPARAM);
    int OnSysChar(WPARAM, LPARAM);
    int OnClose(WPARAM, LPARAM);
    int OnRecordResume(WPARAM, LPARAM);
    int OnRecordStop(WPARAM, LPARAM);
    int OnRecordPause(WPARAM, LPARAM);
    int OnRecordSpeedUp(WPARAM, LPARAM);
    int OnRecordSpeedDown(WPARAM, LPARAM);
    int OnCmdDownload(WPARAM, LPARAM);
    int OnCmdDownloaded(WPARAM, LPARAM);

private:
    static const message_map_entry s_entries[];
};

extern GameApp* g_App;

// The frame's canvas (software or OpenGL), made by the start steps; null
// before and after the game runs.
extern gfx::WCanvas* g_Canvas;

// Canvas size (1024 x 768 at start) and the micro-client display size.
extern int g_CanvasWidth;
extern int g_CanvasHeight;
extern bool g_MicroClient;
extern int g_MicroDisplayWidth;
extern int g_MicroDisplayHeight;

bool bring_to_front(HWND window);

// The renderer's device on the main window, which the OpenGL canvas draws
// through. Opened once: the software present lets go of the window, the
// renderer must find OpenGL 2.0 there (gl_check20), then gl_create at the
// canvas size and the frame fitted to the window. False, with a trace line,
// when the window has no OpenGL 2.0: nothing is opened, and the caller keeps
// the software canvas.
bool open_gl_device();
// Whether the main window can draw through OpenGL 2.0 (gl_check20; true
// while the device is open).
bool opengl_available();
// gl_destory, so that the software present can take the window again.
void close_gl_device();
bool gl_device_open();
// The canvas size as the renderer's logical frame, shown over the whole
// client area of the window (gl_onscreen, then gl_setviewport).
void fit_gl_frame();

// The boss key: 0 = off (at start); the scripts switch it on.
extern int g_BossKey;
// The start of the other copies' main window titles.
constexpr const char* kCopyTitlePrefix = "Vellmar";
