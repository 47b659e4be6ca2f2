/*
 * Turns mouse events into widget states and message codes, and keeps the mouse capture, the widget
 * whose leave is pending and the modal list. process_mouse tests the point and goes to
 * on_mouse_over or on_mouse_leave, which move _state and _over_state and queue codes; on_message
 * passes codes to the script. A press under the mouse starts the capture, and process_drag_object
 * serves its holder until the left button is up. Wheel and drag steps call the script directly, so
 * a widget can be released halfway through, which is why _released is tested again between calls.
 */
#include "game/gui/click.h"

#include <algorithm>
#include <string>

#include "game/gui/panel.h"
#include "game/gui/tips.h"
#include "game/misc/logs.h"
#include "platform/window.h"

namespace gamengine::gui {

click_uiobject* click_uiobject::__drag_object = nullptr;
bool g_print_cover = false;

namespace {

double g_drag_stamp = 0;
ui_clock g_clock = nullptr;
platform::NativeWindow* g_mouse_window = nullptr;
ui_point g_last_mouse;
ui_ref<click_uiobject> g_leave_object;

std::vector<ui_ref<click_uiobject>>& modal_list() {
    static std::vector<ui_ref<click_uiobject>> list;
    return list;
}

void start_capture(click_uiobject* widget) {
    click_uiobject::__drag_object = widget;
    // Zero is reserved for "no long press pending", so a press at clock 0 is stamped 1 instead.
    g_drag_stamp = std::max(1.0, ui_now());
    if (g_mouse_window) platform::set_mouse_capture(g_mouse_window);
}

// Touches globals and not the widget, so the destructor can call it.
void end_capture() {
    click_uiobject::__drag_object = nullptr;
    g_drag_stamp = ui_now();
    platform::release_mouse_capture();
}

// Wheel and drag steps go to the script at once.
void send_steps(click_uiobject* w, const ui_mouse_event* e) {
    // _released is read again for the second step because the script's wheel handler may release
    // the widget.
    if (e->vstep != 0 && !w->_released) w->on_message(e->vstep > 0 ? ui_wheel_up : ui_wheel_down);
    if (e->hstep != 0 && !w->_released) w->on_message(e->hstep > 0 ? ui_hstep_positive : ui_hstep_negative);
}

}  // namespace

double ui_now() { return g_clock ? g_clock() : ms_since_start(); }
void set_ui_clock(ui_clock clock) { g_clock = clock; }
double drag_stamp() { return g_drag_stamp; }
void set_mouse_window(platform::NativeWindow* window) { g_mouse_window = window; }
void set_last_mouse_position(ui_point p) { g_last_mouse = p; }
ui_point last_mouse_position() { return g_last_mouse; }

void set_leave_object(click_uiobject* widget) { g_leave_object = ui_ref<click_uiobject>(widget); }
click_uiobject* leave_object() { return g_leave_object.get(); }
void clear_leave_object() { g_leave_object.reset(); }

// ---- the clickable widget -----------------------------------------------

click_uiobject::click_uiobject() = default;

click_uiobject::~click_uiobject() {
    if (__drag_object == this) end_capture();
}

const char* click_uiobject::type_name() const { return "click_uiobject"; }

// A hidden modal widget stops blocking the mouse but keeps its place in the modal list.
bool click_uiobject::is_modal() { return hidden() ? false : _modal != 0; }

bool click_uiobject::is_cover_abs(ui_point p) { return _rect.contains(p); }
void click_uiobject::on_mouse_state(int, ui_mouse_event*) {}
bool click_uiobject::can_hover() { return true; }
ui_rect* click_uiobject::get_rect() { return &_rect; }

// Gives two answers: a covered widget joins the hover list when can_hover allows it, but is
// returned only if it captures the mouse.
click_uiobject* click_uiobject::hit_test(ui_point point, hover_list& list) {
    const ui_point p{point.x - _x, point.y - _y};
    if (g_print_cover) print(ancestor_count(this), p.x, p.y);
    if (!is_cover_abs(p)) return nullptr;
    if (can_hover()) list.emplace_back(this);
    return _capture_mouse ? this : nullptr;
}

void click_uiobject::press() {
    if (_state == 3 || _state == 4) return;
    _state = 3;
    queue_message(ui_left_down);
}

void click_uiobject::click() {
    if (_state == 4) return;
    // Read before _state is overwritten: ui_click is queued only when this ends a press. Calls
    // from state 0 or 2 move to 2 without a code.
    const bool pressed = _state == 3;
    _state = 2;
    if (pressed) queue_message(ui_click);
}

void click_uiobject::disable(bool flag) {
    if (flag == (_state == 4)) return;
    if (flag) {
        // The leave code has to be queued here, since on_mouse_leave returns early once the state
        // is 4.
        if (_state == 2 || _state == 3) {
            queue_message(ui_mouse_leave);
            set_leave_object(this);
        }
        _state = 4;
    } else {
        // Both states go back to 0, so the next event over the widget counts as a fresh entry.
        _state = 0;
        _over_state = 0;
    }
}

void click_uiobject::on_mouse_over(int, ui_mouse_event* e) {
    if (e->moved) queue_message(ui_mouse_move);
    if (_state == 0) {
        _state = 2;
        queue_message(ui_mouse_enter);
    }
    // Left button up ends a press that began here as a click; a release without one, such as a
    // drag from elsewhere, is a drop.
    if ((e->buttons & 1) == 0) {
        if (_state == 3)
            click();
        else if (e->left_up)
            queue_message(ui_left_drop);
    } else if (__drag_object == nullptr) {
        // Reached only while nothing holds the capture, so dragging another widget across this one
        // doesn't press it.
        press();
        start_capture(this);
    }
    // The tip is shown once per entry, because _over_state stays nonzero until the mouse leaves.
    if (_over_state == 0) {
        _over_state = 2;
        if (!_tips.empty()) get_tips().show(_tips.c_str(), _tips_type, ui_point{e->x, e->y}, this);
    }
    // The right button keeps its own state in _over_state, with 3 for down, so it can be held
    // independently of the left button's _state.
    if ((e->buttons & 2) == 0) {
        if (_over_state == 3) {
            _over_state = 2;
            queue_message(ui_right_up);
        } else if (e->right_up) {
            queue_message(ui_right_drop);
        }
    } else if (_over_state != 3) {
        _over_state = 3;
        queue_message(ui_right_down);
    }
    send_steps(this, e);
}

void click_uiobject::on_mouse_leave() {
    // A widget pressed by code without the mouse entering it returns to state 0 with no leave
    // code.
    const bool entered = _over_state != 0;
    _over_state = 0;
    if (_state == 0 || _state == 4) return;
    _state = 0;
    if (entered) {
        queue_message(ui_mouse_leave);
        set_leave_object(this);
    }
}

void click_uiobject::on_message(int code) {
    if (_released) return;
    if (code == ui_left_down || code == ui_right_down) {
        // Holds the widget through raise, so that _released can still be read afterwards.
        auto keep = keep_alive(this);
        raise();
        if (_released) return;
    }
    call_script(code);
}

// Bit 1 of flags means the mouse is still free. A hit clears it, and a modal widget clears it on a
// miss too: flags 1 comes back as 0, so what is asked next finds the mouse taken.
int click_uiobject::process_mouse(int flags, ui_mouse_event* event, ui_point point) {
    if (_state == 4) return flags;
    const bool hit = (flags & 1) && is_cover_abs(ui_point{point.x - _x, point.y - _y});
    if (is_modal()) flags &= ~1;
    if (hit) {
        // Under a disabled parent the widget still takes the mouse but doesn't react to it.
        if (!any_parent_disabled(this)) on_mouse_over(1, event);
        return flags & ~1;
    }
    on_mouse_leave();
    return flags;
}

void click_uiobject::print_tree(int depth) { print(depth, 0, 0); }

void click_uiobject::print(int depth, int px, int py) {
    const std::string indent(std::size_t(std::max(depth, 0)) * 2, ' ');
    log_printf("ui", "%sui %s pos %d %d rect %d %d %d %d p %d %d cv %d m %d\n", indent.c_str(), type_name(), _x, _y,
               _rect.x, _rect.y, _rect.w, _rect.h, px, py, is_cover_abs(ui_point{px, py}) ? 1 : 0,
               int(_capture_mouse));
}

void click_uiobject::set_tips(int type, click_uiobject* widget, const char* text) {
    if (!widget) return;
    widget->_tips_type = type;
    widget->_tips = text ? text : "";
    // on_mouse_over shows tips only on entry, so a tip set while the mouse is already over the
    // widget is shown here.
    if (widget->_over_state == 2 && !widget->_tips.empty())
        get_tips().show(widget->_tips.c_str(), type, mouse_position_for(widget), widget);
}

// ---- the capture ------------------------------------------------------------

int process_drag_object(ui_mouse_event* e) {
    click_uiobject* holder = click_uiobject::__drag_object;
    if (holder == nullptr) return 0;
    // The holder stays alive through its scripts' calls, whatever they do.
    auto keep = keep_alive(holder);
    if (holder->_released) {
        // A released holder gets no more codes; the capture ends with it.
        end_capture();
        return 0;
    }
    if ((e->buttons & 1) == 0) {
        holder->on_message(ui_capture_end);
        // The script may have passed the capture on during the call; then it must not be ended
        // here.
        if (click_uiobject::__drag_object == holder) end_capture();
        return 0;
    }
    if (e->moved) holder->on_message(ui_drag_move);
    if (g_drag_stamp != 0 && ui_now() - g_drag_stamp > 500 && !holder->_released) {
        // Cleared before the script call, so the code comes once per capture. A capture stamped
        // 1000 fires on the first frame with the clock past 1500.
        g_drag_stamp = 0;
        holder->on_message(ui_long_press);
    }
    send_steps(holder, e);
    return holder->_mode_drag;
}

// ---- modal widgets ----------------------------------------------------------

void click_uiobject::set_modal(bool flag, click_uiobject* widget) {
    if (!widget) return;
    widget->_modal = flag ? 1 : 0;
    if (!flag) {
        unset_modal(widget);
        return;
    }
    modal_list().emplace_back(widget);
    widget->raise();
}

void unset_modal(click_uiobject* widget) {
    auto& list = modal_list();
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.get() == widget; });
    if (it != list.end()) list.erase(it);
}

