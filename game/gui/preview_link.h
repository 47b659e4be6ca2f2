#pragma once
// What the script bridge needs of two widget companions that live with the
// world: the figure preview (the widget type "character") and a panel's
// transform (a world object that renders its panel). Their classes derive
// from these interfaces; pyui finds them with dynamic_cast, so neither
// class is known here. Main thread only.
namespace gfx {
class WCanvas;
}
namespace gamengine::gui {

class image;
class panel;

class figure_preview {
public:
    virtual ~figure_preview() = default;
    virtual void set_character(int figure) = 0;
    // The number of directions of the main sprite; 1 while not loaded.
    virtual int direction_count() = 0;
    // Stores the direction and refreshes the preview.
    virtual void set_direction(int direction) = 0;
    virtual void set_horse(int mount, int rider_offset) = 0;
    virtual void set_fabao(int value) = 0;
    virtual void set_alpha(int alpha) = 0;
    // Stores the action name and refreshes the preview.
    virtual void set_action(const char* action) = 0;
    virtual void set_part_index(int layer, int index) = 0;
    virtual void set_color_project(int layer, int mode, int a, int b) = 0;
};

// A panel's `_transform` points at this interface of the world object; the
// object points back at its panel and holds one reference on it. Attach and
// detach only through set_panel_transform (panel.h), so both sides stay in
// step.
class panel_transform_link {
public:
    virtual ~panel_transform_link() = default;
    // The panel lets go of the transform (given another one, released or
    // destroyed): the transform forgets the panel, drops its reference on it
    // while that cannot delete the panel, and releases its world object.
    virtual void panel_gone(panel* p) = 0;
    // The transform mirrors p: it references the panel, becomes the panel's
    // `_transform` and photographs it at once.
    virtual void mirror(panel* p) = 0;
    // A fresh photograph of the mirrored panel.
    virtual void refresh() = 0;
    // Queues the current picture in the panel's place.
    virtual void draw_in_place(gfx::WCanvas* canvas) = 0;
    // Renders the panel and hands the bitmap to the image.
    virtual void render_into(image* target) = 0;
};

}  // namespace gamengine::gui
