#pragma once
// Panel transforms: a world object that photographs a UI panel into an alpha
// bitmap (its snapshot), hides the panel and over a number of frames shows
// the snapshot growing or shrinking, fading, or wiped open or shut from one
// of nine anchors; at the end it shows or hides the real panel and releases
// itself. The panel that has it as its transform draws the current bitmap in
// its own place (installed with install_panel_transform_calls).
//
// Main thread only.
#include <cstdint>
#include <memory>

#include "game/world/stuffobject.h"

namespace gfx {
class WAlphaBitmap;
class WCanvas;
}  // namespace gfx
namespace gamengine::gui {
class panel;
}

namespace game::world {

class ui_transform : public stuffobject {
public:
    // The largest snapshot of a panel that gives no size of its own.
    static constexpr int k_rect_max_w = 800, k_rect_max_h = 600;
    // The largest snapshot of a panel that gives its own size.
    static constexpr int k_own_max_side = 4096;

    ui_transform();
    ~ui_transform() override;
    int init(const argument& args) override;
    void release() override;
    void on_command(int hash, const argument& args) override;
    void update() override;

    // The mirrored panel becomes p (one reference held; the old one's back
    // pointer is cleared when it points here).
    void set_instance(gamengine::gui::panel* p);
    // A fresh render of the panel becomes the bitmap, and the object moves to
    // the panel's absolute position. A released panel is let go instead.
    void rebuild_snapshot();
    // Queues the bitmap at the object's position (screen coordinates).
    void draw_snapshot(gfx::WCanvas* canvas);
    // The panel is going away: it is forgotten (its reference dropped while
    // that cannot delete it) and the transform releases itself.
    void panel_going(gamengine::gui::panel* p);
    // The bitmap drawn now, handed over to the caller (null without one);
    // a running effect ends at its next update.
    gfx::WAlphaBitmap* take_bitmap();
    void pause() { paused = 1; }

    gfx::WAlphaBitmap* bitmap() const { return copy_ ? copy_.get() : shot_.get(); }
    gfx::WAlphaBitmap* snapshot() const { return running ? shot_.get() : nullptr; }
    gamengine::gui::panel* panel() const { return panel_; }

    std::uint8_t keep = 0;
    int anchor = 4;
    int start_x = 0, start_y = 0;
    int frames = 0;
    int alpha_type = 0;
    int zoom_type = 0;
    int clip_type = 0;
    int alpha = 255;
    int paused = 0;
    int running = 0;
    int hide_value = 0;
    int step_index = 0;
    int width = 0, height = 0;

private:
    bool step();
    void finish();
    void unlink_panel();
    void start(int n, int hide);

    // The panel rendered (the snapshot while an effect runs) and the
    // transformed copy of it that is drawn instead, when there is one.
    std::unique_ptr<gfx::WAlphaBitmap> shot_;
    std::unique_ptr<gfx::WAlphaBitmap> copy_;
    gamengine::gui::panel* panel_ = nullptr;
};

// Renders a panel (children, then itself) into a new alpha bitmap: shown for
// the render unless its hide state is fixed, the size its own when it has a
// width, else its rectangle's, clamped; pixels of 0x6B6D become the colour
// key 0xF81F. Null when the size is empty or memory runs out.
gfx::WAlphaBitmap* render_panel_snapshot(gamengine::gui::panel* p);

// Gives a panel the transform registered under `id` (what the scripts'
// panel_set_uitransform does): the panel's present transform is paused, let
// go of the panel and released first; then the found object, when it is a
// live panel transform, mirrors the panel and photographs it at once (so a
// start without an "instance" has a picture). False when there is none.
bool attach_panel_transform(gamengine::gui::panel* p, int id);

// Makes panels draw, refresh and let go of their transforms.
void install_panel_transform_calls();

// Command ids.
namespace transform_cmd {
inline constexpr std::uint32_t stop = 0x00360802, stop_2 = 0xB874E138;
inline constexpr std::uint32_t start = 0x068AC462, start_2 = 0xAE90AF22;
inline constexpr std::uint32_t key = 0x35CA9E55, key_2 = 0xB62D7E88;
inline constexpr std::uint32_t clip = 0x3A2EDFED, clip_2 = 0xB2E2074F;
inline constexpr std::uint32_t alpha = 0x3DDB4326, alpha_2 = 0x5043784A;
inline constexpr std::uint32_t alpha_type = 0x62FE286A, alpha_type_2 = 0x95A16DE9;
inline constexpr std::uint32_t zoom = 0x630775C1, zoom_2 = 0xF684C3B6;
}  // namespace transform_cmd

}  // namespace game::world