// Outer positions outweigh inner ones: child 3 of a panel that is child 1 of the root gives 1 + 3
// / 100 = 1.03. This holds while child indexes stay below 100.
float modal_order_value(uiobject* widget) {
    float v = 0;
    for (uiobject* w = widget; w && w->_parent; w = w->_parent)
        v = float(child_index(w->_parent->as_panel(), w)) + v / 100.0f;
    return v;
}

// The smallest order value is in front. On a tie the widget made modal earlier wins.
click_uiobject* front_modal() {
    auto& list = modal_list();
    // Dropped before the search, so a released widget can't be chosen.
    std::erase_if(list, [](const auto& r) { return r->_released != 0; });
    click_uiobject* best = nullptr;
    float best_value = 0;
    for (const auto& r : list) {
        const float v = modal_order_value(r.get());
        if (best == nullptr || v < best_value) {
            best = r.get();
            best_value = v;
        }
    }
    return best;
}

void clear_modal_list() {
    // Moved out first: a widget destroyed as the references go finds the shared list already
    // empty, not half cleared.
    auto list = std::move(modal_list());
    modal_list().clear();
}

std::size_t modal_count() { return modal_list().size(); }

// ---- ancestry -----------------------------------------------------------------

ui_point abs_position(const uiobject* widget) {
    ui_point p;
    for (; widget; widget = widget->_parent) {
        p.x += widget->_x;
        p.y += widget->_y;
    }
    return p;
}

// The search starts at the widget itself, so a disabled widget also answers true.
bool any_parent_disabled(uiobject* widget) {
    for (; widget; widget = widget->_parent)
        if (click_uiobject* c = widget->as_clickable(); c && c->_state == 4) return true;
    return false;
}

int ancestor_count(const uiobject* widget) {
    int n = 0;
    for (const uiobject* p = widget ? widget->_parent : nullptr; p; p = p->_parent) ++n;
    return n;
}

}  // namespace gamengine::gui
