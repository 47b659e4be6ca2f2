// Windows and the event pump over SDL2.
#include "platform/window.h"

#include "platform/linux/sdl_window.h"
#include "platform/text.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

// The record behind a window handle: the handle is the pointer itself. create_window allocates it
// and destroy_window deletes it, so public functions check a handle with is_window before they
// read through it.
struct NativeWindow {
    SDL_Window* sdl = nullptr;
    Uint32 id = 0;
    WindowProc proc = nullptr;
    void* data = nullptr;
    // Set by track_mouse_leave and cleared by the next leave event, so one request gives at most
    // one WM_MOUSELEAVE.
    bool leave_armed = false;
    // Not owned; destroy_window sets it to null in the other windows when the owner goes.
    NativeWindow* owner = nullptr;
    unsigned paints = 0;  // exposures and size changes seen so far
};

namespace {

constexpr const char* kWindowClass = "VELLWND";

// A repeating timer. It puts nothing in a queue: peek_message makes a WM_TIMER on the spot when
// due has passed.
struct Timer {
    WindowHandle window;
    uintptr_t id;
    unsigned period_ms;
    std::chrono::steady_clock::time_point due;
};

// One registered combination. It can fire by two paths: the grab on the root window, read by
// translate_grabbed_key, or a key event of one of our own windows, matched in translate_key.
struct HotKey {
    WindowHandle window;
    int id;
    UINT modifiers;
    int vk;
    // The system-wide grab on the X root window, when it could be had: the
    // combination then reaches us whichever window has the focus, and while
    // all of ours are hidden.
    Display* display = nullptr;
    // Meaningful only while display is set; together they are what ungrab_global needs to undo the
    // grab.
    unsigned keycode = 0;
    unsigned x_mods = 0;
};

// The state of the window thread. It has no lock, so other threads must go through post_message or
// post_quit_message, whose queue and flag are kept apart under posted_lock.
struct PumpState {
    // Says that a start was tried, while sdl_ok says whether it worked; a failed start is
    // therefore not repeated on each call.
    bool sdl_started = false;
    bool sdl_ok = false;
    Uint32 wake_event = 0;
    // SDL events name windows by number, and this maps them to handles. It must change together
    // with windows, the list is_window searches.
    std::unordered_map<Uint32, WindowHandle> by_id;
    std::vector<WindowHandle> windows;
    std::deque<WinMessage> input;  // translated input and window events
    std::vector<Timer> timers;
    std::vector<HotKey> hotkeys;
    Uint32 buttons = 0;  // mouse buttons held, as of the event being translated
    WindowHandle capture = nullptr;  // the window holding the mouse capture
    Uint16 event_mods = 0;           // modifiers as of the event being translated
    Uint16 message_mods = 0;         // modifiers as of the input message taken last
    bool message_mods_valid = false; // false once the queue is drained: live state
};

PumpState& state() {
    static PumpState s;
    return s;
}

// Posted messages may come from other threads.
std::mutex& posted_lock() {
    static std::mutex m;
    return m;
}
std::deque<WinMessage>& posted() {
    static std::deque<WinMessage> q;
    return q;
}
bool g_quit_posted = false;  // guarded by posted_lock

// The input method: on at start; off, keys type their plain characters.
bool g_input_method_on = true;
unsigned g_composition_sets = 0;

// The client message by which another copy hands a window a hot key.
constexpr const char* kPeerHotKeyAtom = "_VELL_HOTKEY";

// Gives null for an id that is unknown or already destroyed, so late SDL events for a dead window
// are dropped by the callers.
WindowHandle find_window(Uint32 id) {
    auto& s = state();
    auto it = s.by_id.find(id);
    return it == s.by_id.end() ? nullptr : it->second;
}

// Stamps the message with the modifiers of the event being translated; peek_message later hands
// that stamp to key_held. Callers set event_mods first and may pass a null window, which queues
// nothing.
void queue_input(WindowHandle w, UINT msg, WPARAM wp, LPARAM lp) {
    if (w) state().input.push_back({w, msg, wp, lp, state().event_mods});
}

// UTF-8 text to the system's ANSI code page (GBK), one character at a time:
// a character it cannot hold becomes one '?', as a Windows ANSI window sees it.
std::string text_to_ansi(const char* text) {
    std::string out, one;
    size_t left = std::strlen(text);
    const char* p = text;
    while (left > 0) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The lead byte tells the length of the sequence, and the next line cuts it at the end of
        // the text. F0 9F 98 80 is thus taken as one unit of 4 bytes.
        size_t seq = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        seq = std::min(seq, left);
        // Strict mode is needed here: lossy mode skips byte by byte and could give several '?' for
        // one character.
        if (utf8_to_gbk(std::string_view(p, seq), one, false)) out += one;
        else out.push_back('?');
        p += seq;
        left -= seq;
    }
    return out;
}

// Maps by the key's position, not by the letter the layout puts on it. 0 means the key has no
// virtual key here, and translate_key then drops the event.
int vk_from_scancode(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return VK_F1 + (sc - SDL_SCANCODE_F1);
    // SDL's codes for F13 to F24 do not follow F12 directly, hence a range of their own: F13 gives
    // VK_F1 + 12.
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return VK_F1 + 12 + (sc - SDL_SCANCODE_F13);
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return VK_NUMPAD0 + 1 + (sc - SDL_SCANCODE_KP_1);
    switch (sc) {
    // SDL places 0 after 9, so it falls outside the range for 1 to 9 above.
    case SDL_SCANCODE_0: return '0';
    // Both Enter keys give the same virtual key; is_extended tells the keypad one apart in the
    // message's flags. The left and right Ctrl and Alt keys below work the same way.
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_BACKSLASH: return VK_OEM_5;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
    case SDL_SCANCODE_SCROLLLOCK: return VK_SCROLL;
    case SDL_SCANCODE_PAUSE: return VK_PAUSE;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_KP_0: return VK_NUMPAD0;
    case SDL_SCANCODE_KP_PERIOD: return VK_DECIMAL;
    case SDL_SCANCODE_APPLICATION: return VK_APPS;
    case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return VK_CONTROL;
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return VK_MENU;
    case SDL_SCANCODE_LGUI: return VK_LWIN;
    case SDL_SCANCODE_RGUI: return VK_RWIN;
    default: return 0;
    }
}

