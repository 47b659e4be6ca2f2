#pragma once
// The OS layer object through which the engine reaches the machine: the
// input method for edit boxes, the typing test of the character path, the
// script modules of the operating system, the frame sleep, presenting with
// the rules for minimised and background windows, the chat window's
// per-frame hooks, the routing of the mouse between the main window and the
// chat window, and the screen reset of a soft restart. Main thread only.
#include <string>

#include "engine/win32/win_types.h"
#include "platform/present.h"

namespace gfx {
class WCanvas;
}

namespace gamengine::gui {
struct ui_mouse_event;
}

class vlos {
public:
    virtual ~vlos() = default;
    // Slots in the engine's order. A stand-in (tests) overrides what it
    // watches; the rest do nothing there.
    virtual void disable_ime(bool off) { (void)off; }
    // off or no_ime (a box that takes no input-method text): ignored. The
    // box position is not read; the composition window goes to (x, y).
    virtual void set_ime_position(bool off, bool no_ime, int box_x, int box_y, int x, int y) {
        (void)off, (void)no_ime, (void)box_x, (void)box_y, (void)x, (void)y;
    }
    virtual void ime_noop(int a, int b, int c) { (void)a, (void)b, (void)c; }
    // The typing test: decoy characters sent through the program's own
    // character path, taken out again by the input queue.
    virtual bool test_type_chars() { return false; }
    virtual void test_reset_chars() {}
    virtual bool test_check_char(int character) {
        (void)character;
        return false;
    }
    virtual void init_python_modules() {}
    virtual void sleep(int ms) = 0;
    virtual void present() = 0;
    virtual int init_chat_window() { return 0; }
    virtual void chat_mouse_message() {}
    // The mouse record the frame uses: the main window's own while the
    // pointer was last in it, the chat window's while it was there, else none.
    virtual gamengine::gui::ui_mouse_event* route_input(gamengine::gui::ui_mouse_event* record) { return record; }
    virtual void update_chat_window() {}
    virtual void destroy_chat_window() {}
    virtual bool is_mouse_inside() { return false; }
    // True when this frame will not be presented, so nothing is drawn.
    virtual bool skip_render() { return false; }
    virtual std::string get_files_dir() { return std::string(); }
    virtual std::string get_empty_text() { return std::string(); }
    virtual HWND get_hwnd() { return nullptr; }
    virtual void get_screen_size(int* width, int* height) {
        if (width) *width = 0;
        if (height) *height = 0;
    }
    virtual void reset_screen(bool first, bool before) = 0;
};

class win_vlos : public vlos {
public:
    void disable_ime(bool off) override;
    void set_ime_position(bool off, bool no_ime, int box_x, int box_y, int x, int y) override;
    void ime_noop(int, int, int) override {}
    bool test_type_chars() override;
    void test_reset_chars() override;
    bool test_check_char(int character) override;
    void init_python_modules() override;
    void sleep(int ms) override;
    void present() override;
    int init_chat_window() override;
    void chat_mouse_message() override;
    gamengine::gui::ui_mouse_event* route_input(gamengine::gui::ui_mouse_event* record) override;
    void update_chat_window() override;
    void destroy_chat_window() override;
    bool is_mouse_inside() override;
    bool skip_render() override;
    std::string get_files_dir() override { return std::string(); }
    std::string get_empty_text() override { return std::string(); }
    HWND get_hwnd() override;
    void get_screen_size(int* width, int* height) override;
    void reset_screen(bool first, bool before) override;

    // The main window's input method while it is switched off (our stand-in
    // for the detached input context: the window it was taken from).
    HWND m_savedInputContext = nullptr;
    int m_lastImeX = 0;
    int m_lastImeY = 0;

private:
    // The main window's drawing side, made on the first present.
    HWND m_dcWindow = nullptr;
    platform::PresentContext* m_dc = nullptr;
    // What the last presented frame went to: the canvas, the drawing side
    // and the window's paint count then. A frame equal to it on the same
    // three is not presented again.
    const gfx::WCanvas* m_shownCanvas = nullptr;
    platform::PresentContext* m_shownDc = nullptr;
    unsigned m_shownPaints = 0;
    friend platform::PresentContext* main_window_dc();
    friend void release_main_window_dc();
// Lets it go while the window is still there (the window's end).
void release_main_window_dc();
};

extern vlos* g_Os;

// Shared input routing: the window that last had a mouse move (the main
// window or the chat window) and the client position of that move.
extern HWND g_MouseWindow;
extern int g_MouseX;
extern int g_MouseY;

// The main window's drawing side for the software canvas (made on first
// use; null without a main window or with the OpenGL canvas).
platform::PresentContext* main_window_dc();
// Lets it go while the window is still there (the window's end).
void release_main_window_dc();

// The frame-skip rule of present and skip_render: minimised, or in the
// background on a frame counter that is not a multiple of 3.
bool frame_skipped(bool minimized, bool active, unsigned frame_counter);
