/*
 * Keeps the shared bookkeeping behind drawables: a live count moved by constructor and destructor,
 * and a counter that hands out serials. Destroying an object still pinned by a queued draw ends
 * the process. RenewSerial gives a bitmap a new identity and lets the registered hook drop what
 * was held under the old one.
 */
#include "engine/gfx/gxobject.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"
#include "platform/crash.h"

namespace gfx {
namespace {
// Drawables are made on the map loader's thread too.
std::atomic<int> g_live{0};
std::atomic<int> g_serial{1001};
DynamicReleaseHook g_release_hook = nullptr;
}  // namespace

const char kDynamicTag[] = "_d";

WObject::WObject() { g_live.fetch_add(1, std::memory_order_relaxed); }

WObject::~WObject() {
    AssertNotInBlit(this);
    g_live.fetch_sub(1, std::memory_order_relaxed);
}

void WObject::AssertNotInBlit(const WObject* obj) {
    if (!obj->m_inBlit) return;
    const std::string count = std::to_string(obj->m_inBlit);
    assert_report("!m_inBlit", "gfx/gxbitmap.cpp", 65, count.c_str(), "0");
    std::fprintf(stderr, "!m_inBlit %s: a queued picture is being destroyed\n", count.c_str());
    // Destroying a picture that a queued draw still points to is a
    // programming error: stop here, where the crash guard sees it.
    platform::crash::write_to_address_zero();
    std::abort();
}

// Positions are stored negated: x -100 with width 50 accepts 100 to 149, the far edge excluded.
bool WObject::HitTest(int x, int y, bool) const {
    const ObjectData* d = record();
    if (!d) return false;
    return -d->x <= x && x < GetW() - d->x && -d->y <= y && y < GetH() - d->y;
}

void WObject::GetRect(Rect* out) const {
    const ObjectData* d = record();
    out->x = d ? -d->x : 0;
    out->y = d ? -d->y : 0;
    out->w = GetW();
    out->h = GetH();
}

int WObject::Load(const char*) { return 0; }

int live_drawable_count() { return g_live.load(std::memory_order_relaxed); }

// Returns the value before the step. After 2147483647 the unsigned sum becomes a negative int,
// which is below 1000, so counting resumes at 1001. A failed exchange reloads s and tries again.
int next_serial() {
    int s = g_serial.load(std::memory_order_relaxed);
    for (;;) {
        const int stepped = int(uint32_t(s) + 1u);
        if (g_serial.compare_exchange_weak(s, stepped < 1000 ? 1001 : stepped, std::memory_order_relaxed)) return s;
    }
}

void set_serial_counter(int value) { g_serial.store(value, std::memory_order_relaxed); }

void set_dynamic_release_hook(DynamicReleaseHook hook) { g_release_hook = hook; }
DynamicReleaseHook dynamic_release_hook() { return g_release_hook; }

// The hook has to run before the new serial is set, since it releases by the old one. A bitmap not
// yet tagged as dynamic skips it.
void RenewSerial(WBitmap* bitmap) {
    if (bitmap->name_tag && std::strcmp(bitmap->name_tag, kDynamicTag) == 0 && g_release_hook) g_release_hook(bitmap);
    bitmap->name_tag = kDynamicTag;
    bitmap->serial = next_serial();
}

}  // namespace gfx
