// The start window over Xlib on a display connection of its own thread.
#include "platform/splash.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/sync.h"
#include "platform/time.h"

namespace platform {

namespace {

// Draws `p` at (0, 0) into the w x h buffer, clipped.
void draw_at_origin(std::vector<std::uint32_t>& dst, int w, int h, const SplashPicture& p) {
    const int cw = p.width < w ? p.width : w;
    const int ch = p.height < h ? p.height : h;
    // A picture whose pixel vector is shorter than width * height draws nothing, since the row
    // copies below would read past its end.
    if (cw <= 0 || ch <= 0 || p.xrgb.size() < size_t(p.width) * size_t(p.height)) return;
    // Rows go one at a time because picture and buffer may differ in width: with a 300-wide
    // picture in a 400-wide buffer, row 1 goes from source index 300 to index 400.
    for (int y = 0; y < ch; ++y)
        std::memcpy(&dst[size_t(y) * size_t(w)], &p.xrgb[size_t(y) * size_t(p.width)], size_t(cw) * 4);
}

}  // namespace

// Hands the loader and the frames to a new thread and returns without waiting for the window to
// appear. False means no thread runs: DISPLAY is unset or empty, a size is not positive, or the
// pipe or the thread could not be made.
bool SplashScreen::start(int width, int height, const char* title, std::function<bool(SplashPicture*)> load_start,
                         std::vector<SplashPicture> frames, unsigned frame_ms) {
    // An earlier run must end first, because the pipe ends and the frames it uses are replaced
    // below.
    stop();
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || width <= 0 || height <= 0) return false;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    width_ = width;
    height_ = height;
    title_ = title ? title : "";
    load_start_ = std::move(load_start);
    frames_ = std::move(frames);
    // A period of 0 would make the loop in run() repaint without pause, so it becomes 100 ms.
    frame_ms_ = frame_ms ? frame_ms : 100;
    paints_ = 0;
    frame_index_ = 0;
    window_ = 0;
    thread_ = create_thread(thread_main, this);
    if (!thread_) {
        ::close(wake_[0]);
        ::close(wake_[1]);
        wake_[0] = wake_[1] = -1;
        return false;
    }
    return true;
}

// Wakes the thread through the pipe, waits for its end and then frees what it used. Without a
// running thread it returns at once, so it may be called repeatedly.
void SplashScreen::stop() {
    if (!thread_) return;
    const char b = 1;
    ssize_t n = ::write(wake_[1], &b, 1);
    (void)n;
    // run() polls the pipe and reads frames_ until it returns, so both stay untouched until this
    // wait is over.
    wait_thread(thread_, 0xFFFFFFFFu);
    close_thread(thread_);
    thread_ = nullptr;
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    frames_.clear();
    load_start_ = nullptr;
    window_ = 0;
}

void SplashScreen::thread_main(void* self) { static_cast<SplashScreen*>(self)->run(); }

void SplashScreen::run() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    const int screen = DefaultScreen(dpy);
    const int x = (DisplayWidth(dpy, screen) - width_) / 2;
    const int y = (DisplayHeight(dpy, screen) - height_) / 2;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;  // a popup: no frame, no task bar entry
    attrs.background_pixel = WhitePixel(dpy, screen);
    attrs.border_pixel = BlackPixel(dpy, screen);
    attrs.event_mask = ExposureMask | StructureNotifyMask;
    const Window win = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, unsigned(width_), unsigned(height_), 1,
                                     CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
    XStoreName(dpy, win, title_);
    SplashPicture start;
    // The loader runs on this thread, before the window is mapped, so a slow load delays the
    // window and not the caller of start().
    const bool have_start = load_start_ && load_start_(&start) && start.width > 0 && start.height > 0;
    XMapRaised(dpy, win);
    XFlush(dpy);
    window_ = win;

    // The picture is composed here and sent whole; a 32-bit visual of depth
    // 24 takes 0xRRGGBB words as they are.
    Visual* visual = DefaultVisual(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    std::vector<std::uint32_t> buffer(size_t(width_) * size_t(height_), 0xFFFFFF);
    XImage* image = nullptr;
    if (depth == 24 || depth == 32)
        image = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(buffer.data()),
                             unsigned(width_), unsigned(height_), 32, width_ * 4);
    GC gc = XCreateGC(dpy, win, 0, nullptr);

    // Draws the start picture, then the current frame over it, and steps to the next frame; three
    // frames run 0, 1, 2, 0. Without a start picture or a usable depth the window keeps its
    // background, yet the paint is still counted.
    auto paint = [&] {
        if (have_start && image) {
            draw_at_origin(buffer, width_, height_, start);
            if (!frames_.empty()) {
                int i = frame_index_.load();
                if (i < 0 || i >= int(frames_.size())) i = 0;
                draw_at_origin(buffer, width_, height_, frames_[size_t(i)]);
                frame_index_ = (i + 1) % int(frames_.size());
            }
            XPutImage(dpy, win, gc, image, 0, 0, 0, 0, unsigned(width_), unsigned(height_));
        }
        XFlush(dpy);
        ++paints_;
    };

    std::uint32_t last_paint = tick_ms();
    for (;;) {
        // Xlib may already hold events it has read from the socket, which poll() cannot see, so
        // its queue is emptied before each wait.
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            // A count of 0 marks the last of a run of exposures; one whole repaint then covers
            // them all.
            if (e.type == Expose && e.xexpose.count == 0) {
                paint();
                last_paint = tick_ms();
            }
        }
        // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives
        // 32 ms.
        const std::uint32_t since = tick_ms() - last_paint;
        const int wait = since >= frame_ms_ ? 0 : int(frame_ms_ - since);
        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = poll(fds, 2, wait);
        if (r > 0 && fds[1].revents) break;
        if (tick_ms() - last_paint >= frame_ms_) {
            paint();
            last_paint = tick_ms();
        }
    }
    window_ = 0;
    XFreeGC(dpy, gc);
    if (image) {
        image->data = nullptr;  // the buffer is ours
        XDestroyImage(image);
    }
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
}

}  // namespace platform
