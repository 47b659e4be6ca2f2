/*
 * Creates, clips, copies and frees RGB565 bitmaps, with or without an alpha plane. Create makes a
 * record that owns its buffers, while SubBitmap and NewView make records that only point into
 * another bitmap, so the source must outlive the view. The rectangle copies return a new object of
 * the requested size and leave zeros where the source does not reach. A record's x, y is the point
 * of the picture that lands on the draw position, and hit tests, views and mirroring all follow
 * that rule. When creation fails data is null, so callers test it.
 */
#include "engine/gfx/gxbitmap.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/gfx/blit16.h"
#include "engine/gfx/gxassert.h"
#include "engine/gfx/pixel_buffer.h"

namespace gfx {

namespace {

bool buffer_size(int w, int h, size_t* out) {
    // The width limit keeps the pitch, two bytes a pixel, inside an int; the product below is then
    // formed in size_t.
    if (w < 0 || h < 0 || w > (1 << 28)) return false;
    const size_t bytes = size_t(row_pitch(w)) * size_t(h);
    if (bytes > kMaxPixelBuffer) return false;
    *out = bytes;
    return true;
}

// Releases a record with its own type (an alpha record also owns its plane).
void delete_record(BitmapData* d) {
    if (d->alpha_record) {
        AlphaData* a = static_cast<AlphaData*>(d);
        std::free(a->owned_channel);
        delete a;
    } else {
        delete d;
    }
}

// Whether (x, y), relative to the draw position, falls on the record's
// rectangle, which starts (-d.x, -d.y) from there.
bool on_rect(const BitmapData& d, int x, int y) {
    // With d.x = 5 and d.w = 20, x hits from -5 to 14.
    return -d.x <= x && x < d.w - d.x && -d.y <= y && y < d.h - d.y;
}

// Points the view v at the part of s that the rectangle (x, y, w, h) covers:
// its size, pitch, first pixel and opacity, and in v->x, v->y how far the
// rectangle starts before s. The corner of s where the view starts goes to
// *sx, *sy. False, with v untouched, when nothing of s is inside.
bool clip_view(const BitmapData& s, int x, int y, int w, int h, BitmapData* v, int* sx, int* sy) {
    if (!s.pixels || x >= s.w || y >= s.h) return false;
    int ox = 0, oy = 0;
    // A start before the source shortens the rectangle and is kept as a negative offset: x = -3, w
    // = 10 leaves w = 7 and v->x = -3, so the view is drawn 3 pixels further right, where those
    // pixels belong.
    if (x < 0) {
        w += x;
        ox = x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        oy = y;
        y = 0;
    }
    if (w <= 0 || h <= 0) return false;
    v->w = std::min(w, s.w - x);
    v->h = std::min(h, s.h - y);
    v->pitch = s.pitch;
    // The pitch counts bytes, so rows are stepped on a byte pointer; x is added after the cast, in
    // pixels.
    v->pixels = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(s.pixels) + ptrdiff_t(y) * s.pitch) + x;
    v->opacity = s.opacity;
    v->x = ox;
    v->y = oy;
    *sx = x;
    *sy = y;
    return true;
}

}  // namespace

bool has_extension(const char* name, const char* ext) {
    if (!name || !ext) return false;
    const size_t n = std::strlen(name), e = std::strlen(ext);
    if (n < e) return false;
    // n >= e is settled above, so n - e cannot wrap. The casts matter because tolower is undefined
    // for negative char values.
    for (size_t i = 0; i < e; ++i)
        if (std::tolower(static_cast<unsigned char>(name[n - e + i])) != std::tolower(static_cast<unsigned char>(ext[i])))
            return false;
    return true;
}

// ---- WBitmap ----

WBitmap::WBitmap() {
    type_code = kTypeBitmap;
    RenewSerial(this);
}

WBitmap::WBitmap(int w, int h) : WBitmap() { Create(w, h, 0); }

// The call is qualified because a destructor no longer reaches overrides; WAlphaBitmap's
// destructor has already run its own FreeData by then.
WBitmap::~WBitmap() { WBitmap::FreeData(); }

