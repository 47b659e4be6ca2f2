#pragma once
// Panels (containers ordered by z-order, with a bounding rectangle that
// only grows) and root panels (the top of one window's tree, with the two
// hover lists of the mouse handling). Main thread only.
#include <string>
#include <vector>

#include "game/gui/click.h"
#include "game/gui/preview_link.h"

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
    // The panel transform that mirrors this panel into the world (given
    // with set_panel_transform), or null.
    panel_transform_link* _transform = nullptr;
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
    // Where this root's window last reported the mouse (its frame's mouse
    // record, taken by mouse_message).
    ui_point _mouse_point;
};

// The mouse position the widget sees: that of the window its root panel
// belongs to (the chat window's root has its own); a widget under no root
// gets the position last reported by the main window.
ui_point mouse_position_for(const uiobject* widget);

// Gives a widget without a parent its parent (a widget that has one is
// taken out of the old parent's children first).
void attach_child(panel* parent, uiobject* child);
// Changes a child's z-order, keeping its parent's children sorted.
void set_zorder(uiobject* child, int zorder);
void grow_rect(uiobject* child, panel* parent);
void grow_parent_rects(uiobject* widget, panel* parent);
// Gives the panel its transform (null: none). The present one, when it is
// another, is told its panel is gone first (it lets go and releases
// itself); the new one mirrors the panel. Giving the present one again only
// rebuilds its picture.
void set_panel_transform(panel* p, panel_transform_link* transform);
// Rebuilds the picture of every panel transform from the panel up.
void refresh_parent_transforms(panel* p);
// Position of the child among its parent's children, -1 when missing.
int child_index(const panel* parent, const uiobject* child);

}  // namespace gamengine::gui
