#pragma once
// A private X server and GTK started once for a test program, and the
// helpers the window tests share.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "launcher/translucent.h"
#include "tests/support/xserver.h"

namespace launcher_test {

// True once GTK runs on a private Xvfb (the reason in *why otherwise).
inline bool gtk_ready(std::string* why) {
    static std::unique_ptr<vell_test::PrivateXServer> server;
    static bool ok = [&] {
        server = vell_test::PrivateXServer::start(why);
        if (!server) return false;
        server->use();
        // No accessibility bus on a test display.
        setenv("NO_AT_BRIDGE", "1", 1);
        int argc = 0;
        return static_cast<bool>(gtk_init_check(&argc, nullptr));
    }();
    launcher::set_resource_dir(VELL_SKIN_DIR);
    return ok;
}

#define REQUIRE_GTK()                                            \
    do {                                                         \
        std::string why_;                                        \
        if (!launcher_test::gtk_ready(&why_)) GTEST_SKIP() << why_; \
    } while (0)

// Runs the main loop until `done` holds or `ms` pass; the final value.
inline bool pump_until(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(2000);
    }
    return true;
}

inline void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

struct rgba {
    int r, g, b, a;
    bool operator==(const rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const rgba& c) {
    return o << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// A pixel of a cairo ARGB32 surface, un-premultiplied.
inline rgba surface_pixel(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    const int a = static_cast<int>(p >> 24);
    auto un = [&](int c) { return a ? (c * 255 + a / 2) / a : 0; };
    return {un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF), a};
}

// A pixel of a screenshot.
inline rgba pixbuf_pixel(GdkPixbuf* pb, int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) +
                      x * gdk_pixbuf_get_n_channels(pb);
    return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pb) ? p[3] : 255};
}

}  // namespace launcher_test