int WBitmap::GetW() const {
    if (!data) {
        assert_report("data!=0", "gfx/gxbitmap.cpp", 112);
        return 0;
    }
    return record()->w;
}

int WBitmap::GetH() const {
    if (!data) {
        assert_report("data!=0", "gfx/gxbitmap.cpp", 119);
        return 0;
    }
    return record()->h;
}

Blitter WBitmap::GetBlitter(int style) const {
    switch (style) {
        case 0: return _blit16_rq;
        case 3: return _trans_blit16;
        case 4: return _key_blit16;
        default: return nullptr;
    }
}

bool WBitmap::HitTest(int x, int y, bool rect_only) const {
    const BitmapData* d = bmp();
    if (!d || !on_rect(*d, x, y)) return false;
    if (rect_only) return true;
    if (!d->pixels) return false;
    // Adding the offset turns the point into a pixel position: with d->x = 5, x = -5 reads column
    // 0. A pixel in the key colour is a miss.
    return Row(y + d->y)[x + d->x] != kColorKey;
}

// A view has no owned_pixels, so only its record goes and the source keeps its pixels.
void WBitmap::FreeData() {
    if (BitmapData* d = bmp()) {
        std::free(d->owned_pixels);
        delete_record(d);
        data = nullptr;
    }
    // This runs even when data is already null. The tag is cleared after the hook, so a second
    // FreeData, such as the one from the destructor, does not report the object again.
    if (name_tag && std::strcmp(name_tag, kDynamicTag) == 0) {
        if (DynamicReleaseHook hook = dynamic_release_hook()) {
            hook(this);
            name_tag = nullptr;
        }
    }
}

// Calling this again reuses the record, so its address and opacity survive while the pixels are
// replaced. On failure the record goes too and the old picture is lost.
int WBitmap::Create(int w, int h, uint16_t fill) {
    BitmapData* d = bmp();
    if (d) {
        std::free(d->owned_pixels);
        d->owned_pixels = nullptr;
        d->pixels = nullptr;
    } else {
        d = new (std::nothrow) BitmapData{};
        if (!d) return kErrCreate;
        d->opacity = 255;  // a new record starts opaque; a kept one keeps its opacity
        data = d;
    }
    size_t bytes = 0;
    void* buf = buffer_size(w, h, &bytes) ? alloc_pixel_buffer(bytes) : nullptr;
    if (!buf) {
        delete_record(d);
        data = nullptr;
        return kErrCreate;
    }
    // memset repeats one byte, so it fits only colours with two equal bytes, such as 0xFFFF;
    // 0xF800 needs the 16-bit fill. Both fills cover the row padding as well.
    if (fill == 0 || (fill & 0xFF) == (fill >> 8)) {
        std::memset(buf, fill & 0xFF, bytes);
    } else {
        fill_row16(static_cast<uint16_t*>(buf), int(bytes / 2), fill);
    }
    d->w = w;
    d->h = h;
    d->pitch = row_pitch(w);
    d->x = d->y = 0;
    d->pixels = static_cast<uint16_t*>(buf);
    d->owned_pixels = buf;
    return kOk;
}

int WBitmap::Draw(WObject* object, int style) {
    // The serial is renewed because the pixels are about to change, and WCanvas::SameAsShownFrame
    // compares serials to tell pictures apart.
    RenewSerial(this);
    // GetDrawable gets the style by address and may change it, so the blitter must be chosen
    // afterwards.
    WObject* d = object->GetDrawable(&style);
    Blitter blit = d->GetBlitter(style);
    if (!blit) return kErrNoBlitter;
    if (data && d->data) blit(bmp(), d->data);
    return kOk;
}

// The result is kOk even when there is no record or nothing overlaps, so a caller has to look at
// the view itself. The view must be another object than this one, as its data is freed first.
int WBitmap::SubBitmap(WBitmap* view, int x, int y, int w, int h) const {
    view->FreeData();
    BitmapData* v = new (std::nothrow) BitmapData{};
    view->data = v;
    if (!v) return kOk;
    int sx = 0, sy = 0;
    if (const BitmapData* s = bmp()) clip_view(*s, x, y, w, h, v, &sx, &sy);
    return kOk;
}

