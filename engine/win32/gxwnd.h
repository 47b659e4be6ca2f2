#pragma once
// The window shell: WWindow (a native window and its message map),
// WApplication (the main window that is also the application, with its
// message loop) and the window class "VELLWND".
//
// Message maps. Each class that handles messages has one static map: its
// entries in lookup order and the map of its base class. A message is looked
// up in the most derived map first; the first entry with its number is
// called. A handler result of -1 means handled: the window procedure answers
// 0 and neither the base maps nor the default window procedure see the
// message. Any other result lets the message go on to the next base map and
// finally to the default window procedure, so a message can be handled once
// in every class of the chain.
#include <cstdint>

#include "engine/win32/win_types.h"

class WWindow;

using WMsgHandler = int (WWindow::*)(WPARAM, LPARAM);

struct message_map_entry {
    UINT message;
    UINT unused;          // 0 in every entry, never read
    WMsgHandler handler;  // null ends the entries
};

struct message_map {
    const message_map* base;            // null for the root
    const message_map_entry* entries;   // ends at the first null handler
};

// A member function of a window class as a map handler.
template <class T>
constexpr WMsgHandler map_handler(int (T::*f)(WPARAM, LPARAM)) {
    return static_cast<WMsgHandler>(f);
}

// Registers "VELLWND" once per process; the instance of the first call is
// kept for window creation. Later calls do nothing.
void register_vellwnd_class(HINSTANCE instance);
HINSTANCE vellwnd_instance();
constexpr const char* kVellWndClass = "VELLWND";
constexpr const char* kMainWindowTitle = "Vellmar 0.0.0.0";
// WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
constexpr std::uint32_t kMainWindowStyle = 0x00CA0000;

class WWindow {
public:
    WWindow() = default;
    virtual ~WWindow();
    WWindow(const WWindow&) = delete;
    WWindow& operator=(const WWindow&) = delete;

    virtual const message_map* GetMessageMap() const;

    // Creates the hidden window of class "VELLWND" at (x, y) with the outer
    // size given. A second call on the same object reports "hWnd==0" and the
    // new window replaces the handle.
    bool Create(int x, int y, int width, int height);

    // The window procedure of the class.
    static LRESULT WindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

    // Runs the message through the map chain; true when a handler answered -1.
    bool RouteMessage(UINT msg, WPARAM wparam, LPARAM lparam);

    HWND m_hWnd = nullptr;

    static const message_map s_messageMap;
};

class WApplication : public WWindow {
public:
    explicit WApplication(HINSTANCE instance);

    const message_map* GetMessageMap() const override;
    virtual bool BeforeCreate() { return false; }
    virtual void AfterCreate() {}
    virtual void AfterCreated() {}
    virtual void OnDestroy() {}
    virtual void Idle() {}
    virtual bool CreateMainWindow() { return false; }

    // The message loop: AfterCreate, show, AfterCreated, then forever: every
    // waiting message is dispatched, and whenever none is waiting one Idle
    // runs (unless the window was destroyed). Returns at the quit message.
    void Run();

    int m_destroyed = 0;  // set once, never cleared

    static const message_map s_messageMap;

protected:
    int OnWmDestroy(WPARAM, LPARAM);

private:
    static const message_map_entry s_entries[];
};