// The keys for which translate_key sets bit 24 of lParam, such as the arrow keys as opposed to the
// keypad keys that share their place.
bool is_extended(SDL_Scancode sc) {
    switch (sc) {
    case SDL_SCANCODE_RCTRL: case SDL_SCANCODE_RALT: case SDL_SCANCODE_INSERT:
    case SDL_SCANCODE_DELETE: case SDL_SCANCODE_HOME: case SDL_SCANCODE_END:
    case SDL_SCANCODE_PAGEUP: case SDL_SCANCODE_PAGEDOWN: case SDL_SCANCODE_LEFT:
    case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_UP: case SDL_SCANCODE_DOWN:
    case SDL_SCANCODE_KP_ENTER: case SDL_SCANCODE_KP_DIVIDE: case SDL_SCANCODE_NUMLOCKCLEAR:
        return true;
    default:
        return false;
    }
}

// Builds the button and modifier flags of a mouse message. Buttons come from the caller, while
// Shift and Ctrl come from event_mods, so they belong to the same moment as the queued message.
WPARAM mouse_key_state(Uint32 buttons) {
    WPARAM mk = 0;
    if (buttons & SDL_BUTTON_LMASK) mk |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK) mk |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK) mk |= MK_MBUTTON;
    const Uint16 mod = state().event_mods;
    if (mod & KMOD_SHIFT) mk |= MK_SHIFT;
    if (mod & KMOD_CTRL) mk |= MK_CONTROL;
    return mk;
}

// The character a key gives that SDL reports as no text: Return, Backspace,
// Tab, Escape and the Ctrl+letter control codes.
int control_char(SDL_Scancode sc, SDL_Keymod mod) {
    switch (sc) {
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return 0x0D;
    case SDL_SCANCODE_BACKSPACE: return 0x08;
    case SDL_SCANCODE_TAB: return 0x09;
    case SDL_SCANCODE_ESCAPE: return 0x1B;
    default: break;
    }
    // Ctrl+C gives 1 + 2 = 3. With Alt held as well no control code is made.
    if ((mod & KMOD_CTRL) && !(mod & KMOD_ALT) && sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return 1 + (sc - SDL_SCANCODE_A);
    return 0;
}

// The character a printable key types with no input method: the layout's
// key, shifted as a US keyboard shifts it; 0 for keys that type nothing.
int plain_char(const SDL_Keysym& key) {
    const SDL_Keymod mod = static_cast<SDL_Keymod>(key.mod);
    if (mod & (KMOD_CTRL | KMOD_ALT)) return 0;
    const SDL_Keycode sym = key.sym;
    // Keypad keys have SDL key codes outside printable ASCII, so their digits are found by
    // scancode, and just while Num Lock is on.
    if (sym < 32 || sym > 126) {
        if (key.scancode >= SDL_SCANCODE_KP_1 && key.scancode <= SDL_SCANCODE_KP_9 && (mod & KMOD_NUM))
            return '1' + (key.scancode - SDL_SCANCODE_KP_1);
        if (key.scancode == SDL_SCANCODE_KP_0 && (mod & KMOD_NUM)) return '0';
        return 0;
    }
    const bool shift = (mod & KMOD_SHIFT) != 0;
    // Shift and Caps Lock cancel each other: with both on, the A key types 'a'.
    if (sym >= 'a' && sym <= 'z') return (shift != ((mod & KMOD_CAPS) != 0)) ? sym - 'a' + 'A' : sym;
    if (!shift) return sym;
    // The two strings are read in parallel, so a change to one needs the matching change at the
    // same index in the other: '2' at index 1 becomes '@'.
    static const char kFrom[] = "1234567890-=[]\\;',./`";
    static const char kTo[] = "!@#$%^&*()_+{}|:\"<>?~";
    for (int i = 0; kFrom[i]; ++i)
        if (kFrom[i] == sym) return static_cast<unsigned char>(kTo[i]);
    // A character outside the table, such as a space, is the same with Shift.
    return sym;
}

// The X key of a virtual key a hot key may use; NoSymbol for the rest.
KeySym keysym_of_vk(int vk) {
    if (vk == VK_SPACE) return XK_space;
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= VK_F1 && vk <= VK_F12) return XK_F1 + (vk - VK_F1);
    return NoSymbol;
}

unsigned x_mods_of(UINT modifiers) {
    return ((modifiers & MOD_ALT) ? Mod1Mask : 0u) | ((modifiers & MOD_CONTROL) ? ControlMask : 0u) |
           ((modifiers & MOD_SHIFT) ? ShiftMask : 0u);
}

// Caps Lock and Num Lock (Mod2 on the usual keyboard maps) must not stop the
// combination: it is grabbed with each of their states.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Xlib reports a refused grab later, through an error handler that takes no user data, so the
// result travels through this global.
int g_grab_failed = 0;
int note_grab_error(Display*, XErrorEvent* e) {
    // BadAccess is the answer when another client holds the combination. Other errors are
    // swallowed while this handler is installed and do not count as a failed grab.
    if (e->error_code == BadAccess) g_grab_failed = 1;
    return 0;
}

// The connection to the X server that holds the grabs. It is our own, not
// SDL's: SDL hands on key events only for its own windows, and a grabbed key
// comes for the root window. Opened at the first grab, closed with the
// window system.
Display* g_grab_display = nullptr;

