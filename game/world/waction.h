#pragma once
// Action sets: a figure drawn as up to nine stacked part layers (body,
// shadow, weapon, mount, mount head, rider, mount effect, two treasures),
// each one zgp sprite of the sprite cache whose frames are grouped by
// direction and which may be recoloured through a palette project (".pp").
// All layers play the same action in step, in one of up to eight directions.
//
// Nothing draws, advances, hit-tests or changes layers while the main layer
// (the mount when mounted, else the body) is not loaded; frames are looked up
// from the sprite node at every use, so a sprite that arrives later (or is
// replaced by its downloaded file) is picked up without stale pointers.
//
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/gfx/gxdefs.h"
#include "engine/sprite/sptcache.h"
#include "game/world/stuffobject.h"

namespace gfx {
class WCanvas;
class WObject;
}  // namespace gfx
namespace sprite {
class WSprite;
class WSpriteChar;
}  // namespace sprite

namespace game::world {

inline constexpr int k_layer_count = 9;
enum layer_id : int {
    layer_body = 0,
    layer_shadow = 1,
    layer_weapon = 2,
    layer_mount = 3,
    layer_mount_head = 4,
    layer_rider = 5,
    layer_mount_effect = 6,
    layer_treasure = 7,
    layer_treasure2 = 8,
};
inline constexpr int k_palette_colors = 7 * 256;

struct action_layer {
    sprite::SpriteNodeRef sprite;
    std::unique_ptr<std::uint16_t[]> palette;  // 7 banks x 256
    int palette_id = 0;
    std::unique_ptr<std::uint16_t[]> level_palette;
    int level_palette_id = 0;
    int variants[7] = {};
    int alpha_copy[3] = {};
    std::uint8_t palette_made = 0;
    std::uint8_t mode = 7;  // "pal_flag"
    std::uint8_t level = 0;
    int index = 0;  // picture index; 0 none
};

// Geometry of a loaded set, checked once: directions and frames per
// direction at least 1 and inside the frames the file holds.
struct set_geometry {
    sprite::WSpriteChar* set = nullptr;
    int directions = 1;
    int frames = 0;  // per direction
    int total = 0;
    explicit operator bool() const { return set != nullptr; }
};
// The loaded set of a node (not a placeholder waiting for its file), or none.
set_geometry loaded_shape(const sprite::WSpriteCharNode* node);

class wplayer_action;

class waction {
public:
    waction();
    virtual ~waction();
    waction(const waction&) = delete;
    waction& operator=(const waction&) = delete;

    virtual wplayer_action* clone();
    virtual bool hit_test(point p, int flag);
    virtual point get_frame_size();
    virtual point get_key_point();
    virtual void set_dir(int dir, bool force);
    virtual int set_alpha(int alpha);
    virtual bool advance(bool hold);
    virtual void set_frame(int position);
    virtual void draw(gfx::WCanvas* canvas, int x, int y);
    virtual void set_action(const char* name, const char* path, int ignored = 0);
    virtual void draw_covers(gfx::WCanvas* canvas, int x, int y);

    void set_part_index(int layer, int index);
    void set_color_project(int layer, int mode, int a, int b);
    void set_horse(int mount_index, int rider_offset);
    void set_fabao(int index);
    void on_sprite_loaded(const sprite::WSpriteCharNode* node);
    gfx::Rect get_frame_rect();
    int get_direction_count();
    bool is_loaded() const;
    bool mounted() const;
    int main_layer() const { return mounted() ? layer_mount : layer_body; }
    set_geometry main_shape() const;

    bool load_layer(int layer);
    bool apply_palette(int layer);
    // The frame of a layer's set, or null outside the frames it holds.
    static sprite::WSprite* layer_frame(const set_geometry& s, int index);
    static std::string rider_path(const std::string& path);
    std::string sprite_path(int layer) const;
    std::string palette_path(int layer) const;

    action_layer* layer(int n) const { return n >= 0 && n < k_layer_count ? layers_[n].get() : nullptr; }
    action_layer* ensure_layer(int n);
    int position() const { return current_frame - start_frame; }

    int rider_offset = 0;
    int shadow_flag = 0;
    int draw_mode = 1;
    int current_frame = 0;
    int frame_counter = 0;
    int direction = 0;
    int alpha = 255;
    int frame_ratio = 0;
    int start_frame = 0;
    float elapsed = 0.0f;
    int speed = 1;
    std::uint8_t hidden = 0;
    std::string action_name;
    std::string shape_path;
    std::uint8_t fine_style = 0;
    std::uint8_t reverse = 0;
    int skip = 0;
    int remembered_weapon = 0;
    int weapon_mode = -1, weapon_a = 0, weapon_b = 0;

protected:
    // Sets the current frame; a frame outside the main set is reported and
    // both the frame and the counter go to 0.
    void checked_frame(int f);
    void give_index(int layer, int index);
    void check_frame_count(int layer);
    void draw_layer(gfx::WCanvas* canvas, int n, int x, int y, int style, std::uint32_t now);
    int layer_y(int n, int y) const;

    std::unique_ptr<action_layer> layers_[k_layer_count];
};

class wplayer_action : public waction {
public:
    point get_key_point() override;
    void set_weapon(int index);
    void draw_covered(gfx::WCanvas* canvas, int x, int y);
};

// The hero is drawn through a cover mask: its covered draw at its position
// minus the view origin, unless hidden.
void set_hero_id(int id);
int hero_id();
class wcreature;
void draw_covered_hero(wcreature* hero, gfx::WCanvas* canvas);

// The 32-sector heading of a vector and its direction on an 8-direction set.
int direction_sector(int a, int b);
int sector_to_direction(int sector);

}  // namespace game::world
