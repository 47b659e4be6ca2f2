#pragma once
// Speech bubbles: a rich-text label inside a nine-part skinned frame that
// hangs over its parent figure's head, follows the parent while it moves,
// rises smoothly to its height and hides after a given time, when the script
// object gets "on_end_bubble". Main thread only.
#include <cstdint>

#include "game/world/waddon.h"
#include "game/world/wcreature.h"

namespace gamengine::gui {
class frame;
class rich_label;
}  // namespace gamengine::gui

namespace game::world {

class wbubble : public waddon {
public:
    wbubble();
    ~wbubble() override;
    int init(const argument& args) override;
    void on_command(int hash, const argument& args) override;
    void update() override;
    point get_size() override;
    point get_sort_pos() override;
    void draw(gfx::WCanvas* canvas) override;

    void set_text(const char* text);
    void place();
    void start();
    // One counted frame; false when the countdown is over.
    bool tick();

    gamengine::gui::frame* skin_frame() const { return frame_; }
    gamengine::gui::rich_label* label() const { return label_; }
    bool changed() const { return changed_ != 0; }

    int serial = 0;
    int thick = 0;
    int margin_x = 5, margin_y = 5;
    int target_x = 0, target_y = 0;  // the offset over the parent; y counts upwards
    int start_offset_x = 0;
    int rising_offset = 0;
    int speed = 0;
    float lapse = 0;
    std::uint8_t hide_border = 0;
    int parent_key_x = 0, parent_key_y = 0;
    int parent_now_x = 0, parent_now_y = 0;
    int parent_placed_x = 0, parent_placed_y = 0;
    int active = 0;
    int move_threshold = 1;
    int life = 0;
    int lived = 0;
    int start_serial = 0;
    int box_w = 0, box_h = 0;

private:
    bool has_parent() { return get_parent() != nullptr; }
    void rise(const argument& args);
    // The position while rising: over the parent, rising offset high.
    void rise_to();

    gamengine::gui::frame* frame_ = nullptr;
    gamengine::gui::rich_label* label_ = nullptr;
    std::uint8_t changed_ = 0;
};

// {live, created} of bubbles.
instance_pair& bubble_counts();

// The real frame rate the game runs at: the drawn rate bounded by the
// target rate (half of it at least).
int real_frame_rate();

namespace bubble_cmd {
inline constexpr std::uint32_t set_text = 0x545FAEEA, set_text_2 = 0xD7722694;
inline constexpr std::uint32_t set_color = 0x36AAFD46, set_color_2 = 0x06DB46E3;
inline constexpr std::uint32_t set_path = 0x545DCDE2, set_path_2 = 0x2A61A41B;
inline constexpr std::uint32_t set_lapse = 0x37238310, set_lapse_2 = 0xD2BE6896;
inline constexpr std::uint32_t set_speed = 0x378CCE2A, set_speed_2 = 0xCCB0116A;
inline constexpr std::uint32_t set_offset = 0xB2AD5310, set_offset_2 = 0xCD33FB33;
inline constexpr std::uint32_t add_offset = 0x732C21F1, add_offset_2 = 0x6FAD4675;
inline constexpr std::uint32_t rise = 0x4443B222, rise_2 = 0xED1CF92B;
inline constexpr std::uint32_t set_parent_key = 0x3F1FD947, set_parent_key_2 = 0x6373B265;
inline constexpr std::uint32_t get_parent_key = 0xA8BA65D3, get_parent_key_2 = 0x5EBFDA98;
inline constexpr std::uint32_t get_offset = 0x3F3C059C, get_offset_2 = 0xFA477820;
inline constexpr std::uint32_t get_old_offset = 0x289EBE34, get_old_offset_2 = 0xD8F68E43;
inline constexpr std::uint32_t get_size = 0x75D12F4A, get_size_2 = 0xC896361C;
inline constexpr std::uint32_t start_bubble = 0xE40D9B09, start_bubble_2 = 0x8435C71F;
inline constexpr std::uint32_t stop_bubble = 0x9F7D0369, stop_bubble_2 = 0xDC4573F0;
inline constexpr std::uint32_t hide_border = 0xE49685C9, hide_border_2 = 0xD20B64B4;
inline constexpr std::uint32_t touch = 0x285B3ACC, touch_2 = 0x881DA153;
}  // namespace bubble_cmd

}  // namespace game::world