// Grabs the combination on the root window of the X display the window is
// on. False (nothing grabbed) without an X11 window, for a key without an X
// key, or when another client holds the combination already.
bool grab_global(WindowHandle w, HotKey* h) {
    SDL_SysWMinfo info;
    // SDL checks this version before it fills the structure, so it must be set before the call.
    SDL_VERSION(&info.version);
    if (!w->sdl || !SDL_GetWindowWMInfo(w->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    if (!g_grab_display) g_grab_display = XOpenDisplay(DisplayString(info.info.x11.display));
    Display* d = g_grab_display;
    if (!d) return false;
    const KeySym sym = keysym_of_vk(h->vk);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (code == 0) return false;
    const Window root = DefaultRootWindow(d);
    const unsigned mods = x_mods_of(h->modifiers);
    // Lets errors of earlier requests reach the old handler first, so that they are not taken for
    // a failed grab.
    XSync(d, False);
    g_grab_failed = 0;
    int (*old)(Display*, XErrorEvent*) = XSetErrorHandler(note_grab_error);
    for (unsigned lock : kLockVariants) XGrabKey(d, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
    // The grabs are merely queued until now. This waits for the server's verdict, which must
    // arrive before the old handler is put back and the flag is read.
    XSync(d, False);
    XSetErrorHandler(old);
    // The four lock variants are taken together or not at all: if one is refused, those that
    // succeeded are given back.
    if (g_grab_failed) {
        for (unsigned lock : kLockVariants) XUngrabKey(d, code, mods | lock, root);
        XSync(d, False);
        return false;
    }
    // Filled in only after success, so a null display tells ungrab_global that there is nothing to
    // release.
    h->display = d;
    h->keycode = code;
    h->x_mods = mods;
    return true;
}

void ungrab_global(const HotKey& h) {
    if (!h.display) return;
    const Window root = DefaultRootWindow(h.display);
    for (unsigned lock : kLockVariants) XUngrabKey(h.display, h.keycode, h.x_mods | lock, root);
    XFlush(h.display);
}

// Releases the grabs before the entries that describe them are erased. The test runs twice on an
// entry, so it must give the same answer both times.
void ungrab_where(const std::function<bool(const HotKey&)>& which) {
    for (const HotKey& h : state().hotkeys)
        if (which(h)) ungrab_global(h);
    std::erase_if(state().hotkeys, which);
}

// A grabbed combination pressed anywhere on the display.
bool translate_grabbed_key(const XEvent& x) {
    if (x.type != KeyPress) return false;
    // Drops Caps Lock, Num Lock and button bits before comparing: Ctrl with Caps Lock on arrives
    // as ControlMask | LockMask and still matches a plain Ctrl combination.
    const unsigned mods = x.xkey.state & (Mod1Mask | ControlMask | ShiftMask);
    for (const HotKey& h : state().hotkeys) {
        if (h.display == x.xkey.display && h.keycode == x.xkey.keycode && h.x_mods == mods) {
            queue_input(h.window, WM_HOTKEY, static_cast<WPARAM>(h.id),
                        MAKELPARAM(static_cast<int>(h.modifiers), h.vk));
            return true;
        }
    }
    return false;
}

void translate_key(const SDL_KeyboardEvent& k) {
    // Set before the window is looked up, so even an event for an unknown window keeps the
    // modifiers current for the messages that follow.
    state().event_mods = k.keysym.mod;
    WindowHandle w = find_window(k.windowID);
    if (!w) return;
    int vk = vk_from_scancode(k.keysym.scancode);
    if (vk == 0) return;
    SDL_Keymod mod = static_cast<SDL_Keymod>(k.keysym.mod);
    bool down = k.type == SDL_KEYDOWN;
    bool alt = (mod & KMOD_ALT) != 0;

    if (down) {
        UINT hk_mods = (alt ? MOD_ALT : 0) | ((mod & KMOD_CTRL) ? MOD_CONTROL : 0) |
                       ((mod & KMOD_SHIFT) ? MOD_SHIFT : 0);
        // Hot keys come before ordinary input. A match needs exactly the same modifiers, so
        // Ctrl+Shift+A does not fire Ctrl+A, and the window then gets neither a key-down nor a
        // character for this press.
        for (const HotKey& h : state().hotkeys) {
            if (h.vk == vk && h.modifiers == hk_mods) {
                queue_input(h.window, WM_HOTKEY, static_cast<WPARAM>(h.id),
                            MAKELPARAM(static_cast<int>(hk_mods), vk));
                return;
            }
        }
    }

    // Packs the lParam of a key message. The first press of A, SDL scancode 4, gives 0x00040001,
    // and its release gives 0xC0040001. The scancode in bits 16 to 23 is SDL's number, not the
    // keyboard's own.
    std::uint32_t lp = 1;  // repeat count
    lp |= (static_cast<std::uint32_t>(k.keysym.scancode) & 0xFF) << 16;
    if (is_extended(k.keysym.scancode)) lp |= 1u << 24;
    if (alt) lp |= 1u << 29;
    // Bit 30 says the key was down before: true for a release, and for a press only when it is an
    // automatic repeat.
    if (down ? k.repeat != 0 : true) lp |= 1u << 30;
    if (!down) lp |= 1u << 31;

    // Alt combinations, Alt itself and F10 go out as system keys, as Windows sends them.
    bool sys = alt || vk == VK_MENU || vk == VK_F10;
    UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    queue_input(w, msg, static_cast<WPARAM>(vk), static_cast<LPARAM>(lp));

    if (down) {
        // The character follows its key-down in the queue. With the input method on, printable
        // characters come from translate_text instead; plain_char steps in just when it is off, so
        // a key does not type twice.
        int ch = control_char(k.keysym.scancode, mod);
        if (!ch && !g_input_method_on) ch = plain_char(k.keysym);
        if (ch) queue_input(w, alt ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(ch), static_cast<LPARAM>(lp));
    }
}

void translate_text(const SDL_TextInputEvent& t) {
    WindowHandle w = find_window(t.windowID);
    // Text whose window id is not known goes to our window with the keyboard focus, and is dropped
    // if there is none.
    if (!w) w = foreground_window();
    if (!w) return;
    bool alt = (state().event_mods & KMOD_ALT) != 0;
    std::string bytes = text_to_ansi(t.text);
    // One message goes out per byte, so a double-byte character arrives as two: D6 D0 gives a
    // WM_CHAR with D6 and then one with D0. The receiver has to join them.
    for (unsigned char b : bytes)
        queue_input(w, alt ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(b), 1);
}

// Turns SDL's window events into queued messages. Nothing calls the window procedure from here, so
// it runs later, when the message is dispatched.
void translate_window_event(const SDL_WindowEvent& e) {
    WindowHandle w = find_window(e.windowID);
    if (!w) return;
    switch (e.event) {
    case SDL_WINDOWEVENT_EXPOSED: {
        ++w->paints;
        // One paint stands for any number of exposures, as an update region would.
        auto& q = state().input;
        bool pending = std::any_of(q.begin(), q.end(),
                                   [w](const WinMessage& m) { return m.window == w && m.msg == WM_PAINT; });
        if (!pending) queue_input(w, WM_PAINT, 0, 0);
        break;
    }
    case SDL_WINDOWEVENT_MOVED:
        queue_input(w, WM_MOVE, 0, MAKELPARAM(e.data1, e.data2));
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // A size change counts as a paint too, since it can invalidate what was drawn;
        // window_paint_count lets a drawer notice either.
        ++w->paints;
        queue_input(w, WM_SIZE, 0, MAKELPARAM(e.data1, e.data2));
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        queue_input(w, WM_ACTIVATEAPP, 1, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        queue_input(w, WM_ACTIVATEAPP, 0, 0);
        break;
    case SDL_WINDOWEVENT_LEAVE:
        // Disarmed before the message goes out, so the window has to ask again for the next leave.
        if (w->leave_armed) {
            w->leave_armed = false;
            queue_input(w, WM_MOUSELEAVE, 0, 0);
        }
        break;
    case SDL_WINDOWEVENT_CLOSE:
        // The close box goes through the system menu's command.
        queue_input(w, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    default:
        break;
    }
}

// A hot key another copy handed one of our windows (post_peer_hotkey).
void translate_peer_message(const SDL_SysWMEvent& e) {
#if defined(SDL_VIDEO_DRIVER_X11)
    // Goes through several filters: an X11 event, a client message of 32-bit items, our atom, and
    // a target that is one of our windows. Whatever fails one of them is ignored.
    if (!e.msg || e.msg->subsystem != SDL_SYSWM_X11) return;
    const XEvent& x = e.msg->msg.x11.event;
    if (x.type != ClientMessage || x.xclient.format != 32) return;
    if (x.xclient.message_type != XInternAtom(x.xclient.display, kPeerHotKeyAtom, False)) return;
    for (WindowHandle w : state().windows) {
        if (native_window_id(w) == static_cast<unsigned long>(x.xclient.window)) {
            // Xlib holds 32-bit items in longs, so the value is cut to 32 bits first and its sign
            // does not spread into a wider WPARAM. lParam is 0 here, unlike for our own hot keys.
            queue_input(w, WM_HOTKEY, static_cast<WPARAM>(static_cast<std::uint32_t>(x.xclient.data.l[0])), 0);
            return;
        }
    }
#else
    (void)e;
#endif
}

// Sorts one SDL event into messages on the input queue. Types without a case, among them the wake
// event of wake_pump, end here with no message.
void translate(const SDL_Event& e) {
    auto& s = state();
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        translate_key(e.key);
        break;
    case SDL_TEXTINPUT:
        translate_text(e.text);
        break;
    case SDL_MOUSEMOTION: {
        WindowHandle w = find_window(e.motion.windowID);
        // Motion events carry the full button state, which also corrects s.buttons if a press or
        // release was missed.
        s.buttons = e.motion.state;
        queue_input(w, WM_MOUSEMOVE, mouse_key_state(e.motion.state), MAKELPARAM(e.motion.x, e.motion.y));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        WindowHandle w = find_window(e.button.windowID);
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        UINT msg = 0;
        switch (e.button.button) {
        case SDL_BUTTON_LEFT: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
        case SDL_BUTTON_RIGHT: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
        case SDL_BUTTON_MIDDLE: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
        // Further buttons have no message here and leave before s.buttons is touched.
        default: return;
        }
        // The key state of the message is the one right after this event.
        Uint32 bit = SDL_BUTTON(e.button.button);
        // Pressing left while right is held reports both buttons; releasing left then reports
        // right alone.
        s.buttons = down ? (s.buttons | bit) : (s.buttons & ~bit);
        queue_input(w, msg, mouse_key_state(s.buttons), MAKELPARAM(e.button.x, e.button.y));
        break;
    }
    case SDL_MOUSEWHEEL: {
        WindowHandle w = find_window(e.wheel.windowID);
        int y = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
        if (y == 0) break;
        // The wheel message carries screen coordinates, unlike the other mouse messages, which use
        // client coordinates.
        int gx = 0, gy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        WPARAM mk = mouse_key_state(s.buttons);
        // Two notches down, y = -2, give -2 * WHEEL_DELTA in the high word, with the key flags in
        // the low word.
        queue_input(w, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(mk), y * WHEEL_DELTA), MAKELPARAM(gx, gy));
        break;
    }
    case SDL_WINDOWEVENT:
        translate_window_event(e.window);
        break;
    case SDL_SYSWMEVENT:
        translate_peer_message(e.syswm);
        break;
    case SDL_QUIT:
        // A termination signal or the session ending: every window is asked
        // to close, as a logoff would.
        for (WindowHandle w : s.windows) queue_input(w, WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
}

// Moves whatever waits in SDL and on the grab connection into the input queue without blocking.
// peek_message calls it when that queue is empty.
void pump_sdl() {
    auto& s = state();
    if (!s.sdl_ok) return;
    // Up to date with every event translated so far.
    s.event_mods = static_cast<Uint16>(SDL_GetModState());
    SDL_Event e;
    while (SDL_PollEvent(&e)) translate(e);
    // Grabbed keys arrive on a connection SDL does not read, so it is emptied here as well.
    while (g_grab_display && XPending(g_grab_display) > 0) {
        XEvent x;
        XNextEvent(g_grab_display, &x);
        translate_grabbed_key(x);
    }
}

bool take_due_timer(WinMessage* out, bool remove) {
    auto& s = state();
    auto now = std::chrono::steady_clock::now();
    // The first due timer in list order wins, not the one that is most overdue.
    for (Timer& t : s.timers) {
        if (t.due <= now) {
            *out = {t.window, WM_TIMER, t.id, 0};
            // The next tick counts from now, so missed ticks are not made up: a 100 ms timer taken
            // 250 ms late fires once and then again 100 ms later. When just peeked at, the timer
            // stays due.
            if (remove) t.due = now + std::chrono::milliseconds(t.period_ms);
            return true;
        }
    }
    return false;
}

int ms_to_next_timer() {
    auto& s = state();
    // 100 ms is the longest wait in any case. It also bounds the delay of a grabbed key, since
    // SDL's wait does not watch the grab connection.
    if (s.timers.empty()) return 100;
    auto now = std::chrono::steady_clock::now();
    auto next = s.timers.front().due;
    for (const Timer& t : s.timers) next = std::min(next, t.due);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    // An overdue timer gives a negative span, which becomes 0.
    return static_cast<int>(std::clamp<long long>(ms, 0, 100));
}

// Must run before the window record is deleted, so that no queue, timer or hot key keeps a
// dangling handle. The lock covers just the posted queue, the one other threads touch.
void drop_messages_of(WindowHandle w) {
    auto& s = state();
    std::erase_if(s.input, [w](const WinMessage& m) { return m.window == w; });
    std::erase_if(s.timers, [w](const Timer& t) { return t.window == w; });
    ungrab_where([w](const HotKey& h) { return h.window == w; });
    std::lock_guard<std::mutex> lock(posted_lock());
    std::erase_if(posted(), [w](const WinMessage& m) { return m.window == w; });
}

}  // namespace

// A variable that is set but empty counts as no display.
bool has_display() {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

// Starts SDL on the first call and repeats the remembered answer afterwards, so functions that
// need the window system just call it. After a failure the next attempt comes only once
// window_system_quit has reset the flags.
bool window_system_init() {
    auto& s = state();
    if (s.sdl_started) return s.sdl_ok;
    s.sdl_started = true;
    // Closing the last window must not end the program behind the shell's back.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // The click that brings a window to the front also reaches it as a mouse press instead of
    // being used up.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The X class of the program's windows is the system's window class
    // (SDL reads it when its video starts; a value the user set stays).
    setenv("SDL_VIDEO_X11_WMCLASS", kWindowClass, 0);
    // Without a display the program still gets windows, drawn nowhere, unless the environment
    // names a video driver.
    if (!has_display() && !std::getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    s.sdl_ok = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    if (s.sdl_ok) {
        // The event wake_pump pushes to end a wait.
        s.wake_event = SDL_RegisterEvents(1);
        // Applies a choice made through set_input_method before SDL was started, when it could
        // just be recorded.
        if (g_input_method_on) SDL_StartTextInput();
        else SDL_StopTextInput();
        // SDL leaves these events off by default, and without them translate_peer_message would
        // not be called.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    return s.sdl_ok;
}

// Undoes window_system_init and returns the state to its start, so the window system can be
// started again. Windows go first, while SDL and their procedures still work, and the grabs are
// released before their connection closes.
void window_system_quit() {
    auto& s = state();
    while (!s.windows.empty()) destroy_window(s.windows.back());
    s.input.clear();
    s.timers.clear();
    ungrab_where([](const HotKey&) { return true; });
    if (g_grab_display) {
        XCloseDisplay(g_grab_display);
        g_grab_display = nullptr;
    }
    s.message_mods_valid = false;
    {
        std::lock_guard<std::mutex> lock(posted_lock());
        posted().clear();
        g_quit_posted = false;
    }
    if (s.sdl_ok) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    g_input_method_on = true;
    s.sdl_started = false;
    s.sdl_ok = false;
}

// Reports the desktop size of the first display, or 0 by 0 when it cannot be had. Either pointer
// may be null.
void screen_size(int* width, int* height) {
    int w = 0, h = 0;
    SDL_DisplayMode mode;
    if (window_system_init() && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        w = mode.w;
        h = mode.h;
    }
    if (width) *width = w;
    if (height) *height = h;
}

namespace {

// The window manager's own window, when one runs that follows the extended
// window manager hints (_NET_SUPPORTING_WM_CHECK on the root, pointing at a
// window that carries the same property pointing at itself).
bool window_manager_runs(Display* d) {
    // True asks for the atom only if it exists already; if no client has ever made it, no such
    // manager has announced itself.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    auto read_window = [&](Window from, Window* out) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool ok = XGetWindowProperty(d, from, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                           &data) == Success &&
                        type == XA_WINDOW && format == 32 && count == 1;
        // Xlib returns 32-bit items as unsigned longs, whatever their width on this machine.
        if (ok) *out = Window(reinterpret_cast<unsigned long*>(data)[0]);
        if (data) XFree(data);
        return ok;
    };
    Window wm = None, self = None;
    return read_window(DefaultRootWindow(d), &wm) && read_window(wm, &self) && self == wm;
}

// Asks the window manager what frame it would give a new top-level window
// (_NET_REQUEST_FRAME_EXTENTS on an unmapped probe window) and reads its
// answer (_NET_FRAME_EXTENTS: left, right, top, bottom). False when no
// window manager runs or none answers within the wait.
bool ask_frame_extents(Display* d, Rect* out) {
    if (!window_manager_runs(d)) return false;
    const Window root = DefaultRootWindow(d);
    const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    const Window probe = XCreateSimpleWindow(d, root, 0, 0, 64, 64, 0, 0, 0);
    // Selected before the request goes out, or the answer could arrive without an event to
    // announce it.
    XSelectInput(d, probe, PropertyChangeMask);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = probe;
    e.xclient.message_type = request;
    e.xclient.format = 32;
    // With this mask on the root window the event reaches the client that manages its children,
    // the window manager.
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);

    bool answered = false;
    // A fixed end time, so unrelated events that wake the poll do not stretch the wait beyond 500
    // ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!answered) {
        // Events Xlib has already read do not show up in poll(), so they are used up before each
        // wait.
        while (!answered && XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            answered = ev.type == PropertyNotify && ev.xproperty.window == probe && ev.xproperty.atom == extents &&
                       ev.xproperty.state == PropertyNewValue;
        }
        if (answered) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, int(left.count()));
    }
    bool ok = false;
    if (answered) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, probe, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            type == XA_CARDINAL && format == 32 && count == 4) {
            const auto* v = reinterpret_cast<const unsigned long*>(data);
            // Caps a side at 1000 pixels, so an absurd answer cannot overflow an int or swallow
            // the sizes computed from it.
            auto side = [](unsigned long x) { return int(std::min<unsigned long>(x, 1000)); };
            *out = Rect{side(v[0]), side(v[2]), side(v[1]), side(v[3])};
            ok = true;
        }
        if (data) XFree(data);
    }
    XDestroyWindow(d, probe);
    XFlush(d);
    return ok;
}

}  // namespace

Rect frame_extents() {
    // Only the window manager knows its frame; it tells on request, before
    // the window is mapped. Without one (a bare X server, the off-screen
    // driver) windows have no frame.
    Rect r;
    if (!window_system_init()) return r;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return r;
    // A connection of its own keeps the probe window and its events out of SDL's queue.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return r;
    if (!ask_frame_extents(d, &r)) r = Rect{};
    XCloseDisplay(d);
    return r;
}

// Takes the outer rectangle, frame included, while SDL wants the client area. With a frame of 4 at
// the sides and bottom and 30 on top, 800 x 600 at (100, 100) becomes a client area of 792 x 566
// at (104, 130). The window starts hidden, and null is returned if SDL fails.
WindowHandle create_window(const std::string& title_utf8, int x, int y, int width, int height) {
    if (!window_system_init()) return nullptr;
    Rect f = frame_extents();
    // SDL needs a positive size, so an outer size smaller than the frame gives a client area of 1
    // pixel.
    int cw = std::max(1, width - f.left - f.right);
    int ch = std::max(1, height - f.top - f.bottom);
    SDL_Window* sdl = SDL_CreateWindow(title_utf8.c_str(), x + f.left, y + f.top, cw, ch, SDL_WINDOW_HIDDEN);
    if (!sdl) return nullptr;
    auto* w = new NativeWindow;
    w->sdl = sdl;
    w->id = SDL_GetWindowID(sdl);
    auto& s = state();
    s.by_id[w->id] = w;
    s.windows.push_back(w);
    return w;
}

// Compares the pointer with the list of live windows and does not read through it, so a handle
// whose window is gone can be asked about.
bool is_window(WindowHandle w) {
    auto& s = state();
    return w && std::find(s.windows.begin(), s.windows.end(), w) != s.windows.end();
}

// Tells the window procedure first and takes the window apart afterwards. Anything that could
// still name the handle is cleared before the record is deleted; other calls with it then do
// nothing.
void destroy_window(WindowHandle w) {
    if (!is_window(w)) return;
    // Sent while the window is still whole, so the procedure can read its data, its size and its
    // title.
    if (w->proc) w->proc(w, WM_DESTROY, 0, 0);
    auto& s = state();
    if (!is_window(w)) return;  // the procedure destroyed it itself
    drop_messages_of(w);
    for (WindowHandle other : s.windows)
        if (other->owner == w) other->owner = nullptr;
    s.by_id.erase(w->id);
    std::erase(s.windows, w);
    // Runs before the SDL window goes, so mouse_capture_window does not answer with a dead handle.
    if (s.capture == w) release_mouse_capture();
    SDL_DestroyWindow(w->sdl);
    delete w;
}

void set_window_proc(WindowHandle w, WindowProc proc) {
    if (is_window(w)) w->proc = proc;
}
void set_window_data(WindowHandle w, void* data) {
    if (is_window(w)) w->data = data;
}
void* get_window_data(WindowHandle w) { return is_window(w) ? w->data : nullptr; }

void show_window(WindowHandle w, bool show) {
    if (!is_window(w)) return;
    if (show) SDL_ShowWindow(w->sdl);
    else SDL_HideWindow(w->sdl);
}

// Reports SDL's shown flag; a window covered by others still counts as visible.
bool is_window_visible(WindowHandle w) {
    return is_window(w) && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_SHOWN) != 0;
}

