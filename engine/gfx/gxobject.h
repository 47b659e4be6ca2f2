#pragma once
// WObject: the base of every drawable. It points to a plain data record that
// begins with x, y, w, h and answers, for a style, which blitter draws it.
#include <cstdint>
#include <string>

#include "engine/gfx/gxdefs.h"

namespace gfx {

class WBitmap;

class WObject {
public:
    WObject();
    WObject(const WObject&) = delete;
    WObject& operator=(const WObject&) = delete;

    // True when a queued draw needs only the copied data record.
    virtual bool IsDetachable() const { return true; }
    virtual ~WObject();
    virtual int GetDataSize() const = 0;
    virtual bool IsValid() const { return data != nullptr; }
    virtual int GetW() const = 0;
    virtual int GetH() const = 0;
    virtual Blitter GetBlitter(int style) const = 0;
    virtual bool HitTest(int x, int y, bool rect_only) const;
    virtual void GetRect(Rect* out) const;
    virtual int Load(const char* path);
    // The object actually drawn for this style; may change the style.
    virtual WObject* GetDrawable(int* style) { (void)style; return this; }

    ObjectData* record() const { return static_cast<ObjectData*>(data); }

    // Stops the program when the object is still pinned by a queued draw.
    static void AssertNotInBlit(const WObject* obj);

    void* data = nullptr;
    int m_inBlit = 0;             // number of queued draws pinning the object
    const char* name_tag = nullptr;
    int serial = 0;
    int type_code = 0;
    std::string name;             // graph-cache key, empty when not cached
};

// Process-wide count of live drawables.
int live_drawable_count();

// Name tag of bitmaps built or drawn in memory.
extern const char kDynamicTag[];  // "_d"

// The serial counter of dynamic bitmaps (1001, 1002, ... restarting at 1001).
int next_serial();
void set_serial_counter(int value);  // for tests and restarts

// Called with a dynamic bitmap before it takes a new serial or loses its
// pixels, so that the renderer can free the texture cached under the old one.
using DynamicReleaseHook = void (*)(WBitmap* bitmap);
void set_dynamic_release_hook(DynamicReleaseHook hook);
DynamicReleaseHook dynamic_release_hook();

// Gives the object the "_d" tag and the next serial (calling the hook first
// when it already was dynamic).
void RenewSerial(WBitmap* bitmap);

}  // namespace gfx