// Returns a new w x h bitmap that the caller owns. For x = -3 the view carries offset -3 and lands
// at column 3, so columns 0 to 2 stay 0.
WBitmap* WBitmap::CopyRect(int x, int y, int w, int h) const {
    WBitmap* out = new WBitmap(w, h);
    WBitmap view;
    SubBitmap(&view, x, y, w, h);
    if (out->data) out->Draw(&view, 0);
    return out;
}

void WBitmap::SetLoadedPath(const char* path) {
    path_ = path ? path : "";
    // name_tag borrows the buffer of path_, so both must change together.
    name_tag = path_.c_str();
    serial = 0;
}

// ---- WAlphaBitmap ----

WAlphaBitmap::WAlphaBitmap() { type_code = kTypeAlphaBitmap; }

WAlphaBitmap::~WAlphaBitmap() { WAlphaBitmap::FreeData(); }

void WAlphaBitmap::FreeData() {
    if (AlphaData* a = alpha()) {
        free_alpha_record(a);
        // With data null the base call skips the record and only deals with the name tag.
        data = nullptr;
    }
    WBitmap::FreeData();
}

int WAlphaBitmap::Create(int w, int h) {
    AlphaData* a = empty_alpha_record(alpha());
    if (!a) return kErrCreate;
    data = a;
    size_t bytes = 0;
    void* colour = buffer_size(w, h, &bytes) ? alloc_pixel_buffer(bytes) : nullptr;
    // The plane holds one byte for each two of colour, so its rows lie pitch / 2 apart and share
    // the padding.
    void* plane = colour ? alloc_pixel_buffer(bytes / 2) : nullptr;
    if (!colour || !plane) {
        // Either pointer may be null here, which free accepts. The record does not hold the
        // buffers yet, so they are released by hand.
        std::free(colour);
        std::free(plane);
        delete a;
        data = nullptr;
        return kErrCreate;
    }
    std::memset(colour, 0, bytes);
    std::memset(plane, 0, bytes / 2);
    a->w = w;
    a->h = h;
    a->pitch = row_pitch(w);
    a->x = a->y = 0;
    a->pixels = static_cast<uint16_t*>(colour);
    a->owned_pixels = colour;
    a->channel = static_cast<uint8_t*>(plane);
    a->owned_channel = plane;
    // 0 marks a plane in its own buffer; WAlphaCanvas::CreateAlpha sets 1 for a plane behind the
    // rows.
    a->alpha_plane = 0;
    a->alpha_record = 1;
    return kOk;
}

uint8_t* WAlphaBitmap::AlphaRow(int y) const {
    const AlphaData* a = alpha();
    if (!a || !a->channel) {
        assert_report("data->channel", "gfx/gxalpha.cpp", 67);
        return nullptr;
    }
    return a->channel + ptrdiff_t(y) * (a->pitch / 2);
}

Blitter WAlphaBitmap::GetBlitter(int style) const {
    switch (style) {
        case 0:
        case 4: return _alpha_blit16_rq;
        case 3:
        case 6: return _alpha_blit16_opacity;
        default: return nullptr;
    }
}

bool WAlphaBitmap::HitTest(int x, int y, bool rect_only) const {
    const AlphaData* a = alpha();
    if (!a || !on_rect(*a, x, y)) return false;
    if (rect_only) return true;
    if (!a->channel) return false;
    // Any alpha above 0 hits, even 1 of 32.
    return a->channel[ptrdiff_t(y + a->y) * (a->pitch / 2) + (x + a->x)] != 0;
}

int WAlphaBitmap::LoadMemory(const char* name, const void* bytes, size_t size) {
    if (has_extension(name, ".tga")) return LoadTga(bytes, size);
    if (has_extension(name, ".png")) return LoadPngMemory(bytes, size);
    // Another extension loads nothing and still returns kOk.
    return kOk;
}

