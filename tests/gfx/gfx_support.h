#pragma once
// Small helpers shared by the 2D core tests.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"

namespace gfx_test {

// Collects assertion reports for the lifetime of the object.
struct AssertLog {
    AssertLog() {
        entries().clear();
        gfx::set_assert_sink(&AssertLog::sink);
    }
    ~AssertLog() { gfx::set_assert_sink(nullptr); }
    static std::vector<std::string>& entries() {
        static std::vector<std::string> e;
        return e;
    }
    static void sink(const char* expr, const char*, int, const char* msg, const char*) {
        entries().push_back(std::string(expr) + "|" + msg);
    }
    bool saw(const std::string& expr) const {
        for (const auto& e : entries())
            if (e.rfind(expr + "|", 0) == 0) return true;
        return false;
    }
};

inline uint16_t px(const gfx::WBitmap& b, int x, int y) { return b.Row(y)[x]; }

// Fills every pixel with f(x, y).
template <class F>
void paint(gfx::WBitmap& b, F f) {
    for (int y = 0; y < b.bmp()->h; ++y)
        for (int x = 0; x < b.bmp()->w; ++x) b.Row(y)[x] = uint16_t(f(x, y));
}

inline void set_alpha(gfx::WAlphaBitmap& b, int x, int y, uint8_t a) { b.AlphaRow(y)[x] = a; }

}  // namespace gfx_test
