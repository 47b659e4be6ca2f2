#pragma once
// Clickable widgets: the click rectangle, the button state machine, the
// mouse capture with its long press, the hit test into a hover list, the
// widget whose leave code waits, and the modal list. Main thread only.
#include <string>
#include <vector>

#include "game/gui/uiobject.h"

namespace platform {
struct NativeWindow;
}

namespace gamengine::gui {

struct ui_rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(ui_point p) const { return x <= p.x && p.x < x + w && y <= p.y && p.y < y + h; }
    bool empty_value() const { return x == 0 && y == 0 && w == 0 && h == 0; }
};

class click_uiobject;
using hover_list = std::vector<ui_ref<click_uiobject>>;

class click_uiobject : public uiobject {
public:
    click_uiobject();
    ~click_uiobject() override;
    const char* type_name() const override;
    bool is_modal() override;
    int process_mouse(int flags, ui_mouse_event* event, ui_point point) override;
    void on_message(int code) override;
    click_uiobject* as_clickable() override { return this; }

    virtual bool is_cover_abs(ui_point p);
    virtual void on_mouse_state(int flag, ui_mouse_event* event);
    virtual click_uiobject* hit_test(ui_point point, hover_list& list);
    virtual void press();
    virtual void click();
    virtual void disable(bool flag);
    virtual bool can_hover();
    virtual void on_mouse_over(int unused, ui_mouse_event* event);
    virtual void on_mouse_leave();
    virtual ui_rect* get_rect();
    virtual void print_tree(int depth);
    virtual void print(int depth, int px, int py);

    static void set_modal(bool flag, click_uiobject* widget);
    static void set_tips(int type, click_uiobject* widget, const char* text);

    // The widget holding the mouse capture; no reference (the destructor
    // clears it).
    static click_uiobject* __drag_object;

    std::uint8_t _mode_drag = 1;
    int _state = 0;       // 0 normal, 2 over, 3 pressed, 4 disabled
    int _over_state = 0;  // 0 not entered, 2 over, 3 right button down
    ui_rect _rect;
    std::string _tips;
    int _tips_type = 0;
    std::uint8_t _modal = 0;
};

// The capture's handling for the frame; nonzero: the capture took the mouse.
int process_drag_object(ui_mouse_event* event);

// Capture start time (0: no long press pending) and the clock it reads
// (milliseconds of the program's time base; tests put their own in).
double drag_stamp();
using ui_clock = double (*)();
void set_ui_clock(ui_clock clock);
double ui_now();

// The window that last reported a mouse move: it takes the window system's
// capture when a drag starts.
void set_mouse_window(platform::NativeWindow* window);
// The mouse position last reported by the window (tooltips shown by
// set_tips use it).
void set_last_mouse_position(ui_point p);
ui_point last_mouse_position();

void set_leave_object(click_uiobject* widget);
click_uiobject* leave_object();
void clear_leave_object();

void unset_modal(click_uiobject* widget);
click_uiobject* front_modal();
float modal_order_value(uiobject* widget);
void clear_modal_list();
std::size_t modal_count();

ui_point abs_position(const uiobject* widget);
bool any_parent_disabled(uiobject* widget);
int ancestor_count(const uiobject* widget);

extern bool g_print_cover;

}  // namespace gamengine::gui