void set_window_title(WindowHandle w, const std::string& title_utf8) {
    if (is_window(w)) SDL_SetWindowTitle(w->sdl, title_utf8.c_str());
}

std::string window_title(WindowHandle w) { return is_window(w) ? SDL_GetWindowTitle(w->sdl) : std::string(); }

// x and y name the outer corner, so the frame's left and top are added to get the client position
// SDL expects. Where SDL knows no borders they stay 0.
void move_window(WindowHandle w, int x, int y) {
    if (!is_window(w)) return;
    int top = 0, left = 0;
    SDL_GetWindowBordersSize(w->sdl, &top, &left, nullptr, nullptr);
    SDL_SetWindowPosition(w->sdl, x + left, y + top);
}

void resize_client(WindowHandle w, int width, int height) {
    if (is_window(w)) SDL_SetWindowSize(w->sdl, width, height);
}

// The reverse of the sum in create_window: a client area of 792 x 566 at (104, 130) with that
// frame gives (100, 100) to (900, 700), right and bottom exclusive. An invalid handle gives a
// default Rect.
Rect window_rect(WindowHandle w) {
    Rect r;
    if (!is_window(w)) return r;
    int x = 0, y = 0, cw = 0, ch = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(w->sdl, &x, &y);
    SDL_GetWindowSize(w->sdl, &cw, &ch);
    SDL_GetWindowBordersSize(w->sdl, &top, &left, &bottom, &right);
    r.left = x - left;
    r.top = y - top;
    r.right = x + cw + right;
    r.bottom = y + ch + bottom;
    return r;
}

