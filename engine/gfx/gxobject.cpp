#include "engine/gfx/gxobject.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxbitmap.h"

namespace gfx {
namespace {
int g_live = 0;
int g_serial = 1001;
DynamicReleaseHook g_release_hook = nullptr;
}  // namespace

const char kDynamicTag[] = "_d";

WObject::WObject() { ++g_live; }

WObject::~WObject() {
    AssertNotInBlit(this);
    --g_live;
}

void WObject::AssertNotInBlit(const WObject* obj) {
    if (!obj->m_inBlit) return;
    const std::string count = std::to_string(obj->m_inBlit);
    assert_report("!m_inBlit", "gfx/gxbitmap.cpp", 65, count.c_str(), "0");
    std::fprintf(stderr, "!m_inBlit %s: a queued picture is being destroyed\n", count.c_str());
    // Destroying a picture that a queued draw still points to is a
    // programming error: stop here, where the crash guard sees it.
    std::raise(SIGSEGV);
    std::abort();
}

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

int live_drawable_count() { return g_live; }

int next_serial() {
    const int s = g_serial;
    const int stepped = int(uint32_t(g_serial) + 1u);
    g_serial = stepped < 1000 ? 1001 : stepped;
    return s;
}

void set_serial_counter(int value) { g_serial = value; }

void set_dynamic_release_hook(DynamicReleaseHook hook) { g_release_hook = hook; }
DynamicReleaseHook dynamic_release_hook() { return g_release_hook; }

void RenewSerial(WBitmap* bitmap) {
    if (bitmap->name_tag && std::strcmp(bitmap->name_tag, kDynamicTag) == 0 && g_release_hook) g_release_hook(bitmap);
    bitmap->name_tag = kDynamicTag;
    bitmap->serial = next_serial();
}

}  // namespace gfx
