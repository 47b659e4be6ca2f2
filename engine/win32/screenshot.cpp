/*
 * Saves the game's picture under the first free numbered name. save_screenshot picks the name,
 * then takes the pixels from the renderer or, through SaveScreen, from the window, and both ways
 * end in gfx::SaveJpeg. The hooks choose between the two and supply the window's drawing context.
 * With no opengl_canvas hook the window path is used, which fails unless window_dc is set.
 */
#include "engine/win32/screenshot.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/shell_log.h"
#include "platform/present.h"

namespace {

screenshot_hooks g_hooks;

// Larger than any screen: a rectangle beyond it is a script's mistake.
constexpr int k_max_side = 16384;

void console(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    win32shell::vprint_line(g_hooks.console, format, ap);
    va_end(ap);
}

bool save_gl_frame(const char* name) {
    int w = 0, h = 0;
    unsigned char* rgb = nullptr;
    // A nonzero result means failure. The buffer belongs to this function either way: it is freed
    // here on failure and by the unique_ptr otherwise.
    if (gfx::renderer_calls().gl_get_screen_pixels(w, h, rgb) != 0) {
        delete[] rgb;
        return false;
    }
    std::unique_ptr<unsigned char[]> pixels(rgb);
    if (!rgb || w <= 0 || h <= 0) return false;
    return gfx::SaveJpeg(w, h, pixels.get(), name);
}

}  // namespace

void set_screenshot_hooks(const screenshot_hooks& hooks) { g_hooks = hooks; }
const screenshot_hooks& get_screenshot_hooks() { return g_hooks; }

bool next_screenshot_name(std::string* name) {
    char buf[32];
    for (int i = 0; i <= 9999; ++i) {
        std::snprintf(buf, sizeof buf, "screen/vell_%04d.jpg", i);
        std::error_code ec;
        // The error code keeps exists from throwing. A name whose check fails is skipped, not
        // taken for free, so an unreadable folder ends in false.
        if (!std::filesystem::exists(buf, ec) && !ec) {
            *name = buf;
            return true;
        }
    }
    return false;
}

bool save_screenshot(const platform::Rect* rect, std::string* written) {
    std::error_code ec;
    // An existing folder is fine, and the result is not examined: if the folder cannot be made,
    // writing the picture fails later.
    std::filesystem::create_directory("screen", ec);
    std::string name;
    if (!next_screenshot_name(&name)) {
        // Every number is taken: nothing is overwritten.
        console("save_screenshot: screen/vell_0000.jpg to screen/vell_9999.jpg all exist, no screenshot\n");
        return false;
    }
    const bool gl = g_hooks.opengl_canvas && g_hooks.opengl_canvas();
    const bool ok = gl ? save_gl_frame(name.c_str()) : SaveScreen(g_App ? g_App->m_hWnd : nullptr, rect, name.c_str());
    if (!ok) {
        console("save_screenshot: the picture could not be read or written, no %s\n", name.c_str());
        return false;
    }
    // Reached after a successful write, so scripts can open the file by this name; on failure
    // `written` keeps its old value.
    if (g_hooks.script_print_screen) g_hooks.script_print_screen(name.c_str());
    if (written) *written = name;
    return true;
}

bool SaveScreen(HWND window, const platform::Rect* rect, const char* name) {
    // The desktop cannot be read here: only our own windows.
    if (!window || !g_hooks.window_dc) return false;
    platform::PresentContext* dc = g_hooks.window_dc(window);
    if (!dc) return false;
    int cw = 0, ch = 0;
    platform::client_size(window, &cw, &ch);
    platform::Rect r = rect ? *rect : platform::Rect{0, 0, cw, ch};
    const int width = r.right - r.left, height = r.bottom - r.top;
    console("SaveScreen %s %d %d %d %d\n", name, r.left, r.top, width, height);
    // Checked before the buffers are allocated, so an empty, reversed or huge rectangle costs no
    // memory. Right and bottom are exclusive: left 100 and right 300 make 200 columns.
    if (width <= 0 || height <= 0 || width > k_max_side || height > k_max_side) return false;
    // Only what lies inside the client area can be read.
    if (r.left < 0 || r.top < 0 || r.right > cw || r.bottom > ch) return false;
    std::vector<std::uint32_t> xrgb(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (!platform::present_read_back(dc, r.left, r.top, width, height, xrgb.data())) return false;
    // Rows from the bottom up, R, G, B: the order SaveJpeg takes.
    std::vector<std::uint8_t> rgb(xrgb.size() * 3);
    for (int y = 0; y < height; ++y) {
        // Flips the rows: with height 3, output row 0 comes from source row 2. The size_t casts
        // keep the offsets from being computed in int.
        const std::uint32_t* src = xrgb.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width);
        std::uint8_t* dst = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
        for (int x = 0; x < width; ++x) {
            // The cast keeps the low byte, so pixel 0x00112233 is written as 0x11, 0x22, 0x33 and
            // the top byte is dropped.
            dst[3 * x] = static_cast<std::uint8_t>(src[x] >> 16);
            dst[3 * x + 1] = static_cast<std::uint8_t>(src[x] >> 8);
            dst[3 * x + 2] = static_cast<std::uint8_t>(src[x]);
        }
    }
    return gfx::SaveJpeg(width, height, rgb.data(), name);
}
