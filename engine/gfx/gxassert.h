#pragma once
// The 2D core's assertion reports. They are reports only: a result never
// depends on them. The game's assertion sink installs itself with
// set_assert_sink; until then reports go to the "app.assert" log.
namespace gfx {

using AssertSink = void (*)(const char* expr, const char* file, int line, const char* message, const char* code);

void set_assert_sink(AssertSink sink);
void assert_report(const char* expr, const char* file, int line, const char* message = "", const char* code = "0");

}  // namespace gfx
