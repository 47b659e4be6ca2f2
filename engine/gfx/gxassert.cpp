#include "engine/gfx/gxassert.h"

#include "engine/zek/log.h"

namespace gfx {
namespace {
AssertSink g_sink = nullptr;
}

void set_assert_sink(AssertSink sink) { g_sink = sink; }

void assert_report(const char* expr, const char* file, int line, const char* message, const char* code) {
    if (g_sink) {
        g_sink(expr, file, line, message ? message : "", code ? code : "0");
        return;
    }
    // Until the game's sink is installed: the pack library's "app.assert" log.
    ZEK_CHECK_LINE(file, line, "gfx", expr) << (message ? message : "") << " " << (code ? code : "0");
}

}  // namespace gfx
