/*
 * Holds one process-wide set of hooks and routes clock, reporting, tracing and file reading
 * through it, falling back to the platform or the 2D core where a hook is null.
 */
#include "engine/sprite/sprite_hooks.h"

#include <cstdio>

#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxfilex.h"
#include "platform/time.h"

namespace sprite {
namespace {
resource_hooks g_hooks;
}

void set_resource_hooks(const resource_hooks& h) { g_hooks = h; }
const resource_hooks& hooks() { return g_hooks; }

uint32_t now_ms() { return g_hooks.tick_ms ? g_hooks.tick_ms() : platform::tick_ms(); }

bool bad_file_tracking_on() {
    return g_hooks.bad_file_tracking ? g_hooks.bad_file_tracking() : gfx::bad_file_tracking();
}

void report_unreadable(const char* path, bool list) {
    if (g_hooks.report_unreadable_file)
        g_hooks.report_unreadable_file(list, path);
    else
        gfx::report_read_error(list, path);
}

void trace_line(const char* file, int line, const char* text) {
    if (g_hooks.trace) {
        g_hooks.trace(file, line, text);
        return;
    }
    std::printf("%s(%d):%s\n", file, line, text);
}

// The output is cleared first, so a missing reader, a null path or a reader that fails without
// writing leaves no stale bytes.
bool read_game_file(const char* path, std::vector<uint8_t>* out) {
    out->clear();
    const gfx::DataFileReader reader = gfx::data_file_reader();
    return reader && path && reader(path, out);
}

}  // namespace sprite
