// What the window manager says of windows: the frame it would draw around a
// new window, asked before the window is mapped, and the X class the
// program's windows carry. Each runs on a private X server; a small stand-in
// window manager answers the frame request as a real one does. And the
// system hot keys, pressed with xdotool while the window is hidden.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/window.h"
#include "tests/support/xserver.h"

namespace {

// Announces itself on the root window (_NET_SUPPORTING_WM_CHECK) and answers
// every _NET_REQUEST_FRAME_EXTENTS by setting _NET_FRAME_EXTENTS (left,
// right, top, bottom) on the asking window. Manages nothing else.
class StandInWindowManager {
public:
    StandInWindowManager(const std::string& display, const long extents[4]) {
        d_ = XOpenDisplay(display.c_str());
        if (!d_) return;
        for (int i = 0; i < 4; ++i) extents_[i] = extents[i];
        const Window root = DefaultRootWindow(d_);
        check_ = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
        request_ = XInternAtom(d_, "_NET_REQUEST_FRAME_EXTENTS", False);
        frame_ = XInternAtom(d_, "_NET_FRAME_EXTENTS", False);
        self_ = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
        XChangeProperty(d_, self_, check_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&self_), 1);
        XChangeProperty(d_, root, check_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&self_), 1);
        XSelectInput(d_, root, SubstructureNotifyMask);
        XSync(d_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~StandInWindowManager() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) {
            XDeleteProperty(d_, DefaultRootWindow(d_), check_);
            XDestroyWindow(d_, self_);
            XCloseDisplay(d_);
        }
    }
    bool ok() const { return d_ != nullptr; }
    int answered() const { return answered_; }

private:
    void run() {
        while (!stop_) {
            while (XPending(d_) > 0) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type != ClientMessage || e.xclient.message_type != request_) continue;
                // Counted before the answer goes out: the asking side may
                // read it and look at the count at once.
                ++answered_;
                XChangeProperty(d_, e.xclient.window, frame_, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(extents_), 4);
                XFlush(d_);
            }
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            poll(&p, 1, 20);
        }
    }

    Display* d_ = nullptr;
    Window self_ = 0;
    Atom check_ = 0, request_ = 0, frame_ = 0;
    long extents_[4] = {};
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

class WindowFrame : public ::testing::Test {
protected:
    void SetUp() override {
        if (vell_test::find_program("Xvfb").empty()) GTEST_SKIP() << "no Xvfb";
        std::string why;
        x_ = vell_test::PrivateXServer::start(&why);
        ASSERT_NE(x_, nullptr) << why;
        x_->use();
        ASSERT_TRUE(platform::window_system_init());
    }
    void TearDown() override { platform::window_system_quit(); }

    std::unique_ptr<vell_test::PrivateXServer> x_;
};

TEST_F(WindowFrame, ExtentsComeFromTheWindowManager) {
    // No window manager: no frame, and no wait for an answer that never comes.
    platform::Rect none = platform::frame_extents();
    EXPECT_EQ(none.left + none.top + none.right + none.bottom, 0);

    const long extents[4] = {4, 5, 28, 6};  // left, right, top, bottom
    StandInWindowManager wm(x_->display(), extents);
    ASSERT_TRUE(wm.ok());
    const platform::Rect f = platform::frame_extents();
    EXPECT_EQ(wm.answered(), 1);
    EXPECT_EQ(f.left, 4);
    EXPECT_EQ(f.right, 5);
    EXPECT_EQ(f.top, 28);
    EXPECT_EQ(f.bottom, 6);
}

TEST_F(WindowFrame, WindowsCarryTheSystemsWindowClass) {
    platform::WindowHandle w = platform::create_window("class", 0, 0, 200, 100);
    ASSERT_NE(w, nullptr);
    const unsigned long xid = platform::native_window_id(w);
    ASSERT_NE(xid, 0u) << "not an X11 window";
    Display* d = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(d, nullptr);
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(d, Window(xid), &hint), 0);
    EXPECT_STREQ(hint.res_class, "VELLWND");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XCloseDisplay(d);
    platform::destroy_window(w);
}