void client_size(WindowHandle w, int* width, int* height) {
    int cw = 0, ch = 0;
    if (is_window(w)) SDL_GetWindowSize(w->sdl, &cw, &ch);
    if (width) *width = cw;
    if (height) *height = ch;
}

void raise_window(WindowHandle w) {
    if (is_window(w)) SDL_RaiseWindow(w->sdl);
}

// Uses the desktop's own resolution, so no display mode is switched. False for an invalid handle
// or when SDL refuses.
bool set_fullscreen(WindowHandle w, bool on) {
    return is_window(w) && SDL_SetWindowFullscreen(w->sdl, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

void flash_window(WindowHandle w) {
    if (is_window(w)) SDL_FlashWindow(w->sdl, SDL_FLASH_UNTIL_FOCUSED);
}

// Null when the focus is in another program or SDL is not running.
WindowHandle foreground_window() {
    if (!state().sdl_ok) return nullptr;
    SDL_Window* f = SDL_GetKeyboardFocus();
    return f ? find_window(SDL_GetWindowID(f)) : nullptr;
}

void show_cursor(bool show) {
    if (state().sdl_ok) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

// The X window id, or 0 for an invalid handle or a video driver other than X11.
// translate_peer_message compares it with the target of a client message.
unsigned long native_window_id(WindowHandle w) {
    if (!is_window(w)) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w->sdl, &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) return static_cast<unsigned long>(info.info.x11.window);
#endif
    return 0;
}

SDL_Window* sdl_window_of(WindowHandle w) { return is_window(w) ? w->sdl : nullptr; }

void sync_window_requests(SDL_Window* w) {
    if (!w) return;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display)
        XSync(info.info.x11.display, False);
#endif
}

void bring_window_record_up_to_date(SDL_Window* w) {
    if (!w) return;
    sync_window_requests(w);  // every report of our requests has arrived
    SDL_PumpEvents();
}

unsigned window_event_id(WindowHandle w) { return is_window(w) ? w->id : 0; }

unsigned window_paint_count(WindowHandle w) { return is_window(w) ? w->paints : 0; }

void track_mouse_leave(WindowHandle w) {
    if (is_window(w)) w->leave_armed = true;
}

void set_mouse_capture(WindowHandle w) {
    if (!is_window(w)) return;
    auto& s = state();
    s.capture = w;
    // SDL captures for the window with the keyboard focus; without focus the
    // capture is still recorded, as SetCapture records it.
    if (s.sdl_ok) SDL_CaptureMouse(SDL_TRUE);
}

// Does nothing when no window holds the capture, so destroy_window and callers need not keep their
// calls in pairs.
void release_mouse_capture() {
    auto& s = state();
    if (s.capture == nullptr) return;
    s.capture = nullptr;
    if (s.sdl_ok) SDL_CaptureMouse(SDL_FALSE);
}

WindowHandle mouse_capture_window() { return state().capture; }

// Modifiers are answered as of the input message taken last, other keys and mouse buttons as of
// now. If Ctrl+C waits in the queue and Ctrl is already up when it is handled, VK_CONTROL still
// counts as held.
bool key_held(int vk) {
    if (!state().sdl_ok) return false;
    const Uint16 mod = state().message_mods_valid ? state().message_mods : static_cast<Uint16>(SDL_GetModState());
    switch (vk) {
    case VK_CONTROL: return (mod & KMOD_CTRL) != 0;
    case VK_SHIFT: return (mod & KMOD_SHIFT) != 0;
    case VK_MENU: return (mod & KMOD_ALT) != 0;
    case 1: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
    case 2: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK) != 0;
    case 4: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_MMASK) != 0;
    default: break;
    }
    int n = 0;
    const Uint8* keys = SDL_GetKeyboardState(&n);
    // Searches by the same table translate_key uses, so a virtual key shared by two keys, such as
    // VK_RETURN, is held when either is down.
    for (int sc = 0; sc < n; ++sc)
        if (keys[sc] && vk_from_scancode(static_cast<SDL_Scancode>(sc)) == vk) return true;
    return false;
}

