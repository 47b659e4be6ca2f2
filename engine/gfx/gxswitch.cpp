/*
 * Plays screen transitions one frame at a time. Start copies the canvas into the snapshot and then
 * calls the kind's Init, which resets counters and, for some kinds, cuts views out of the
 * snapshot. Each Update tests for the end, queues its pieces on the canvas and advances the
 * counters for the next frame; the page turn instead leaves the motion to a renderer mesh and asks
 * it whether it has ended. Start must therefore come before the first Update.
 */
#include "engine/gfx/gxswitch.h"

#include <algorithm>

#include "engine/gfx/geometry.h"
#include "engine/gfx/glbridge.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxstretch.h"
#include "engine/zek/rand15.h"

namespace gfx {

namespace {

// A view of the snapshot with the given offset.
std::unique_ptr<WBitmap> make_view(const WBitmap& from, int x, int y, int w, int h, int ox, int oy) {
    auto v = std::make_unique<WBitmap>();
    from.SubBitmap(v.get(), x, y, w, h);
    // The bitmap is returned even without a record, so the callers' lists keep one entry per
    // piece.
    if (v->bmp()) {
        v->bmp()->x = ox;
        v->bmp()->y = oy;
    }
    return v;
}

void set_view(const WBitmap& from, WBitmap* v, int x, int y, int w, int h, int ox, int oy) {
    from.SubBitmap(v, x, y, w, h);
    // A view shows the snapshot's pixels of this start: under a serial of its
    // own, a texture cached for an earlier picture is not shown again.
    RenewSerial(v);
    if (v->bmp()) {
        v->bmp()->x = ox;
        v->bmp()->y = oy;
    }
}

// The page turn passes its mesh id through this same field.
void set_opacity(WBitmap* b, int a) {
    if (b->bmp()) b->bmp()->opacity = a;
}

void set_pos(WBitmap* b, int x, int y) {
    if (b->bmp()) {
        b->bmp()->x = x;
        b->bmp()->y = y;
    }
}

}  // namespace

// ---- WSwitch ----

WSwitch::~WSwitch() = default;

void WSwitch::Start(WCanvas* canvas) {
    const int W = canvas->GetW(), H = canvas->GetH();
    // The snapshot is made anew only when the canvas size differs, so a repeated Start can reuse
    // its buffer.
    if (!snapshot.IsValid() || snapshot.GetW() != W || snapshot.GetH() != H) snapshot.Create(W, H, 0);
    if (snapshot.IsValid()) {
        canvas->CopyTo(snapshot);
        // New pixels under the same object: a texture cached by serial is stale.
        RenewSerial(&snapshot);
    }
    // Last, because the kinds read the snapshot's size and cut their views from its finished
    // pixels. It runs without a snapshot record too; SnapW and SnapH then answer 0.
    Init();
}

// The canvas keeps the new draw position; of the transitions only the four blocks put the old one
// back.
void WSwitch::DrawAt(WCanvas* canvas, WObject* object, int x, int y, int style) {
    canvas->SetDrawPos(x, y);
    canvas->Draw(object, style);
}

int WSwitch::SnapW() const { return snapshot.bmp() ? snapshot.bmp()->w : 0; }
int WSwitch::SnapH() const { return snapshot.bmp() ? snapshot.bmp()->h : 0; }

// ---- fade ----

void WSwitchFade::Init() { opacity = 255; }

bool WSwitchFade::Update(WCanvas* canvas) {
    // From 255 down by 6 this draws 40 frames, the last at opacity 21.
    if (opacity <= 20) return true;
    set_opacity(&snapshot, opacity);
    DrawAt(canvas, &snapshot, canvas->canvas().x0, canvas->canvas().y0, 3);
    opacity -= 6;
    return false;
}

// ---- four blocks ----

void WSwitch4Block::Init() {
    s = 0;
    v = 1;
    const int W = SnapW(), H = SnapH(), hw = W / 2, hh = H / 2;
    // Each quad is anchored at its corner nearest the centre, so all four start from the middle of
    // the canvas. The right and bottom quads take the odd pixel: W = 5 splits into 2 and 3.
    set_view(snapshot, &quads[0], 0, 0, hw, hh, hw - 1, hh - 1);
    set_view(snapshot, &quads[1], hw, 0, W - hw, hh, 0, hh - 1);
    set_view(snapshot, &quads[2], 0, hh, hw, H - hh, hw - 1, 0);
    set_view(snapshot, &quads[3], hw, hh, W - hw, H - hh, 0, 0);
}

bool WSwitch4Block::Update(WCanvas* canvas) {
    const int a = canvas->GetW() / 2, b = canvas->GetH() / 2;
    // s runs 0, 1, 3, 6, 10 and so on, and the quads move twice as fast sideways as up and down.
    // On an 800 x 600 canvas the last frame drawn has s = 190, the twentieth; the next s, 210,
    // ends it.
    if (a < 2 * s || b < s) return true;
    const int px = canvas->bmp() ? canvas->bmp()->x : 0, py = canvas->bmp() ? canvas->bmp()->y : 0;
    const int x0 = canvas->canvas().x0, y0 = canvas->canvas().y0;
    DrawAt(canvas, &quads[0], x0 + a - 2 * s, y0 + b - s, 0);
    DrawAt(canvas, &quads[1], x0 + a + 2 * s, y0 + b - s, 0);
    DrawAt(canvas, &quads[2], x0 + a - 2 * s, y0 + b + s, 0);
    DrawAt(canvas, &quads[3], x0 + a + 2 * s, y0 + b + s, 0);
    canvas->SetDrawPos(px, py);
    s += v;
    v += 1;
    return false;
}

// ---- snow ----

void WSwitchSnow::Init() { frames_left = 16; }

bool WSwitchSnow::Update(WCanvas* canvas) {
    if (frames_left == 0) return true;
    WBox hole(4, 4, kColorKey);
    // Rounded up so that a partial cell at the right or bottom edge can be hit as well.
    const int cols = (SnapW() + 3) / 4, rows = (SnapH() + 3) / 4;
    // An eighth of the cells per frame, 3750 for 800 x 600. Cells are drawn at random and may
    // repeat. An empty snapshot gives n = 0, so the modulo by zero below is not reached.
    const int n = cols * rows / 8;
    for (int i = 0; i < n; ++i) {
        const int y = (zek::rand15() % rows) * 4;
        const int x = (zek::rand15() % cols) * 4;
        // Here the snapshot is the target, and its x and y say where the hole goes. The holes stay
        // in it and add up over the frames.
        set_pos(&snapshot, x, y);
        snapshot.Draw(&hole, 0);  // renews the snapshot's serial
    }
    // Without this the whole picture would be shifted by the position of the last hole.
    set_pos(&snapshot, 0, 0);
    DrawAt(canvas, &snapshot, canvas->canvas().x0, canvas->canvas().y0, 4);
    --frames_left;
    return false;
}

// ---- falling columns ----

void WSwitchString::Init() {
    const int H = SnapH();
    count = SnapW() / 4;
    columns.clear();
    speeds.assign(size_t(count), 0);
    offsets.assign(size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        // The offset -4 * i puts the column back in its own place although all columns are drawn
        // at x0.
        columns.push_back(make_view(snapshot, 4 * i, 0, 4, H, -4 * i, 0));
        // Between 24 and 39, never 0, since a speed of 0 marks a column that has left the canvas.
        speeds[size_t(i)] = 24 + zek::rand15() % 16;
    }
}

bool WSwitchString::Update(WCanvas* canvas) {
    const int x0 = canvas->canvas().x0, y0 = canvas->canvas().y0, cH = canvas->GetH();
    bool drawn = false;
    for (int i = 0; i < count; ++i) {
        const size_t k = size_t(i);
        if (speeds[k] == 0) continue;
        DrawAt(canvas, columns[k].get(), x0, y0 + offsets[k], 0);
        offsets[k] += speeds[k];
        if (offsets[k] > cH) speeds[k] = 0;
        drawn = true;
    }
    return !drawn;
}

// ---- sliding rows ----

void WSwitchTransString::Init() {
    const int W = SnapW(), H = SnapH();
    rows.clear();
    for (int i = 0; i < H; ++i) rows.push_back(make_view(snapshot, 0, i, W, 1, 0, -i));
    shift = 0;
    step = 10;
}

bool WSwitchTransString::Update(WCanvas* canvas) {
    if (shift >= SnapW()) return true;
    // Opacity starts at 216 and drops by 4 a frame. A width of 800 ends through shift after 32
    // frames; a snapshot wider than 1971 pixels ends here, when step reaches 64.
    const int b = 256 - 4 * step;
    if (b <= 0) return true;
    const int x0 = canvas->canvas().x0, y0 = canvas->canvas().y0;
    // Even rows slide left and odd rows right; the checks on i + 1 cover an odd number of rows.
    for (size_t i = 0; i < rows.size(); i += 2) {
        set_opacity(rows[i].get(), b);
        if (i + 1 < rows.size()) set_opacity(rows[i + 1].get(), b);
        DrawAt(canvas, rows[i].get(), x0 - shift, y0, 3);
        if (i + 1 < rows.size()) DrawAt(canvas, rows[i + 1].get(), x0 + shift, y0, 3);
    }
    shift += step;
    step += 1;
    return false;
}

// ---- zoom ----

WZoomBitmap::~WZoomBitmap() = default;

void WSwitchZoom::Init() {
    zoomed_h = SnapH();
    zoomed_w = SnapW();
}

bool WSwitchZoom::Update(WCanvas* canvas) {
    if (zoomed_h < 1 || zoomed_w < 1) return true;
    zoom.Create(zoomed_w, zoomed_h, 0);
    RenewSerial(&zoom);
    // StretchInto takes its source origin from these fields, so they must be 0 to shrink the whole
    // picture.
    set_pos(&snapshot, 0, 0);
    StretchInto(zoom, snapshot, SnapW(), SnapH());
    set_pos(&zoom, zoomed_w / 2, zoomed_h / 2);
    DrawAt(canvas, &zoom, canvas->canvas().x0 + canvas->GetW() / 2, canvas->canvas().y0 + canvas->GetH() / 2, 0);
    // At least a pixel a frame, so that a picture under 20 pixels shrinks too.
    zoomed_h -= std::max(SnapH() / 20, 1);
    zoomed_w -= std::max(SnapW() / 20, 1);
    return false;
}

// ---- blinds ----

void WSwitchBlind::Init() {
    band_count = SnapH() / 16;
    bands.clear();
    // Empty bitmaps for now: Update cuts each one again in every frame, as its strip gets shorter.
    for (int j = 0; j < band_count; ++j) bands.push_back(std::make_unique<WBitmap>());
    step = 0;
}

bool WSwitchBlind::Update(WCanvas* canvas) {
    if (step > 14) return true;
    const int W = SnapW(), x0 = canvas->canvas().x0, y0 = canvas->canvas().y0;
    for (int j = 0; j < band_count; ++j) {
        WBitmap* v = bands[size_t(j)].get();
        // The strip holds rows 16 * j + step + 1 to 16 * j + 15 but is drawn from the band's top,
        // so it slides up while it shrinks from 15 rows to 1. Past step 14 no row would be left.
        set_view(snapshot, v, 0, 16 * j + step + 1, W, 15 - step, 0, -16 * j);
        DrawAt(canvas, v, x0, y0, 0);
    }
    step += 1;
    return false;
}

// ---- two blocks ----

void WSwitch2Block::Init() {
    const int W = SnapW(), H = SnapH();
    set_view(snapshot, &top, 0, 0, W, H / 2, 0, 0);
    set_view(snapshot, &bottom, 0, H / 2, W, H - H / 2, 0, -(H / 2));
    shift = 0;
    step = 15;
}

bool WSwitch2Block::Update(WCanvas* canvas) {
    if (shift >= SnapW()) return true;
    const int x0 = canvas->canvas().x0, y0 = canvas->canvas().y0;
    canvas->SetDrawPos(x0 - shift, y0);
    // Opacity starts at 196 and drops by 8 a frame, so a snapshot wider than 975 pixels ends on
    // opacity before shift reaches its width.
    const int a = 256 - 4 * step;
    if (a <= 0) return true;
    set_opacity(&top, a);
    canvas->Draw(&top, 3);
    set_opacity(&bottom, a);
    DrawAt(canvas, &bottom, x0 + shift, y0, 3);
    shift += step;
    step += 2;
    return false;
}

// ---- grey sides ----

void WSwitchGrey::Init() {
    shift = 0;
    step = 10;
}

bool WSwitchGrey::Update(WCanvas* canvas) {
    const int a = canvas->GetW() / 2;
    if (shift >= a) return true;
    const int x0 = canvas->canvas().x0, y0 = canvas->canvas().y0;
    // Uses none of the snapshot's pixels: two boxes, each half the canvas wide, start side by side
    // and move apart.
    WBox side(a, canvas->GetH(), 0);
    DrawAt(canvas, &side, x0 - shift, y0, 5);
    DrawAt(canvas, &side, x0 + a + shift, y0, 5);
    shift += step;
    step += 1;
    return false;
}

// ---- page turn ----

WSwitchPageUp::~WSwitchPageUp() {
    // id_ starts at 0, so made_ and not the id tells whether there is a mesh to delete.
    if (made_) renderer_calls().gl_mesh_delete(id_);
}

void WSwitchPageUp::Init() {
    // The type code marks the snapshot as a mesh draw, and the opacity field set below then names
    // the mesh.
    snapshot.type_code = kTypeMesh;
    id_ = renderer_calls().gl_mesh_creategrid(SnapW(), SnapH(), 16, 12, false);
    made_ = true;
    renderer_calls().gl_mesh_setaction(id_, "pageup", 2);
    set_opacity(&snapshot, id_);
}

bool WSwitchPageUp::Update(WCanvas* canvas) {
    set_pos(&snapshot, 0, 0);
    DrawAt(canvas, &snapshot, canvas->canvas().x0, canvas->canvas().y0, 3);
    return renderer_calls().gl_mesh_isend(id_) != 0;
}

// ---- kinds ----

std::unique_ptr<WSwitch> CreateSwitch(int type) {
    // Unlisted numbers give the fade, so the result is never null.
    switch (type) {
        case 2: return std::make_unique<WSwitch4Block>();
        case 3: return std::make_unique<WSwitchSnow>();
        case 4: return std::make_unique<WSwitchString>();
        case 5: return std::make_unique<WSwitchTransString>();
        case 6: return std::make_unique<WSwitchZoom>();
        case 7: return std::make_unique<WSwitchBlind>();
        case 8: return std::make_unique<WSwitch2Block>();
        case 9: return std::make_unique<WSwitchGrey>();
        case 100: return std::make_unique<WSwitchPageUp>();
        default: return std::make_unique<WSwitchFade>();
    }
}

}  // namespace gfx
