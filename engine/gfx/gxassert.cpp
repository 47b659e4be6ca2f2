#include "engine/gfx/gxassert.h"

#include <cstdio>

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
    std::fprintf(stderr, "assert %s (%s:%d) %s [%s]\n", expr, file, line, message ? message : "", code ? code : "0");
}

}  // namespace gfx
