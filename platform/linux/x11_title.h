#pragma once
// The two titles an X window can carry: _NET_WM_NAME (UTF-8) and WM_NAME.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace platform::x11 {

// The UTF-8 title, when the window has one.
inline bool net_wm_name(Display* d, Window w, std::string* out) {
    const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) != Success ||
        data == nullptr)
        return false;
    const bool ok = type == utf8 && format == 8;
    if (ok) out->assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return ok;
}

// The plain title, when the window has one.
inline bool wm_name(Display* d, Window w, std::string* out) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) == 0 || name == nullptr) return false;
    out->assign(name);
    XFree(name);
    return true;
}

}  // namespace platform::x11