// Looks in a fixed order: posted messages, input, the quit request, then timers. With remove false
// the message stays and the next call finds it again. False means nothing is waiting.
bool peek_message(WinMessage* out, bool remove) {
    auto& s = state();
    {
        std::lock_guard<std::mutex> lock(posted_lock());
        if (!posted().empty()) {
            *out = posted().front();
            if (remove) posted().pop_front();
            return true;
        }
    }
    // SDL is read only once the translated events are used up, so they keep their order.
    if (s.input.empty()) pump_sdl();
    if (!s.input.empty()) {
        *out = s.input.front();
        if (remove) {
            s.input.pop_front();
            // From here until the next input message, key_held answers with the modifiers this one
            // was stamped with.
            s.message_mods = out->key_state;
            s.message_mods_valid = true;
        }
        return true;
    }
    // No input is waiting, so the stamp is stale and key_held goes back to the live state.
    s.message_mods_valid = false;
    {
        std::lock_guard<std::mutex> lock(posted_lock());
        // Quit is seen only after posted messages and input have run dry, so work queued before it
        // is still delivered.
        if (g_quit_posted) {
            *out = {nullptr, WM_QUIT, 0, 0};
            if (remove) g_quit_posted = false;
            return true;
        }
    }
    // Timers come last: a steady flow of messages puts off WM_TIMER.
    return take_due_timer(out, remove);
}

