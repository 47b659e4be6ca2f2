/*
 * Queues the drawing of a frame and runs it later. BeginRender opens the frame, Draw copies an
 * object's record into a pool block and adds a command, and Render runs the list from its end, so
 * the command queued first is painted last and ends on top. Objects that are not detachable stay
 * pinned through m_inBlit until the frame is rendered, dropped or begun again. PresentCanvas keeps
 * a copy of the frame for SameAsShownFrame, renders it and sends the pixels out in up to four
 * pieces. The alpha canvas does the same with an alpha plane in the same buffer.
 */
#include "engine/gfx/gxcanvas.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/gfx/blit16.h"
#include "engine/gfx/gxassert.h"
#include "engine/gfx/pixel_buffer.h"
#include "engine/zek/scope_timer.h"
#include "platform/present.h"

namespace gfx {

// ---- block pool ----

static_assert(zek::memory_alignment >= kDrawBlockAlign);

DrawBlockPool::~DrawBlockPool() {
    for (void* b : blocks_) nodes_.free(b, kDrawBlockSize);
}

// used_ counts the blocks handed out, and blocks_ keeps them for later frames. If growing stops
// early the blocks gained still serve; null comes back only when there is none left.
void* DrawBlockPool::Take() {
    if (used_ == blocks_.size()) {
        // Reserving first means push_back cannot reallocate and throw while b is held by nobody.
        blocks_.reserve(blocks_.size() + kGrowth);
        for (size_t i = 0; i < kGrowth; ++i) {
            void* b = nodes_.alloc(kDrawBlockSize);
            if (!b) break;
            blocks_.push_back(b);
        }
        if (used_ == blocks_.size()) return nullptr;
    }
    return blocks_[used_++];
}

// ---- WCanvas ----

WCanvas::WCanvas(int w, int h) : WBitmap(w, h) {
    canvas_.w = w;
    canvas_.h = h;
}

WCanvas::~WCanvas() = default;

void WCanvas::BeginRender() {
    // A frame begun again before it was rendered or dropped lets go of what
    // it pinned: its commands are forgotten here, and nothing else could
    // ever unpin those objects.
    if (m_rendering)
        for (size_t i = list_.size(); i-- > 0;)
            if (list_[i].pinned) --list_[i].pinned->m_inBlit;
    pool_.Reset();
    list_.clear();
    m_rendering = true;
}

int WCanvas::Draw(WObject* object, int style) {
    if (!m_rendering) {
        assert_report("0", "gfx/gxcanvas.cpp", 111);
        return kOk;
    }
    WObject* d = object->GetDrawable(&style);
    if (!d || !d->IsValid()) return kErrNull;
    const Blitter blit = d->GetBlitter(style);
    if (!blit) return kErrNoBlitter;
    const ObjectData* rec = d->record();
    const int ox = rec->x, oy = rec->y;
    const int dw = d->GetW();
    // Nothing to paint, so it takes no block and is not counted as culled.
    if (dw == 0) return kOk;
    const BitmapData* self = bmp();
    const int px = self ? self->x : 0, py = self ? self->y : 0;
    // Widths from 999999 up are not tested and go straight to the queue.
    if (dw < 999999) {
        // 64-bit sums keep extreme positions from overflowing. Edges that only touch count as
        // outside: on a canvas 100 wide, px = 100 with ox = 0 gives l = vr and the object is
        // culled.
        const int64_t l = int64_t(px) + canvas_.x1 - canvas_.x0 - ox, t = int64_t(py) + canvas_.y1 - canvas_.y0 - oy;
        const int64_t r = l + dw, b = t + d->GetH();
        const int64_t vl = int64_t(canvas_.x1) - canvas_.x0, vt = int64_t(canvas_.y1) - canvas_.y0;
        const int64_t vr = vl + (self ? self->w : 0), vb = vt + (self ? self->h : 0);
        if (l >= vr || r <= vl || t >= vb || b <= vt) {
            ++culled_;
            return kOk;
        }
    }
    const int size = d->GetDataSize();
    // A smaller record would not hold the x and y rewritten below, and a larger one would run past
    // the block.
    if (size < int(sizeof(ObjectData)) || size_t(size) > kDrawBlockSize) {
        assert_report("GetDataSize() <= block size", "gfx/gxcanvas.cpp", 130);
        return kErrCreate;
    }
    void* block = pool_.Take();
    if (!block) return kErrCreate;
    std::memcpy(block, d->data, size_t(size));
    // The rest of the block is zero, so that two equal records compare equal
    // whatever the block held before.
    std::memset(static_cast<uint8_t*>(block) + size, 0, kDrawBlockSize - size_t(size));
    ObjectData* copy = static_cast<ObjectData*>(block);
    // The draw position is folded into the copy, because it may change before Render: ox = 5 at px
    // = 100 becomes -95, which starts the picture at 95.
    copy->x = clamp_position(int64_t(ox) - px);
    copy->y = clamp_position(int64_t(oy) - py);
    DrawCommand cmd{nullptr, block, blit, 0, d->type_code, style, d->name_tag, d->serial};
    // The copied record of such an object may still point at its pixels, so it is counted once per
    // queued command. A detachable one can go as soon as Draw returns.
    if (!d->IsDetachable()) {
        cmd.pinned = d;
        ++d->m_inBlit;
    }
    list_.push_back(cmd);
    return kOk;
}

// This does not unpin anything, so the caller must walk the list first.
void WCanvas::CloseFrame() {
    pool_.Reset();
    list_.clear();
    last_culled_ = culled_;
    culled_ = 0;
    m_rendering = false;
}

void WCanvas::Render() {
    if (!m_rendering) return;
    // Taken now, because CloseFrame empties the list.
    last_run_ = int(list_.size());
    BitmapData* self = bmp();
    for (size_t i = list_.size(); i-- > 0;) {
        const DrawCommand& c = list_[i];
        if (self) {
            // A command without a record is a fill queued by Clear.
            if (c.copy)
                c.blitter(self, c.copy);
            else
                Fill16(self, c.fill);
        }
        // Unpinned even when the canvas has no bitmap, or the count would never come down.
        if (c.pinned) --c.pinned->m_inBlit;
    }
    CloseFrame();
}

// Ends the frame unpainted; the run count shown by GetDrawInfo stays that of the last rendered
// frame.
void WCanvas::DropFrame() {
    for (size_t i = list_.size(); i-- > 0;)
        if (list_[i].pinned) --list_[i].pinned->m_inBlit;
    CloseFrame();
}

namespace {

// Block addresses differ between equal frames, so only the presence of a record is compared here;
// SameAsShownFrame compares the contents.
bool same_command(const DrawCommand& a, const DrawCommand& b) {
    return a.pinned == b.pinned && (a.copy == nullptr) == (b.copy == nullptr) && a.blitter == b.blitter &&
           a.fill == b.fill && a.type_code == b.type_code && a.style == b.style && a.name_tag == b.name_tag &&
           a.serial == b.serial;
}

}  // namespace

// Must run before Render, which empties the list and gives up the blocks. The pointers kept in
// shown_ may go stale, so they may be compared but not followed.
void WCanvas::KeepShownFrame() {
    shown_ = list_;
    shown_records_.resize(list_.size() * kDrawBlockSize);
    for (size_t i = 0; i < list_.size(); ++i)
        if (list_[i].copy) std::memcpy(shown_records_.data() + i * kDrawBlockSize, list_[i].copy, kDrawBlockSize);
    has_shown_ = true;
}

bool WCanvas::SameAsShownFrame() const {
    if (!has_shown_ || !m_rendering || shown_.size() != list_.size()) return false;
    for (size_t i = 0; i < list_.size(); ++i) {
        if (!same_command(list_[i], shown_[i])) return false;
        if (list_[i].copy &&
            std::memcmp(shown_records_.data() + i * kDrawBlockSize, list_[i].copy, kDrawBlockSize) != 0)
            return false;
    }
    return true;
}

// Render runs backwards, so this wipes what is queued after it: for A, Clear, B the order is B,
// fill, A, and only A remains. Only the low 16 bits of color are used.
void WCanvas::Clear(uint32_t color) {
    SetDrawPos(0, 0);
    list_.push_back(DrawCommand{nullptr, nullptr, Fill16Blitter, uint16_t(color & 0xFFFF), 0, 0, nullptr, 0});
}

const char* WCanvas::GetDrawInfo(int) {
    // One shared buffer, overwritten by the next call; "draw 12-3" means 12 commands run and 3
    // culled.
    static char text[64];
    std::snprintf(text, sizeof text, "draw %d-%d", last_run_, last_culled_);
    return text;
}

void WCanvas::CopyTo(WBitmap& bitmap) const {
    if (!(bitmap.data && data && bitmap.GetW() == GetW() && bitmap.GetH() == GetH())) {
        assert_report("bmp.GetW() == GetW() && bmp.GetH() == GetH()", "gfx/gxcanvas.cpp", 366);
        return;
    }
    const BitmapData* s = bmp();
    const BitmapData* d = bitmap.bmp();
    const int rows = std::min(s->h, d->h);
    // The sizes match but the pitches may not, so the shorter row is the most that both buffers
    // hold.
    const size_t bytes = size_t(std::min(s->pitch, d->pitch));
    for (int j = 0; j < rows; ++j)
        std::memcpy(reinterpret_cast<uint8_t*>(d->pixels) + ptrdiff_t(j) * d->pitch,
                    reinterpret_cast<const uint8_t*>(s->pixels) + ptrdiff_t(j) * s->pitch, bytes);
}

int WCanvas::BlitRect(platform::PresentContext* dc, int dst_x, int dst_y, int src_x, int src_y, int w, int rows) {
    const BitmapData* d = bmp();
    if (!d) return kOk;
    // Never read outside the pixel buffer, whatever the logical size says.
    if (src_x < 0 || src_y < 0 || src_x + w > d->w || src_y + rows > d->h) return kErrBlit;
    const int lines = platform::present_rgb565(dc, dst_x, dst_y, w, rows, src_x, Row(src_y), d->pitch / 2);
    return lines == 0 ? kErrBlit : kOk;
}

// The picture is shown wrapped around the origin x0, y0. With a width of 800 and x0 = 100, columns
// 100 to 799 go to x and columns 0 to 99 to x + 700; rows are split the same way. Pieces of zero
// size are skipped.
int WCanvas::Blit2DC(platform::PresentContext* dc, int x, int y) {
    if (!data) return kOk;
    const int W = canvas_.w, H = canvas_.h, x0 = canvas_.x0, y0 = canvas_.y0;
    const int BW = bmp()->w, BH = bmp()->h;
    int rc = kOk;
    if (H - y0 > 0 && W - x0 > 0) rc = BlitRect(dc, x, y, x0, y0, W - x0, H - y0);
    if (H - y0 > 0 && x0 > 0) rc = BlitRect(dc, x + BW - x0, y, 0, y0, x0, H - y0);
    if (y0 > 0 && W - x0 > 0) rc = BlitRect(dc, x, y + BH - y0, x0, 0, W - x0, y0);
    if (y0 > 0 && x0 > 0) rc = BlitRect(dc, x + BW - x0, y + BH - y0, 0, 0, x0, y0);
    return rc;
}

bool PresentCanvas(WCanvas* canvas, platform::PresentContext* dc, bool skip) {
    if (skip) {
        canvas->DropFrame();
        return true;
    }
    {
        timed_section t(20, true, "Render()");
        const CanvasData& c = canvas->canvas();
        // Set before Render, as the blitters receive the canvas record with this position in it.
        canvas->SetDrawPos(c.x0 - c.x1, c.y0 - c.y1);
        canvas->KeepShownFrame();
        canvas->Render();
    }
    {
        timed_section t(20, true, "Blit2DC()");
        return canvas->Blit2DC(dc, 0, 0) == kOk;
    }
}

// ---- WAlphaCanvas ----

WAlphaCanvas::WAlphaCanvas(int w, int h) : WCanvas(w, h) {
    // Replace the plain record by one with the alpha plane behind the rows.
    if (BitmapData* d = bmp()) {
        std::free(d->owned_pixels);
        delete d;
        // The old record is a plain BitmapData, and CreateAlpha would otherwise take it for an
        // AlphaData.
        data = nullptr;
    }
    CreateAlpha(w, h);
}

WAlphaCanvas::~WAlphaCanvas() { WAlphaCanvas::FreeData(); }

void WAlphaCanvas::FreeData() {
    if (AlphaData* a = alpha()) {
        // The plane lives inside the pixel buffer: one buffer to free.
        free_alpha_record(a);
        data = nullptr;
    }
    WBitmap::FreeData();
}

int WAlphaCanvas::CreateAlpha(int w, int h) {
    AlphaData* a = empty_alpha_record(alpha());
    if (!a) return kErrCreate;
    data = a;
    const int32_t pitch = row_pitch(w);
    // A size out of range, or h = 0, gives 0 bytes and ends in kErrCreate below.
    const size_t bytes = (w >= 0 && h >= 0 && w <= (1 << 28)) ? (size_t(pitch) + size_t(pitch / 2)) * size_t(h) : 0;
    void* buf = bytes > 0 ? alloc_pixel_buffer(bytes) : nullptr;
    if (!buf) {
        delete a;
        data = nullptr;
        return kErrCreate;
    }
    std::memset(buf, 0, bytes);
    a->w = w;
    a->h = h;
    a->pitch = pitch;
    a->pixels = static_cast<uint16_t*>(buf);
    a->owned_pixels = buf;
    // The plane starts right after the last colour row: pitch 200 and h = 50 put it at byte 10000
    // of 15000.
    a->channel = static_cast<uint8_t*>(buf) + size_t(pitch) * size_t(h);
    // Null because the plane is freed together with owned_pixels.
    a->owned_channel = nullptr;
    a->x = a->y = 0;
    a->alpha_plane = 1;
    a->alpha_record = 1;
    return kOk;
}

void WAlphaCanvas::Clear(uint32_t color) {
    // The alpha is zeroed at once, while the colour fill waits in the queue for Render.
    if (AlphaData* a = alpha()) std::memset(a->channel, 0, size_t(a->pitch / 2) * size_t(a->h));
    WCanvas::Clear(color);
}

void WAlphaCanvas::CopyTo(WAlphaBitmap& bitmap) const {
    if (!(bitmap.data && data && bitmap.GetW() == GetW() && bitmap.GetH() == GetH())) {
        assert_report("bmp.GetW() == GetW() && bmp.GetH() == GetH()", "gfx/gxcanvas.cpp", 377);
        return;
    }
    WCanvas::CopyTo(bitmap);
    const AlphaData* s = alpha();
    const AlphaData* d = bitmap.alpha();
    // A target without a plane gets the colours only.
    if (!d->channel) return;
    const size_t bytes = size_t(std::min(s->pitch, d->pitch) / 2);
    for (int j = 0; j < std::min(s->h, d->h); ++j)
        std::memcpy(d->channel + ptrdiff_t(j) * (d->pitch / 2), s->channel + ptrdiff_t(j) * (s->pitch / 2), bytes);
}

}  // namespace gfx
