#pragma once
// Native windows and the event pump.
//
// Windows are created hidden and reached through an opaque handle. Input and
// window events reach the shell as Win32-numbered messages (platform/
// messages.h): keys as VK codes with the repeat bit and the Alt context bit,
// typed characters as WM_CHAR with their GBK bytes (one message per byte, as
// an ANSI window receives them), mouse buttons and moves with packed client
// coordinates, the wheel in steps of 120, activation, close requests, timers,
// hot keys, and messages the program posts to itself. Everything except
// post_message runs on the thread that created the windows.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

struct NativeWindow;
using WindowHandle = NativeWindow*;

struct WinMessage {
    WindowHandle window = nullptr;
    UINT msg = WM_NULL;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    // The modifier keys held as of this message (the pump's own record:
    // key_held answers it while the message is handled).
    std::uint16_t key_state = 0;
};

using WindowProc = LRESULT (*)(WindowHandle, UINT, WPARAM, LPARAM);

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// True when a real display is reachable (X11 or Wayland). Without one the
// window system still works on an off-screen driver.
bool has_display();

// Starts the window system (once; later calls only report the result).
bool window_system_init();
// Closes every window and the window system (for tests and shutdown).
void window_system_quit();

// Size of the primary screen in pixels.
void screen_size(int* width, int* height);

// Outer-size overhead of a captioned window: the frame on each side. Zero
// where no window manager decorates windows.
Rect frame_extents();

// A hidden window at (x, y) with the given outer size, UTF-8 title.
WindowHandle create_window(const std::string& title_utf8, int x, int y, int width, int height);
// Sends WM_DESTROY to the window's procedure, then destroys it.
void destroy_window(WindowHandle w);
bool is_window(WindowHandle w);

void set_window_proc(WindowHandle w, WindowProc proc);
void set_window_data(WindowHandle w, void* data);
void* get_window_data(WindowHandle w);

void show_window(WindowHandle w, bool show);
bool is_window_visible(WindowHandle w);
void set_window_title(WindowHandle w, const std::string& title_utf8);
std::string window_title(WindowHandle w);
void move_window(WindowHandle w, int x, int y);
void resize_client(WindowHandle w, int width, int height);
Rect window_rect(WindowHandle w);     // outer rectangle, screen coordinates
void client_size(WindowHandle w, int* width, int* height);
void raise_window(WindowHandle w);
// Full screen at the desktop's resolution, or back to the window.
bool set_fullscreen(WindowHandle w, bool on);
// With or without the window manager's frame and title bar.
void set_window_bordered(WindowHandle w, bool bordered);
// Full screen in the display mode width x height (the closest mode at the
// depth must have exactly that size); false when there is no such mode or
// the system refuses it.
bool change_display_mode(WindowHandle w, int width, int height, int bits_per_pixel);
// Leaves the display mode of change_display_mode; false when refused.
bool restore_display_mode(WindowHandle w);
// Gives the window the keyboard focus.
void focus_window(WindowHandle w);
// Draws the user's attention to the window (task bar flash) until it is focused.
void flash_window(WindowHandle w);
// Whether the window is minimised (iconic).
bool is_window_minimized(WindowHandle w);
// Whether Caps Lock is on.
bool caps_lock_on();

// The clipboard's text as UTF-8. False when the window system is not
// running or the clipboard holds no text.
bool clipboard_text(std::string* utf8);
// Puts UTF-8 text on the clipboard; false when it could not be done.
bool set_clipboard_text(const std::string& utf8);

// Other programs' top-level windows on the X display (0 / false without one).
// The first window whose title (_NET_WM_NAME or WM_NAME) is exactly `title`.
unsigned long find_window_by_title(const std::string& title);
// Moves and sizes another program's window.
bool place_foreign_window(unsigned long id, int x, int y, int width, int height);
// Gives another program's window the icon of one of ours (_NET_WM_ICON);
// false when ours has none.
bool copy_window_icon(WindowHandle from, unsigned long to);
// The display's alert sound (the X bell).
void alert_sound();
WindowHandle foreground_window();     // the window with the keyboard focus
void show_cursor(bool show);
// The X11 window id (0 on other drivers); for tests that drive a window.
unsigned long native_window_id(WindowHandle w);

// The number the window system's events name this window by; for tests that
// inject events.
unsigned window_event_id(WindowHandle w);

// How many times the window was exposed or changed its size so far: a
// presenter that sees the count move shows its picture again even when the
// picture did not change.
unsigned window_paint_count(WindowHandle w);

