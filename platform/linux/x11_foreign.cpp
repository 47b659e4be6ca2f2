// Other programs' windows on the X display: found by title, placed, given our
// icon. Each call opens its own short connection, so nothing here depends on
// the window system's driver.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>

#include "platform/linux/x11_title.h"
#include "platform/window.h"

namespace platform {

namespace {

// Finds, moves and re-icons windows by raw X id, where 0 means no window. Each public call opens a
// display connection owned by a smart pointer, so every return path closes it. Calls that touch
// other windows swap in a silent error handler, send their requests, sync, and put the old handler
// back, in that order.
struct display_closer {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using display_ptr = std::unique_ptr<Display, display_closer>;

display_ptr open_display() { return display_ptr(XOpenDisplay(nullptr)); }

bool title_is(Display* d, Window w, const std::string& title) {
    std::string name;
    // A window may match on either name, so a differing _NET_WM_NAME still lets the older WM_NAME
    // be tried.
    if (platform::x11::net_wm_name(d, w, &name) && name == title) return true;
    return platform::x11::wm_name(d, w, &name) && name == title;
}

// Depth-first below `parent`, a few levels down (window managers put frames
// between the root and the program's window).
Window find_below(Display* d, Window parent, const std::string& title, int depth) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, parent, &root, &up, &children, &count) == 0) return 0;
    Window found = 0;
    // All siblings are compared before any is descended into, so a match at this level wins over
    // one nested deeper.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        if (title_is(d, children[i], title)) found = children[i];
    }
    for (unsigned int i = 0; i < count && found == 0 && depth > 0; ++i) found = find_below(d, children[i], title, depth - 1);
    if (children) XFree(children);
    return found;
}

// Xlib's default handler ends the process on a protocol error, such as a request naming a
// destroyed window.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

unsigned long find_window_by_title(const std::string& title) {
    display_ptr d = open_display();
    if (!d) return 0;
    auto* previous = XSetErrorHandler(ignore_errors);  // windows may vanish while we look
    // Depth 3 covers four levels: the root's children are tested at 3, and their descendants at 2,
    // 1 and 0.
    const Window w = find_below(d.get(), DefaultRootWindow(d.get()), title, 3);
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    return w;
}

bool place_foreign_window(unsigned long id, int x, int y, int width, int height) {
    if (id == 0 || width <= 0 || height <= 0) return false;
    display_ptr d = open_display();
    if (!d) return false;
    auto* previous = XSetErrorHandler(ignore_errors);
    XMoveResizeWindow(d.get(), id, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // X errors arrive asynchronously; the sync collects them while the silent handler is still
    // installed, as the handler is shared by the whole process.
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    return true;
}

bool copy_window_icon(WindowHandle from, unsigned long to) {
    const unsigned long own = native_window_id(from);
    if (own == 0 || to == 0) return false;
    display_ptr d = open_display();
    if (!d) return false;
    const Atom icon = XInternAtom(d.get(), "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool done = false;
    auto* previous = XSetErrorHandler(ignore_errors);
    // The length counts 32-bit units, so up to 4 MiB of icon data is read.
    if (XGetWindowProperty(d.get(), own, icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        // Each icon starts with its width and height, so two items or fewer hold no pixels.
        if (type == XA_CARDINAL && format == 32 && count > 2) {
            // Xlib keeps format 32 items as longs for both reading and writing, so the buffer
            // passes through unconverted.
            XChangeProperty(d.get(), to, icon, XA_CARDINAL, 32, PropModeReplace, data, static_cast<int>(count));
            done = true;
        }
        XFree(data);
    }
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    return done;
}

void alert_sound() {
    display_ptr d = open_display();
    if (!d) return;
    // The volume is relative to the keyboard's base bell volume, so 0 means that base level, not
    // silence.
    XBell(d.get(), 0);
    XFlush(d.get());
}

}  // namespace platform
