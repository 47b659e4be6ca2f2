#pragma once
// Widgets over a zgp sprite pack of the sprite cache: the button, whose
// frames are its state pictures (normal, pressed, over, disabled), and the
// animation, played by the pack's delays or stretched over a given time.
// Main thread only.
#include <cstdint>
#include <vector>

#include "engine/sprite/sptcache.h"
#include "engine/sprite/wsprite.h"
#include "game/gui/click.h"

namespace gamengine::gui {

// Micro-client mode: pixel tests of buttons look at the sprite's rectangle.
void set_ui_micro_client(bool on);
bool ui_micro_client();

// The pack path: folder + "/" + file name, or the file name alone; false
// when it does not fit the 512-byte path buffer.
bool pack_path(const char* file_name, const char* folder, std::string* out);

class button : public click_uiobject {
public:
    button(const char* file_name, const char* folder);
    ~button() override;
    const char* type_name() const override;
    int process_mouse(int flags, ui_mouse_event* event, ui_point point) override;
    void set_image(const char* file_name, const char* folder) override;
    bool is_cover_abs(ui_point p) override;
    void on_mouse_state(int flag, ui_mouse_event* event) override;
    void press() override;
    void click() override;
    void disable(bool flag) override;
    bool can_hover() override;
    ui_rect* get_rect() override;
    void draw(gfx::WCanvas* canvas) override;

    bool load_pack(const char* file_name, const char* folder);
    int frame_count() const;
    // Script control: blinking, and the frame shown while selected (0 when
    // the index is not a frame of the pack).
    void play(bool on);
    void set_selected(bool on, int frame);

    sprite::SpriteNodeRef _pack;
    int _frame = 0;
    std::uint8_t _playing = 0;
    int _play_frame = 0;
    int _play_count = 0;
    std::uint8_t _selected = 0;
    int _selected_frame = 0;

private:
    bool has_frames() const { return frame_count() > 0; }
    // Shows frame f when the pack has it.
    void show_frame(int f);
    void draw_frame(gfx::WCanvas* canvas, int f, int dx, int dy);
};

class animate : public click_uiobject {
public:
    animate(const char* file_name, const char* folder);
    ~animate() override;
    const char* type_name() const override;
    void draw(gfx::WCanvas* canvas) override;
    void set_image(const char* file_name, const char* folder) override;
    bool is_cover_abs(ui_point p) override;
    ui_rect* get_rect() override;

    void set_pal(int packed);
    int frame_count() const;
    int total_time() const;

    // Script control. Frame numbers outside the pack are refused (false).
    void play(bool once);
    bool set_frame(int frame);
    bool set_cur_frame(int frame);
    void set_end_frame(int frame);
    void set_play_time(int t);
    void set_speed(int speed);

    std::int16_t _frame = 0;
    float _elapsed = 0;
    std::uint8_t _finished = 0;
    std::uint8_t _play_once = 0;
    std::uint8_t _timed = 0;
    int _play_time = 0;
    int _end_frame = 0;
    float _timer = 0;
    int _speed = 0;
    int _speed_count = 0;
    sprite::SpriteNodeRef _pack;
    int _pal_alpha = 255;
    std::vector<std::uint16_t> _pal_data;
    int _pal_serial = 0;

private:
    sprite::WSpriteChar* pack() const;
    void draw_frame(gfx::WCanvas* canvas);
    void advance_timed(gfx::WCanvas* canvas);
    void finish();
};

}  // namespace gamengine::gui
