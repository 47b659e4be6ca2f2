// The windows of our other running copies on the X display, and the hot key
// one copy hands another. A window counts as a copy only when the process
// its _NET_WM_PID names is alive, belongs to this user and runs this very
// program file: a window of some other program that merely carries a like
// title is never sent anything.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/x11_title.h"
#include "platform/window.h"

namespace platform {

namespace {

struct display_closer {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using display_ptr = std::unique_ptr<Display, display_closer>;

// Windows may go while we look at them: their errors are ignored for the
// length of one call instead of ending the program (Xlib's default).
int ignore_error(Display*, XErrorEvent*) { return 0; }
struct quiet_errors {
    quiet_errors() : old(XSetErrorHandler(ignore_error)) {}
    ~quiet_errors() { XSetErrorHandler(old); }
    int (*old)(Display*, XErrorEvent*);
};

std::string read_link(const std::string& path) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The real user id of a process, or -1 when it cannot be read.
long process_uid(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "Uid:") == 0) {
            long uid = -1;
            if (std::sscanf(line.c_str() + 4, "%ld", &uid) == 1) return uid;
            return -1;
        }
    }
    return -1;
}

bool is_our_copy(int pid) {
    if (pid <= 0 || pid == getpid()) return false;
    if (process_uid(pid) != static_cast<long>(getuid())) return false;
    const std::string self = read_link("/proc/self/exe");
    return !self.empty() && read_link("/proc/" + std::to_string(pid) + "/exe") == self;
}

bool window_title(Display* d, Window w, std::string* out) {
    return platform::x11::net_wm_name(d, w, out) || platform::x11::wm_name(d, w, out);
}

int window_pid(Display* d, Window w) {
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    if (pid_atom == None) return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int pid = 0;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = static_cast<int>(reinterpret_cast<unsigned long*>(data)[0]);
        XFree(data);
    }
    return pid;
}

void collect(Display* d, Window parent, const std::string& prefix, int depth, std::vector<PeerWindow>* out) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, parent, &root, &up, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) {
        std::string title;
        if (window_title(d, children[i], &title)) {
            if (title.compare(0, prefix.size(), prefix) != 0) continue;
            const int pid = window_pid(d, children[i]);
            if (!is_our_copy(pid)) continue;
            XWindowAttributes a;
            PeerWindow p;
            p.id = children[i];
            p.pid = pid;
            p.title = title;
            p.visible = XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable;
            out->push_back(p);
        } else if (depth > 0) {
            // A window manager's frame: the program's window is inside.
            collect(d, children[i], prefix, depth - 1, out);
        }
    }
    if (children) XFree(children);
}

}  // namespace

std::vector<PeerWindow> peer_windows(const std::string& title_prefix) {
    std::vector<PeerWindow> out;
    display_ptr d(XOpenDisplay(nullptr));
    if (!d) return out;
    quiet_errors quiet;
    collect(d.get(), DefaultRootWindow(d.get()), title_prefix, 2, &out);
    return out;
}

bool post_peer_hotkey(unsigned long peer_window, int hotkey_id) {
    display_ptr d(XOpenDisplay(nullptr));
    if (!d || peer_window == 0) return false;
    quiet_errors quiet;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(peer_window);
    e.xclient.message_type = XInternAtom(d.get(), "_VELL_HOTKEY", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = hotkey_id;
    const bool sent = XSendEvent(d.get(), static_cast<Window>(peer_window), False, NoEventMask, &e) != 0;
    XSync(d.get(), False);  // errors of a window gone meanwhile arrive while ignored
    return sent;
}

}  // namespace platform