WAlphaBitmap* WAlphaBitmap::NewView(int x, int y, int w, int h) const {
    WAlphaBitmap* view = new WAlphaBitmap();
    AlphaData* v = new (std::nothrow) AlphaData{};
    view->data = v;
    if (!v) return view;
    // Set before the early returns below, so that even an empty view is known as an alpha record.
    v->alpha_record = 1;
    const AlphaData* s = alpha();
    int sx = 0, sy = 0;
    if (!s || !clip_view(*s, x, y, w, h, v, &sx, &sy)) return view;
    v->channel = s->channel ? s->channel + sx + ptrdiff_t(sy) * (s->pitch / 2) : nullptr;
    v->alpha_plane = s->alpha_plane;
    return view;
}

namespace {

void copy_alpha_rows(AlphaData* d, int dx, int dy, const AlphaData& s, int sx, int sy, int w, int h) {
    for (int j = 0; j < h; ++j) {
        std::memcpy(reinterpret_cast<uint8_t*>(d->pixels) + ptrdiff_t(dy + j) * d->pitch + 2 * dx,
                    reinterpret_cast<const uint8_t*>(s.pixels) + ptrdiff_t(sy + j) * s.pitch + 2 * sx, size_t(w) * 2);
        // Without a source plane the target's alpha keeps the zeros from Create. The caller has
        // clipped the rectangle to both pictures.
        if (s.channel)
            std::memcpy(d->channel + ptrdiff_t(dy + j) * (d->pitch / 2) + dx,
                        s.channel + ptrdiff_t(sy + j) * (s.pitch / 2) + sx, size_t(w));
    }
}

}  // namespace

WAlphaBitmap* WAlphaBitmap::CopyRect(int x, int y, int w, int h) const {
    WAlphaBitmap* out = new WAlphaBitmap();
    if (out->Create(w, h) != kOk) return out;
    const AlphaData* s = alpha();
    if (!s || !s->pixels) return out;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The sums are 64-bit because x + w may pass the int range. With x = -2, w = 10 and a source 5
    // wide, columns 0 to 4 are copied to columns 2 to 6.
    const int x1 = int(std::min<int64_t>(int64_t(x) + w, s->w)), y1 = int(std::min<int64_t>(int64_t(y) + h, s->h));
    if (x1 > x0 && y1 > y0) copy_alpha_rows(out->alpha(), x0 - x, y0 - y, *s, x0, y0, x1 - x0, y1 - y0);
    return out;
}

WAlphaBitmap* WAlphaBitmap::CopyFromRecord(const AlphaData& rec) {
    WAlphaBitmap* out = new WAlphaBitmap();
    if (out->Create(rec.w, rec.h) != kOk) return out;
    out->alpha()->x = rec.x;
    out->alpha()->y = rec.y;
    if (rec.pixels && rec.w > 0 && rec.h > 0) copy_alpha_rows(out->alpha(), 0, 0, rec, 0, 0, rec.w, rec.h);
    return out;
}

// src must not be this object's own record, since Create replaces its buffers before src is read.
int WAlphaBitmap::CreateMirrored(int w, int h, int x, int y, const AlphaData& src) {
    const int rc = Create(w, h);
    if (rc != kOk) return rc;
    AlphaData* d = alpha();
    // The anchor is mirrored with the picture: w = 20, x = 5 gives 15.
    d->x = w - x;
    d->y = y;
    if (!src.pixels || src.w < w || src.h < h) return kOk;  // too small a source: nothing to mirror from
    for (int j = 0; j < h; ++j) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(src.pixels) + ptrdiff_t(j) * src.pitch);
        uint16_t* o = Row(j);
        const uint8_t* sa = src.channel ? src.channel + ptrdiff_t(j) * (src.pitch / 2) : nullptr;
        uint8_t* oa = d->channel + ptrdiff_t(j) * (d->pitch / 2);
        for (int i = 0; i < w; ++i) {
            // For w = 4, output column 0 takes source column 3.
            o[i] = s[w - 1 - i];
            oa[i] = sa ? sa[w - 1 - i] : 0;
        }
    }
    return kOk;
}

}  // namespace gfx