// Waits for a message and takes it. False means WM_QUIT, which ends the caller's message loop.
bool get_message(WinMessage* out) {
    for (;;) {
        if (peek_message(out, true)) return out->msg != WM_QUIT;
        int wait = ms_to_next_timer();
        // With a null event SDL leaves what it finds in its queue, where pump_sdl picks it up. The
        // least wait of 1 ms keeps the loop from spinning when a timer is less than a millisecond
        // away.
        if (state().sdl_ok) SDL_WaitEventTimeout(nullptr, std::max(wait, 1));
        else SDL_Delay(static_cast<Uint32>(std::max(wait, 1)));
    }
}

// Checks the handle again, since the window may have been destroyed after its message was taken.
LRESULT dispatch_message(const WinMessage& m) {
    if (!m.window || !is_window(m.window) || !m.window->proc) return 0;
    return m.window->proc(m.window, m.msg, m.wparam, m.lparam);
}

// Calls the procedure directly, past every queue, and returns its answer; it therefore runs on the
// caller's thread.
LRESULT send_message(WindowHandle w, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (!is_window(w) || !w->proc) return 0;
    return w->proc(w, msg, wparam, lparam);
}

namespace {
// Ends a wait of get_message on the window thread.
void wake_pump() {
    Uint32 wake = state().wake_event;
    // 0 means SDL has not been started, and -1 that it had no event number left. The message then
    // waits until get_message times out by itself, after at most about 100 ms.
    if (wake != 0 && wake != static_cast<Uint32>(-1)) {
        SDL_Event e;
        SDL_zero(e);
        e.type = wake;
        SDL_PushEvent(&e);
    }
}
}  // namespace

// May be called from any thread. The handle is not checked here, because the window list belongs
// to the window thread; dispatch_message checks it there.
void post_message(WindowHandle w, UINT msg, WPARAM wparam, LPARAM lparam) {
    {
        std::lock_guard<std::mutex> lock(posted_lock());
        posted().push_back({w, msg, wparam, lparam});
    }
    wake_pump();
}

void post_quit_message(int) {
    {
        std::lock_guard<std::mutex> lock(posted_lock());
        // A flag and not a queue entry, so several requests give one WM_QUIT, behind all other
        // messages but timers.
        g_quit_posted = true;
    }
    wake_pump();
}

