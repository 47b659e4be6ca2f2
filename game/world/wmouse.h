#pragma once
// wmouse: the game's own mouse cursor, an animated sprite drawn at the
// pointer with an optional picture attached (an item being dragged), and the
// press, hold and release states of the two buttons that the world objects'
// mouse handling reads. The game window holds one; the chat window another.
//
// Main thread only.
#include <cstdint>

#include "engine/sprite/sptcache.h"

namespace gfx {
class WCanvas;
class WObject;
}  // namespace gfx

namespace game::world {

// Button states.
enum : int { k_button_up = 0, k_button_held = 1, k_button_pressed = 2, k_button_released = 3 };

class wmouse {
public:
    wmouse() = default;
    ~wmouse() { release(); }
    wmouse(const wmouse&) = delete;
    wmouse& operator=(const wmouse&) = delete;

    // A null or empty name hides the cursor (the scripts want no pointer at
    // all); a sprite that cannot be had is reported and changes nothing.
    void set_cursor(const char* name);
    // Whether the system pointer must stay hidden over the window: the
    // cursor's picture is shown (loaded), or the scripts set no cursor on
    // purpose. Otherwise (no cursor set yet, its file missing or still on
    // its way) the window shows the system pointer, so there is always one.
    bool hides_system_pointer() const;
    // An animated attachment; an empty or null name removes it. Mode 2
    // centres it on the pointer, other modes put its anchor there.
    void set_attach(const char* name, int mode);
    // A still picture of the graph cache as the attachment.
    void set_attach_image(const char* folder, const char* name, int mode);
    void set_attach_frame(int frame) { attached_frame_ = frame; }
    // Once per frame: bit 0 left, bit 1 right.
    void update_buttons(int buttons);
    // Queues the cursor (and attachment) at the pointer, in canvas
    // coordinates. Nothing while the cursor's sprite is missing or loading.
    void draw(int x, int y, gfx::WCanvas* canvas);
    void release();

    int left_state() const { return left_; }
    int right_state() const { return right_; }
    bool cursor_hidden() const { return cursor_hidden_ != 0; }
    bool attachment_hidden() const { return attach_hidden_ != 0; }
    int cursor_frame() const { return cursor_frame_; }
    int last_x() const { return last_x_; }
    int last_y() const { return last_y_; }
    int frame_time() const { return frame_time_; }
    // The attached sprite (null when none) and its frame, which the scripts
    // also use as the attachment's direction (1 = mirrored).
    sprite::WSpriteCharNode* attached_sprite() const { return attached_sprite_.get(); }
    int attached_frame() const { return attached_frame_; }

private:
    void drop_attachment();

    std::uint8_t cursor_hidden_ = 1;
    std::uint8_t no_cursor_wanted_ = 0;
    std::uint8_t attach_hidden_ = 1;
    int frame_time_ = 3;
    float elapsed_ = 0;
    int attach_mode_ = 0;
    sprite::SpriteNodeRef cursor_;
    int cursor_frame_ = 0;
    gfx::WObject* attached_picture_ = nullptr;
    int last_x_ = -10000, last_y_ = 0;
    sprite::SpriteNodeRef attached_sprite_;
    int left_ = k_button_up, right_ = k_button_up;
    int attached_frame_ = 0;
};

// The game window's cursor, whose button states the world objects read
// (null before start-up has made it).
wmouse* world_mouse();
void set_world_mouse(wmouse* mouse);

}  // namespace game::world
