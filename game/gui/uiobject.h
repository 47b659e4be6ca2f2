#pragma once
// The widget base: fields, reference counts, hide states, the per-widget
// message queue, the program-wide posted queue and the delivery of codes to
// the script object's "on_message". Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/python/python.h"

namespace gfx {
class WCanvas;
}

namespace gamengine::gui {

// The codes a script object's "on_message" receives.
enum ui_message : int {
    ui_mouse_enter = 0,
    ui_mouse_leave = 1,
    ui_left_down = 2,
    ui_click = 3,
    ui_right_down = 5,
    ui_right_up = 6,
    ui_wheel_down = 9,
    ui_wheel_up = 10,
    ui_drag_move = 11,
    ui_mouse_move = 12,
    ui_destroy = 13,
    ui_long_press = 14,
    ui_left_drop = 15,
    ui_right_drop = 16,
    ui_hstep_negative = 17,
    ui_hstep_positive = 18,
    ui_hidden = 2062,
    ui_animation_done = 2063,
    ui_update_tick = 2064,
    // Edit boxes: Enter, Tab, clear (sent to a box to empty it), text changed,
    // Up, Down, Left, Right, Alt+S released, Ctrl+Enter.
    ui_edit_enter = 2065,
    ui_edit_tab = 2066,
    ui_edit_clear = 2067,
    ui_edit_changed = 2068,
    ui_edit_up = 2069,
    ui_edit_down = 2070,
    ui_edit_left = 2071,
    ui_edit_right = 2072,
    ui_edit_alt_s = 2073,
    ui_edit_ctrl_enter = 2074,
    ui_link_base = 2065,  // a rich label's link click: base + link id
    ui_capture_end = 3065,
};

// The code a link click sends: 2065 + id. Link ids are 1..k_max_link_id; an
// id outside that range sends nothing (-1). Only rich labels send link
// codes and only edit boxes send 2065..2074, so the overlap of the two
// ranges never reaches one script object from one widget.
constexpr int k_max_link_id = 100000;
constexpr int link_message(int link_id) {
    return link_id >= 1 && link_id <= k_max_link_id ? ui_link_base + link_id : -1;
}

struct ui_point {
    int x = 0, y = 0;
};

// The mouse state of one frame.
struct ui_mouse_event {
    int x = 0, y = 0;
    unsigned buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
    int hstep = 0;
    int vstep = 0;
    int moved = 0;
    std::uint8_t left_up = 0;
    std::uint8_t right_up = 0;
};

class click_uiobject;
class panel;

// The script object a widget talks to, with one reference on it.
class script_cell {
public:
    explicit script_cell(PyObject* object);
    ~script_cell();
    script_cell(const script_cell&) = delete;
    script_cell& operator=(const script_cell&) = delete;
    PyObject* object() const { return object_; }

private:
    PyObject* object_;
};

class uiobject {
public:
    uiobject();
    uiobject(const uiobject&) = delete;
    uiobject& operator=(const uiobject&) = delete;

    virtual const char* type_name() const;
    virtual ~uiobject();
    virtual void draw(gfx::WCanvas* canvas);
    virtual bool is_modal();
    virtual int process_mouse(int flags, ui_mouse_event* event, ui_point point);
    virtual void reserved();
    virtual void on_hide();
    virtual void update();
    virtual int* get_size();
    virtual void render(gfx::WCanvas* canvas);
    virtual int dispatch_mouse(ui_mouse_event* event, int flags, ui_point point);
    virtual void dispatch_messages();
    virtual void set_hide(int state);
    virtual void raise();
    virtual void on_message(int code);
    virtual void release(int arg);
    virtual void set_text(const char* text, int flag);
    virtual void set_font(int font_id);
    virtual const char* get_text();
    virtual void set_image(const char* file_name, const char* folder);
    virtual void for_each(const std::function<void(uiobject*)>& function);

    // Not slots of the table: the kind checks that replace run-time casts.
    virtual click_uiobject* as_clickable() { return nullptr; }
    virtual panel* as_panel() { return nullptr; }

    // Attaches the script object (takes a reference of its own on it).
    void set_dispatch(PyObject* object);
    PyObject* script_object() const { return _dispatch ? _dispatch->object() : nullptr; }
    void queue_message(int code) { _messages.push_back(code); }
    bool hidden() const { return _hide != 0; }

    int _x = 0, _y = 0;
    int _key_x = 0, _key_y = 0;
    int _w = 0, _h = 0;
    uiobject* _parent = nullptr;
    std::uint8_t _hide = 0;
    std::vector<int> _messages;
    std::uint8_t _capture_mouse = 1;
    std::unique_ptr<script_cell> _dispatch;
    int m_ref = 0;
    int _zorder = 0;
    std::string _enter_wav, _click_wav;
    std::uint8_t _released = 0;
    // The live-object handle the scripts know this widget by (0: none); the
    // handle goes stale when the widget is deleted.
    std::int64_t _script_handle = 0;

protected:
    // Steps of release shared with the panel: count, mark, hide, detach,
    // drop the parent and the holder's reference.
    void finish_release();
    // Delivers one code to the script object (no raise).
    void call_script(int code);
};

void add_ref(uiobject* object);
// Deletes the widget when the count reaches 0 or less.
void drop_ref(uiobject* object);

// A counted holder: one reference while it points at a widget.
template <class T>
class ui_ref {
public:
    ui_ref() = default;
    explicit ui_ref(T* object) : object_(object) {
        if (object_) add_ref(object_);
    }
    ui_ref(const ui_ref& other) : ui_ref(other.object_) {}
    ui_ref(ui_ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ui_ref& operator=(ui_ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ui_ref() { reset(); }
    void reset() {
        if (T* o = std::exchange(object_, nullptr)) drop_ref(o);
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Holds a widget for a call that may run scripts; a widget nobody holds yet
// (count 0) is left alone rather than deleted when the holder goes.
template <class T>
ui_ref<T> keep_alive(T* object) {
    return ui_ref<T>(object && object->m_ref > 0 ? object : nullptr);
}

// The hide rule: -1 hides and locks, 2 unlocks and shows, any other state
// applies unless locked.
void set_hide_state(int state, uiobject* widget);
bool any_parent_hidden(const uiobject* widget);

// The posted queue.
void post_message(uiobject* widget, int code);
void dispatch_posted_messages();
void clear_posted_messages();
std::size_t posted_message_count();

// Counts for the render log.
struct ui_counts {
    int live = 0;
    int constructed = 0;
    int releases = 0;
    int live_panels = 0;
    int constructed_panels = 0;
};
ui_counts& counts();
// "ui %d %d %d panel %d %d "
std::string ui_count_text();

}  // namespace gamengine::gui