// The fallback for messages a procedure does not handle. The close box passes through here as
// WM_SYSCOMMAND, then WM_CLOSE, then destroy_window, and a procedure can stop it at either
// message.
LRESULT default_window_proc(WindowHandle w, UINT msg, WPARAM wparam, LPARAM) {
    switch (msg) {
    case WM_SYSCOMMAND:
        // Windows keeps the low four bits of the command for its own use, so they are masked off.
        if ((wparam & 0xFFF0) == SC_CLOSE) send_message(w, WM_CLOSE, 0, 0);
        return 0;
    case WM_CLOSE:
        destroy_window(w);
        return 0;
    default:
        return 0;
    }
}

// Starts a timer, or restarts the one with the same window and id, so a pair exists once. Periods
// below 10 ms become 10: a request for 3 ms fires every 10.
bool set_timer(WindowHandle w, uintptr_t id, unsigned ms) {
    if (!is_window(w)) return false;
    auto& s = state();
    ms = std::max(ms, 10u);
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (Timer& t : s.timers) {
        if (t.window == w && t.id == id) {
            t.period_ms = ms;
            t.due = due;
            return true;
        }
    }
    s.timers.push_back({w, id, ms, due});
    return true;
}

bool kill_timer(WindowHandle w, uintptr_t id) {
    auto& s = state();
    // True only if such a timer existed. As no WM_TIMER is queued ahead of time, none can be left
    // over in the input queue.
    return std::erase_if(s.timers, [&](const Timer& t) { return t.window == w && t.id == id; }) > 0;
}

bool register_hotkey(WindowHandle w, int id, UINT modifiers, int vk) {
    if (!is_window(w)) return false;
    auto& s = state();
    // Refuses an id the window already uses and a combination any of our windows holds; the loops
    // that match keys stop at the first hit, so a second entry could not fire.
    for (const HotKey& h : s.hotkeys)
        if ((h.window == w && h.id == id) || (h.modifiers == modifiers && h.vk == vk)) return false;
    HotKey h{w, id, modifiers, vk};
    grab_global(w, &h);  // without the grab it still works while our window has the focus
    s.hotkeys.push_back(h);
    return true;
}

bool unregister_hotkey(WindowHandle w, int id) {
    const size_t before = state().hotkeys.size();
    ungrab_where([&](const HotKey& h) { return h.window == w && h.id == id; });
    // ungrab_where reports nothing, so a shorter list is the sign that an entry was removed.
    return state().hotkeys.size() < before;
}

}  // namespace platform

namespace platform {

void set_input_method(WindowHandle w, bool on) {
    (void)w;  // one input method serves all of the program's windows
    // No change means no call to SDL.
    if (on == g_input_method_on) return;
    g_input_method_on = on;
    // Before SDL runs, the choice is just remembered, and window_system_init applies it.
    if (!state().sdl_ok) return;
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
}

bool input_method_on() { return g_input_method_on; }

// Tells the input method where the caret is, so that its candidate window can open there. The call
// is counted even when the handle is invalid or SDL is not running.
void set_composition_point(WindowHandle w, int x, int y) {
    ++g_composition_sets;
    if (!is_window(w) || !state().sdl_ok) return;
    SDL_Rect r{x, y, 1, 1};
    SDL_SetTextInputRect(&r);
}

unsigned composition_point_sets() { return g_composition_sets; }

// Writes the owner relation onto the X window. The hint belongs to that X window and not to our
// record, so it has to be set again when SDL makes the system window anew.
void reapply_window_hints(WindowHandle w) {
    if (!is_window(w)) return;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info, owner_info;
    SDL_VERSION(&info.version);
    SDL_VERSION(&owner_info.version);
    if (!SDL_GetWindowWMInfo(w->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* d = info.info.x11.display;
    // Both windows must be X11 windows; without a usable owner the hint is removed, so an earlier
    // owner does not linger.
    if (w->owner && is_window(w->owner) && SDL_GetWindowWMInfo(w->owner->sdl, &owner_info) &&
        owner_info.subsystem == SDL_SYSWM_X11)
        XSetTransientForHint(d, info.info.x11.window, owner_info.info.x11.window);
    else
        XDeleteProperty(d, info.info.x11.window, XA_WM_TRANSIENT_FOR);
    XFlush(d);
#endif
}

// A window cannot own itself, and such a call changes nothing. An invalid or null owner clears the
// relation.
void set_window_owner(WindowHandle w, WindowHandle owner) {
    if (!is_window(w) || owner == w) return;
    w->owner = is_window(owner) ? owner : nullptr;
    reapply_window_hints(w);
}

WindowHandle window_owner(WindowHandle w) { return is_window(w) && is_window(w->owner) ? w->owner : nullptr; }

// Takes the outer rectangle like create_window, but with the frame SDL reports for this window
// instead of an estimate made before it existed. window_rect gives the matching values back.
void set_window_rect(WindowHandle w, int x, int y, int width, int height) {
    if (!is_window(w)) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(w->sdl, &top, &left, &bottom, &right);
    SDL_SetWindowSize(w->sdl, std::max(1, width - left - right), std::max(1, height - top - bottom));
    SDL_SetWindowPosition(w->sdl, x + left, y + top);
}

void set_window_resizable(WindowHandle w, bool on, int min_width, int min_height) {
    if (!is_window(w)) return;
    SDL_SetWindowResizable(w->sdl, on ? SDL_TRUE : SDL_FALSE);
    // The minimum concerns the client area and is left as it was when resizing is turned off.
    if (on) SDL_SetWindowMinimumSize(w->sdl, std::max(1, min_width), std::max(1, min_height));
}

bool is_window_minimized(WindowHandle w) {
    return is_window(w) && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MINIMIZED) != 0;
}

// Reads the live state, unlike key_held, which answers modifiers as of the last input message.
bool caps_lock_on() { return state().sdl_ok && (SDL_GetModState() & KMOD_CAPS) != 0; }

// Empties *utf8 first, so false leaves no old text in it; the pointer must not be null. An empty
// clipboard also gives false.
bool clipboard_text(std::string* utf8) {
    utf8->clear();
    if (!window_system_init() || SDL_HasClipboardText() != SDL_TRUE) return false;
    char* text = SDL_GetClipboardText();
    if (text == nullptr) return false;
    utf8->assign(text);
    // SDL allocated the text, so it goes back through SDL_free once it has been copied.
    SDL_free(text);
    return true;
}

bool set_clipboard_text(const std::string& utf8) {
    return window_system_init() && SDL_SetClipboardText(utf8.c_str()) == 0;
}

}  // namespace platform