// Arms one WM_MOUSELEAVE for the window (TrackMouseEvent with TME_LEAVE).
void track_mouse_leave(WindowHandle w);

// Mouse capture (SetCapture / ReleaseCapture): while a window holds it, the
// mouse keeps reaching that window outside its client area, so a drag that
// ends outside the window still sees its button go up. One window at most;
// destroying the window gives the capture back.
void set_mouse_capture(WindowHandle w);
void release_mouse_capture();
WindowHandle mouse_capture_window();  // null when no window holds it

// Whether a key is held now (VK_CONTROL, VK_SHIFT, VK_MENU and the mouse
// buttons 1, 2, 4 are tracked). For Ctrl, Shift and Alt "now" is as of the
// input message taken last, as a Windows program's key state moves with
// its messages: a Ctrl released before the program reached the key pressed
// with it still counts as held for that key.
bool key_held(int vk);

// The message queue of the window thread.
// Waits for the next message and removes it. False when it is WM_QUIT.
bool get_message(WinMessage* out);
// Looks for a waiting message without blocking; removes it when `remove`.
bool peek_message(WinMessage* out, bool remove);
// Calls the window procedure of the message's window (nothing for thread
// messages or windows that no longer exist). Returns the procedure's result.
LRESULT dispatch_message(const WinMessage& m);
// Calls the window procedure directly (SendMessage).
LRESULT send_message(WindowHandle w, UINT msg, WPARAM wparam, LPARAM lparam);
// Queues a message; safe from any thread.
void post_message(WindowHandle w, UINT msg, WPARAM wparam, LPARAM lparam);
// Makes get_message answer WM_QUIT once the queue is empty.
void post_quit_message(int exit_code);
// What a window procedure passes on for messages it does not handle:
// WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE, WM_CLOSE destroys the window.
LRESULT default_window_proc(WindowHandle w, UINT msg, WPARAM wparam, LPARAM lparam);

// Window timers: WM_TIMER with the identifier every `ms` milliseconds.
bool set_timer(WindowHandle w, uintptr_t id, unsigned ms);
bool kill_timer(WindowHandle w, uintptr_t id);

// Hot keys: the combination gives the window WM_HOTKEY(id, MAKELPARAM(
// modifiers, vk)) in place of its key message. It is held for the whole X
// display (a grab on the root window), so it comes whichever window has the
// focus and while the program's windows are hidden; where another client
// holds it already, or for a key without an X key, only while the window
// has the focus. A combination already registered in this process is
// refused.
bool register_hotkey(WindowHandle w, int id, UINT modifiers, int vk);
bool unregister_hotkey(WindowHandle w, int id);

}  // namespace platform

namespace platform {

// The input method (IME) of the program's windows. With it off no
// composition runs and keys type their plain characters as WM_CHAR bytes,
// as a window without an input context sees them. On at start.
void set_input_method(WindowHandle w, bool on);
bool input_method_on();
// Where the input method's composition window goes (client coordinates of
// the window). How many times it was set, for tests that check a caret
// standing still does not touch it.
void set_composition_point(WindowHandle w, int x, int y);
unsigned composition_point_sets();

// An owned window (a window with an owner, as the chat window is the main
// window's): kept above its owner and out of the task bar by the window
// manager (WM_TRANSIENT_FOR). Null: no owner.
void set_window_owner(WindowHandle w, WindowHandle owner);
WindowHandle window_owner(WindowHandle w);
// Gives the window system's window its hints again; the drawing side calls
// it when it had to make the system's window anew.
void reapply_window_hints(WindowHandle w);

// Moves and sizes a window by its outer rectangle (SetWindowPos without a
// Z-order change).
void set_window_rect(WindowHandle w, int x, int y, int width, int height);
// A sizing border (WS_THICKFRAME) with the smallest client size the user may
// drag it to.
void set_window_resizable(WindowHandle w, bool on, int min_width, int min_height);

// Other running copies of this program with a window on the display: a
// top-level window whose title starts with `title_prefix`, owned (by its
// _NET_WM_PID) by a live process of this user that runs this same program
// file. Our own windows are not in the list.
struct PeerWindow {
    unsigned long id = 0;  // the X window
    int pid = 0;
    std::string title;
    bool visible = false;  // mapped and viewable
};
std::vector<PeerWindow> peer_windows(const std::string& title_prefix);
// Queues WM_HOTKEY(hotkey_id) for a peer's window without waiting for it
// (an X client message the peer's event pump turns into the message).
bool post_peer_hotkey(unsigned long peer_window, int hotkey_id);

}  // namespace platform