int g_other_grab_error = 0;
int note_error(Display*, XErrorEvent* e) {
    g_other_grab_error = e->error_code;
    return 0;
}

// Whether another client may grab Alt+Space on the root (it is refused while
// a client holds the combination).
bool other_client_can_grab_alt_space(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const KeyCode space = XKeysymToKeycode(d, XK_space);
    g_other_grab_error = 0;
    int (*old)(Display*, XErrorEvent*) = XSetErrorHandler(note_error);
    XGrabKey(d, space, Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    XSetErrorHandler(old);
    XCloseDisplay(d);  // gives up the grab if it was had
    return g_other_grab_error == 0;
}

TEST_F(WindowFrame, SystemHotKeyArrivesWhileTheWindowIsHidden) {
    if (vell_test::find_program("xdotool").empty()) GTEST_SKIP() << "no xdotool";
    platform::WindowHandle w = platform::create_window("boss", 0, 0, 200, 100);
    ASSERT_NE(w, nullptr);
    platform::show_window(w, true);
    ASSERT_TRUE(platform::register_hotkey(w, 1688, MOD_ALT, VK_SPACE));
    EXPECT_FALSE(other_client_can_grab_alt_space(x_->display())) << "the combination is held for the whole display";

    std::vector<platform::WinMessage> hot;
    auto pump = [&] {
        platform::WinMessage m;
        while (platform::peek_message(&m, true))
            if (m.msg == WM_HOTKEY) hot.push_back(m);
    };
    auto press = [&](const char* keys) {
        hot.clear();
        ASSERT_EQ(vell_test::xdotool(std::string("key ") + keys, pump), 0);
        for (int i = 0; i < 10000 && hot.empty(); ++i) {  // up to about 10 s
            pump();
            if (hot.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Hidden, with another client's window holding the focus (as the window
    // manager would give it): the key still comes; with Num Lock on as well.
    platform::show_window(w, false);
    Display* other = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(other, nullptr);
    const Window focus = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(other, focus, KeyPressMask);
    XMapWindow(other, focus);
    XSync(other, False);
    XSetInputFocus(other, focus, RevertToPointerRoot, CurrentTime);
    XSync(other, False);
    for (const char* keys : {"alt+space", "Num_Lock alt+space Num_Lock"}) {
        press(keys);
        ASSERT_EQ(hot.size(), 1u) << keys;
        EXPECT_EQ(hot[0].window, w);
        EXPECT_EQ(hot[0].wparam, 1688u);
        EXPECT_EQ(hot[0].lparam, MAKELPARAM(MOD_ALT, VK_SPACE));
    }
    // The other window saw none of them.
    int other_keys = 0;
    while (XPending(other) > 0) {
        XEvent e;
        XNextEvent(other, &e);
        if (e.type == KeyPress && e.xkey.keycode == XKeysymToKeycode(other, XK_space)) ++other_keys;
    }
    EXPECT_EQ(other_keys, 0);
    XCloseDisplay(other);
    // Shown again: the second press is the same hot key, not a key message.
    platform::show_window(w, true);
    press("alt+space");
    ASSERT_EQ(hot.size(), 1u);

    // Given up: unregistered, and with the window gone.
    EXPECT_TRUE(platform::unregister_hotkey(w, 1688));
    EXPECT_TRUE(other_client_can_grab_alt_space(x_->display()));
    ASSERT_TRUE(platform::register_hotkey(w, 1689, MOD_ALT, VK_SPACE));
    EXPECT_FALSE(other_client_can_grab_alt_space(x_->display()));
    platform::destroy_window(w);
    EXPECT_TRUE(other_client_can_grab_alt_space(x_->display()));
}

}  // namespace
