#pragma once
// Three small attached objects of the waddon family:
// - wstore: a stall sign, a picture and a line of text (UI widgets) drawn
//   in the world above the figure it belongs to, and following it while the
//   sign is started;
// - wghost: an after-image trail of its parent creature, five frozen copies
//   taken every second frame while it plays;
// - wlabel: a line of text in the world with an optional one-pixel drop
//   shadow, following its parent like any attached image.
//
// Main thread only.
#include <array>

#include "game/world/waddon.h"

namespace gamengine::gui {
class image;
class label;
}  // namespace gamengine::gui

namespace game::world {

class wcreature;

class wstore : public waddon {
public:
    ~wstore() override;
    int init(const argument& args) override;
    void on_command(int hash, const argument& args) override;
    void update() override;
    void draw(gfx::WCanvas* canvas) override;
    void set_image(const argument& args) override;
    virtual bool hit_image(point p);

    // start_store: places the sign over the parent and follows it until
    // stop_store.
    void follow_parent();
    void stop_store();

    gamengine::gui::image* image_widget = nullptr;
    gamengine::gui::label* label_widget = nullptr;
    int above_x = 0, above_y = 0;  // "X", "Y": left of and above the parent's head
    int text_dx = 0, text_dy = 0;  // "Dx", "Dy": text relative to the picture
    int start_counter = 0;

private:
    void place_over_parent();
    bool following_ = false;
    int followed_counter_ = 0;
    point parent_seen_{0, 0};
};

class wghost : public waddon {
public:
    static constexpr int k_copies = 5;
    ~wghost() override;
    int init(const argument& args) override;
    void on_command(int hash, const argument& args) override;
    void update() override;
    bool hit_test(point, int) override { return false; }
    void draw(gfx::WCanvas* canvas) override;

    void start();
    bool step();
    // The copies, oldest first; null where none was taken yet.
    const std::array<wcreature*, k_copies>& copies() const { return copies_; }

    std::uint8_t playing = 0;
    int frame_counter = 0;
    int period = 0;

private:
    wcreature* live_creature_parent();
    void clear_copies();
    std::array<wcreature*, k_copies> copies_{};
};

class wlabel : public waddon {
public:
    ~wlabel() override;
    int init(const argument& args) override;
    var get_attr(int index) override;
    void on_command(int hash, const argument& args) override;
    void draw(gfx::WCanvas* canvas) override;
    virtual point get_text_size();

    void set_text_font(const argument& args);

    gamengine::gui::label* label_widget = nullptr;
    gamengine::gui::label* shadow_widget = nullptr;
    int font = 0;
};

namespace store_cmd {
inline constexpr std::uint32_t start_store = 0xA531CEC4, start_store_2 = 0x04FD5D13;
inline constexpr std::uint32_t stop_store = 0xC403DA64, stop_store_2 = 0x9FFFFF63;
inline constexpr std::uint32_t set_color = 0x36AAFD46, set_color_2 = 0x06DB46E3;
inline constexpr std::uint32_t set_image = 0x36FE773E, set_image_2 = 0xD601B9AE;
inline constexpr std::uint32_t set_text = 0x545FAEEA, set_text_2 = 0xD7722694;
inline constexpr std::uint32_t set_edge_color = 0xEB97665E, set_edge_color_2 = 0xC92F3673;
inline constexpr std::uint32_t play = 0x00348B34, play_2 = 0x85E43522;
inline constexpr std::uint32_t stop = 0x00360802, stop_2 = 0xB874E138;
}  // namespace store_cmd

}  // namespace game::world
