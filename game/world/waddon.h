#pragma once
// Attached images: waddon shows one zgp sprite and may hang on a parent
// world object, moving and sorting with it and drawn just behind it
// ("pos_type" 0), just in front of it (1) or level with it (other values).
// wimage adds a chosen frame, a clipped part of it and a zoomed copy.
// waddon1234 stands for an object of depth 1234 in the two draws of the
// software canvas.
//
// Main thread only.
#include <memory>

#include "engine/gfx/gxdefs.h"

#include "engine/sprite/sptcache.h"
#include "game/world/stuffobject.h"

namespace gfx {
class WBitmap;
class WCanvas;
}  // namespace gfx
namespace sprite {
class WSprite;
}

namespace game::world {

class waddon : public stuffobject {
public:
    ~waddon() override;
    int init(const argument& args) override;
    void on_command(int hash, const argument& args) override;
    bool hit_test(point p, int flag) override;
    point get_pos() override;
    point get_sort_pos() override;
    void draw(gfx::WCanvas* canvas) override;
    virtual void set_image(const argument& args);

    // The parent while it lives; a dead parent's link is dropped.
    stuffobject* get_parent();
    // The frame of the image, or null while it is not loaded.
    sprite::WSprite* image_frame(int index) const;

    sprite::SpriteNodeRef image;
    stuffobject* parent = nullptr;
    self_link* parent_link = nullptr;
    int pos_type = 0;

protected:
    void set_parent(const argument& args);
    void set_pos_type(const argument& args);
    void drop_parent();
    bool parent_alive() const { return parent && parent_link && parent_link->alive; }
    bool parent_dead() const { return parent_link && !parent_link->alive; }
    // Own position plus the parent's while it lives.
    point placed();
    // The image node named by "filename", or null (reported as the game does).
    sprite::WSpriteCharNode* image_node(const argument& args);
};

class wimage : public waddon {
public:
    ~wimage() override;
    int init(const argument& args) override;
    void on_command(int hash, const argument& args) override;
    bool hit_test(point p, int flag) override;
    void draw(gfx::WCanvas* canvas) override;
    void set_image(const argument& args) override;

    void zoom(int w, int h, int type);
    void set_clip(int x, int y, int w, int h);
    void clear_clip();
    // The shown sprite finished loading in the background.
    void on_image_loaded();

    int frame_index = 0;
    std::unique_ptr<gfx::WCanvas> clip_canvas;
    std::uint8_t clip_mode = 0;
    gfx::Rect clip{0, 0, 0, 0};
    gfx::Rect built{0, 0, 0, 0};
    std::unique_ptr<gfx::WBitmap> zoomed;
    int zoom_w = 0, zoom_h = 0, zoom_type = 0;
};

class waddon1234 : public stuffobject {
public:
    point get_sort_pos() override;
    void draw(gfx::WCanvas* canvas) override;
    stuffobject* target = nullptr;
    int pass = 0;
};

namespace addon_cmd {
inline constexpr std::uint32_t set_pos_type = 0x10B0D10C, set_pos_type_2 = 0x667871D8;
inline constexpr std::uint32_t set_image = 0x5700CE39, set_image_2 = 0x794F957D;
inline constexpr std::uint32_t set_parent = 0x94697F8C, set_parent_2 = 0xE61C5FE6;
inline constexpr std::uint32_t zoom = 0x003923D3, zoom_2 = 0x5C2BAD5C;
inline constexpr std::uint32_t set_clip = 0x54580D0D, set_clip_2 = 0x5B649217;
inline constexpr std::uint32_t clear_clip = 0x7D29C493, clear_clip_2 = 0xAF5072A6;
}  // namespace addon_cmd

}  // namespace game::world
