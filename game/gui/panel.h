#pragma once
// Panels (containers ordered by z-order, with a bounding rectangle that
// only grows) and root panels (the top of one window's tree, with the two
// hover lists of the mouse handling). Main thread only.
#include <string>
#include <vector>

#include "game/gui/click.h"

namespace gamengine::gui {

class panel : public click_uiobject {
public:
    panel(const char* name, bool is_container, bool can_raise);
    ~panel() override;
    const char* type_name() const override;
    bool is_modal() override;
    void update() override;
    void render(gfx::WCanvas* canvas) override;
    int dispatch_mouse(ui_mouse_event* event, int flags, ui_point point) override;
    void dispatch_messages() override;
    void set_hide(int state) override;
    void raise() override;
    void release(int arg) override;
    void for_each(const std::function<void(uiobject*)>& function) override;
    click_uiobject* hit_test(ui_point point, hover_list& list) override;
    ui_rect* get_rect() override;
    void print_tree(int depth) override;
    void print(int depth, int px, int py) override;
    panel* as_panel() override { return this; }

    static void add_child(uiobject* child, panel* parent);
    static void remove_child(panel* parent, uiobject* child);
    static void detach_child(panel* parent, uiobject* child);
    static void move_to_front(panel* parent, uiobject* child);

    // Front to back: sorted by _zorder, later insertions after equal keys.
    std::vector<uiobject*> _children;
    std::uint8_t _is_container = 0;
    std::uint8_t _need_update = 0;
    std::uint8_t _can_raise = 0;
    std::uint8_t _can_raise_panel = 1;
    ui_rect _rect_panel;
    // The panel transform that mirrors this panel into the world (a
    // game::world::ui_transform, given with attach_panel_transform), or null.
    void* _transform = nullptr;
    std::string _name;
};

class panel_top : public panel {
public:
    explicit panel_top(const char* name);
    ~panel_top() override;

    static int mouse_message(panel_top* root, ui_mouse_event* event, int flag);
    static void hover_transitions(panel_top* root, ui_mouse_event* event);

    std::uint8_t _child_window = 0;
    hover_list _last_hover;
    hover_list _hover;
};

// Gives a widget without a parent its parent (a widget that has one is
// taken out of the old parent's children first).
void attach_child(panel* parent, uiobject* child);
// Changes a child's z-order, keeping its parent's children sorted.
void set_zorder(uiobject* child, int zorder);
void grow_rect(uiobject* child, panel* parent);
void grow_parent_rects(uiobject* widget, panel* parent);
// Rebuilds the snapshot of every panel transform from the panel up; a no-op
// until panel transforms exist.
using transform_refresh = void (*)(void* transform);
void set_transform_refresh(transform_refresh refresh);
// What a panel does with its transform: draw its picture in the panel's place
// (render), and tell it that the panel is going (release, destruction), which
// lets go of the panel and releases the transform.
using transform_draw = void (*)(void* transform, gfx::WCanvas* canvas);
using transform_going = void (*)(void* transform, panel* p);
void set_transform_draw(transform_draw draw);
void set_transform_going(transform_going going);
void refresh_parent_transforms(panel* p);
// Position of the child among its parent's children, -1 when missing.
int child_index(const panel* parent, const uiobject* child);

}  // namespace gamengine::gui
