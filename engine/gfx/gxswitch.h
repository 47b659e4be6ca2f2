#pragma once
// Screen transitions: drawn over the new scene from a snapshot of the last
// picture shown, one frame per Update, until Update answers true.
#include <memory>
#include <vector>

#include "engine/gfx/gxbitmap.h"

namespace gfx {

class WCanvas;

class WSwitch {
public:
    WSwitch() = default;
    WSwitch(const WSwitch&) = delete;
    WSwitch& operator=(const WSwitch&) = delete;
    virtual ~WSwitch();
    virtual void Init() = 0;
    // Queues one frame on the canvas; true when finished (nothing drawn then,
    // except by the page turn).
    virtual bool Update(WCanvas* canvas) = 0;

    // Snapshots the canvas's pixels (at its size) and calls Init.
    void Start(WCanvas* canvas);

    WBitmap snapshot;

protected:
    // Sets the canvas's draw position and queues the object there.
    static void DrawAt(WCanvas* canvas, WObject* object, int x, int y, int style);
    int SnapW() const;
    int SnapH() const;
};

class WSwitchFade : public WSwitch {
public:
    void Init() override;
    bool Update(WCanvas* canvas) override;
    int opacity = 0;
};

class WSwitch4Block : public WSwitch {
public:
    void Init() override;
    bool Update(WCanvas* canvas) override;
    WBitmap quads[4];  // top-left, top-right, bottom-left, bottom-right
    int s = 0, v = 0;
};

class WSwitchSnow : public WSwitch {
public:
    void Init() override;
    bool Update(WCanvas* canvas) override;
    int frames_left = 0;
};

class WSwitchString : public WSwitch {
public:
    void Init() override;
    bool Update(WCanvas* canvas) override;
    int count = 0;
    std::vector<std::unique_ptr<WBitmap>> columns;
    std::vector<int> speeds, offsets;
};

class WSwitchTransString : public WSwitch {
public:
    void Init() override;
    bool Update(WCanvas* canvas) override;
    std::vector<std::unique_ptr<WBitmap>> rows;
    int shift = 0, step = 0;
};

class WZoomBitmap : public WBitmap {
public:
    ~WZoomBitmap() override;
};

class WSwitchZoom : public WSwitch {
public:
    void Init() override;
    bool Update(WCanvas* canvas) override;
    WZoomBitmap zoom;
    int zoomed_h = 0, zoomed_w = 0;
};

class WSwitchBlind : public WSwitch {
public:
    void Init() override;
    bool Update(WCanvas* canvas) override;
    std::vector<std::unique_ptr<WBitmap>> bands;
    int band_count = 0, step = 0;
};

class WSwitch2Block : public WSwitch {
public:
    void Init() override;
    bool Update(WCanvas* canvas) override;
    WBitmap top, bottom;
    int shift = 0, step = 0;
};

class WSwitchGrey : public WSwitch {
public:
    void Init() override;
    bool Update(WCanvas* canvas) override;
    int shift = 0, step = 0;
};

// The page turn of the OpenGL canvas: the renderer's grid mesh animates the
// snapshot (type code 9, mesh id in its opacity field).
class WSwitchPageUp : public WSwitch {
public:
    ~WSwitchPageUp() override;
    void Init() override;
    bool Update(WCanvas* canvas) override;
    int mesh_id() const { return id_; }

private:
    int id_ = 0;
    bool made_ = false;
};

// The kind for a transition type number: 2 4Block, 3 Snow, 4 String,
// 5 TransString, 6 Zoom, 7 Blind, 8 2Block, 9 Grey, 100 PageUp, else Fade.
std::unique_ptr<WSwitch> CreateSwitch(int type);

}  // namespace gfx
