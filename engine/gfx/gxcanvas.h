#pragma once
// Canvases: bitmaps that queue their draws during a frame and run them, from
// the last queued to the first, in Render.
#include <cstdint>
#include <vector>

#include "engine/gfx/gxbitmap.h"
#include "engine/zek/memory/memory.h"

namespace platform {
struct PresentContext;
}

namespace gfx {

// Fixed-size blocks for the copied data records of one frame, taken from a
// fixed-size memory pool. Blocks are handed out in order and only the count
// is reset between frames, so a steady frame allocates nothing.
class DrawBlockPool {
public:
    static constexpr size_t kGrowth = 64;
    DrawBlockPool() = default;
    ~DrawBlockPool();
    DrawBlockPool(const DrawBlockPool&) = delete;
    DrawBlockPool& operator=(const DrawBlockPool&) = delete;

    void* Take();  // null when memory runs out
    void Reset() { used_ = 0; }
    size_t used() const { return used_; }
    size_t held() const { return blocks_.size(); }

private:
    zek::memory_fix nodes_{kDrawBlockSize};
    std::vector<void*> blocks_;
    size_t used_ = 0;
};

struct CanvasData {
    int32_t x0 = 0, y0 = 0;  // view origin inside the pixel ring
    int32_t x1 = 0, y1 = 0;  // scene point shown at the top-left
    int32_t w = 0, h = 0;    // logical size
};

struct DrawCommand {
    WObject* pinned;     // the drawable when it is not detachable
    void* copy;          // copied data record; null for a fill
    Blitter blitter;
    uint16_t fill;       // colour of a fill
    int32_t type_code;
    int32_t style;
    const char* name_tag;
    int32_t serial;
};

class WCanvas : public WBitmap {
public:
    WCanvas(int w, int h);
    ~WCanvas() override;

    bool IsDetachable() const override { return false; }
    int GetW() const override { return canvas_.w; }
    int GetH() const override { return canvas_.h; }
    int Draw(WObject* object, int style) override;  // queues
    virtual void Render();
    virtual void Clear(uint32_t color);
    virtual int Blit2DC(platform::PresentContext* dc, int x, int y);
    virtual const char* GetDrawInfo(int kind);
    virtual WCanvas* AcquireSoftCanvas() { return this; }
    virtual void ReleaseSoftCanvas(WCanvas*) {}
    virtual void ReleaseDynamic(int) {}
    virtual void OnFullscreen(bool) {}

    void BeginRender();
    // Closes the frame without drawing: unpins and forgets every command.
    void DropFrame();
    // The open frame's commands (blitter, colour, type, style, name tag,
    // serial, pinned object and copied record) are kept as the frame shown;
    // the present step calls this before it renders.
    void KeepShownFrame();
    // True when the open frame queues exactly the frame kept last: drawing
    // it again would give the same picture.
    bool SameAsShownFrame() const;
    void CopyTo(WBitmap& bitmap) const;

    // Draw position: where the next Draw lands (before the object's offset).
    void SetDrawPos(int x, int y) {
        if (data) { record()->x = x; record()->y = y; }
    }
    // Draw position for scene point (px, py).
    void SetScenePos(int px, int py) {
        SetDrawPos(clamp_position(int64_t(canvas_.x0) + px - canvas_.x1),
                   clamp_position(int64_t(canvas_.y0) + py - canvas_.y1));
    }

    CanvasData& canvas() { return canvas_; }
    const std::vector<DrawCommand>& commands() const { return list_; }
    bool rendering() const { return m_rendering; }
    int culled() const { return culled_; }
    int last_culled() const { return last_culled_; }
    int last_run() const { return last_run_; }
    const DrawBlockPool& pool() const { return pool_; }

protected:
    void CloseFrame();
    int BlitRect(platform::PresentContext* dc, int dst_x, int dst_y, int src_x, int src_y, int w, int rows);

    CanvasData canvas_;
    DrawBlockPool pool_;
    std::vector<DrawCommand> list_;
    bool m_rendering = false;
    // The frame kept by KeepShownFrame: its commands and a copy of each
    // command's record block (none for a fill).
    std::vector<DrawCommand> shown_;
    std::vector<uint8_t> shown_records_;
    bool has_shown_ = false;
    int culled_ = 0;
    int last_culled_ = 0;
    int last_run_ = 0;
};

// A canvas with an alpha plane right behind its colour rows (one buffer).
class WAlphaCanvas : public WCanvas {
public:
    WAlphaCanvas(int w, int h);
    ~WAlphaCanvas() override;
    void FreeData() override;
    void Clear(uint32_t color) override;
    virtual int CreateAlpha(int w, int h);
    AlphaData* alpha() const { return static_cast<AlphaData*>(data); }
    void CopyTo(WAlphaBitmap& bitmap) const;
};

// The per-frame present of the OS layer: Render then Blit2DC, or with skip
// set only drop the frame. False when the picture did not reach the device
// context (Blit2DC failed).
bool PresentCanvas(WCanvas* canvas, platform::PresentContext* dc, bool skip);

}  // namespace gfx
