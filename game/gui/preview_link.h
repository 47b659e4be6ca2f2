#pragma once
// What the script bridge needs of two widget companions that live with the
// world: the figure preview (the widget type "character") and a panel's
// transform (a world object that renders its panel). Their classes derive
// from these interfaces; pyui finds them with dynamic_cast, so neither
// class is known here. Main thread only.
namespace gamengine::gui {

class image;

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

// A panel's `_transform` points at this interface of the world object.
class panel_transform_link {
public:
    virtual ~panel_transform_link() = default;
    // The panel lets go of the transform: it is told its panel is gone,
    // drops its reference on the panel and releases its world object.
    virtual void panel_gone() = 0;
    // Renders the panel and hands the bitmap to the image.
    virtual void render_into(image* target) = 0;
};

}  // namespace gamengine::gui
