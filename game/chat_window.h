#pragma once
// The chat window: a second native window that sits flush against the left
// or right edge of the main window, follows it, and draws its own root panel
// of widgets ("child_window::panel", filled by the script module chatwnd)
// onto its own software canvas. Keys typed into it go on to the main window,
// so every key still reaches the input queues. Main thread only.
#include <cstdint>
#include <memory>

#include "engine/win32/shell_services.h"
#include "game/gui/uiobject.h"
#include "platform/window.h"

namespace gfx {
class WCanvas;
}
namespace platform {
struct PresentContext;
}
namespace game::world {
class wmouse;
}
namespace gamengine::gui {
class panel_top;
}

namespace game {

// Dock states.
enum : int { dock_none = 0, dock_left = 1, dock_right = 4 };

class child_window : public win32shell::chat_link {
public:
    child_window();
    ~child_window() override;
    child_window(const child_window&) = delete;
    child_window& operator=(const child_window&) = delete;

    // Slots of the window.
    virtual void Destroy();
    virtual void RegisterClass();
    virtual void UnregisterClass();
    virtual void OnSize(int width, int height);
    virtual void Present();
    virtual void MouseMessage();
    virtual void Draw();

    // Makes the hidden window once (owned by the main window, 206 x 226).
    void Create();
    void DockBeside();
    void FollowMain();
    // The scripts' show request.
    void Show(bool show);
    void Size(int* width, int* height) const;

    // What the OS layer drives.
    int init_panel() override;
    void mouse_message() override { MouseMessage(); }
    gamengine::gui::ui_mouse_event* mouse_record() override { return &m_record; }
    void update() override;
    void destroy() override { Destroy(); }
    void dock_beside() override { DockBeside(); }
    HWND window() const override { return m_hWnd; }
    bool wants_shown() const override { return m_shown != 0; }
    void drop_left_button() override {
        m_record.buttons &= ~1u;
        m_unseenPresses &= ~1u;
        m_waitingReleases &= ~1u;
    }
    // A button of the window's mouse record went down or up. As in the main
    // window, the release of a press no frame has seen yet waits for the
    // next frame, so a tap is a press and then a release.
    void button_down(std::uint32_t bit) {
        m_record.buttons |= bit;
        m_unseenPresses |= bit;
        m_waitingReleases &= ~bit;
    }
    void button_up(std::uint32_t bit) {
        if (m_unseenPresses & bit)
            m_waitingReleases |= bit;
        else
            m_record.buttons &= ~bit;
    }

    static LRESULT WindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

    HWND m_hWnd = nullptr;
    gamengine::gui::panel_top* m_root = nullptr;
    std::unique_ptr<game::world::wmouse> m_cursor;
    gamengine::gui::ui_mouse_event m_record;
    std::uint32_t m_unseenPresses = 0;
    std::uint32_t m_waitingReleases = 0;
    int m_canvasWidth = 0;
    int m_canvasHeight = 0;
    std::unique_ptr<gfx::WCanvas> m_canvas;
    std::uint8_t m_shown = 0;
    std::uint8_t m_mouseInside = 0;
    std::uint8_t m_dockedRight = 1;

    // Module state.
    static int s_dockState;
    static platform::Rect s_lastClient;
    static std::uint8_t s_placedOnce;
    static int s_frameCounter;

protected:
    bool class_registered() const { return m_classRegistered; }

private:
    // The width the dock gives the window: 350 the first time, the last
    // client width when it changes sides, else its own; within 250..1024.
    int dock_width(bool to_left, int outer_width) const;
    void after_placing();
    bool can_place() const;
    platform::PresentContext* dc();

    bool m_classRegistered = false;
    std::int64_t m_handle = 0;  // the panel's handle for the scripts
    platform::PresentContext* m_dc = nullptr;
    HWND m_dcWindow = nullptr;
};

// Calls the script chatwnd.on_size with the new size.
class chat_window : public child_window {
public:
    void OnSize(int width, int height) override;
};

// The program's chat window (built on first use, lives to exit).
chat_window& the_chat_window();

}  // namespace game
