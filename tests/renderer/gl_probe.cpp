// Runs the OpenGL 2.0 probe on a fresh window and prints the messages and
// the answer: "check20=1" or "check20=0". The tests start it with the
// driver's version overridden through the environment.
#include <cstdio>

#include "platform/window.h"
#include "renderer/os.h"

int main() {
    if (!platform::window_system_init()) {
        std::puts("no window system");
        return 2;
    }
    platform::WindowHandle w = platform::create_window("probe", 0, 0, 64, 64);
    if (!w) {
        std::puts("no window");
        return 2;
    }
    lumrend::os_windows* os = lumrend::os_windows::instance();
    const bool ok = os->check20(w);
    std::printf("\ncheck20=%d\n", ok ? 1 : 0);
    platform::destroy_window(w);
    platform::window_system_quit();
    return 0;
}
