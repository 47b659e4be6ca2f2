/*
 * Panels form a tree in which parent and child hold a reference on each other, so release() has to
 * break the pair before either can be deleted. Children are sorted by ascending _zorder, and the
 * first one is the front for hit testing. Mouse events, messages and drawing go down this list,
 * with coordinates made relative at each level. A root panel receives the raw mouse event, finds
 * the widgets under it and then reports who was left and who is hovered. Handlers may change the
 * tree at many of these points, hence the held references and copied child lists.
 */
#include "game/gui/panel.h"

#include <algorithm>

#include "game/misc/logs.h"
#include "game/python/gamepy.h"

namespace gamengine::gui {

namespace {
void let_transform_go(panel* p) {
    // The link is cleared before the call, so code reached from panel_gone no longer finds a
    // transform on the panel.
    if (panel_transform_link* t = std::exchange(p->_transform, nullptr)) t->panel_gone(p);
}
}

panel::panel(const char* name, bool is_container, bool can_raise)
    : _is_container(is_container ? 1 : 0), _can_raise(can_raise ? 1 : 0), _name(name ? name : "") {
    ++counts().live_panels;
    ++counts().constructed_panels;
}

panel::~panel() {
    let_transform_go(this);
    // release() has normally emptied the list by now.
    GAME_ASSERT(_children.empty(), "");
    // Children left behind by a broken caller are let go, never leaked.
    for (uiobject* c : std::exchange(_children, {})) {
        if (c->_parent == this) c->_parent = nullptr;
        drop_ref(c);
    }
    --counts().live_panels;
}

const char* panel::type_name() const { return "panel"; }

int child_index(const panel* parent, const uiobject* child) {
    // A null parent and a widget not in the list both give -1.
    if (!parent) return -1;
    auto it = std::find(parent->_children.begin(), parent->_children.end(), child);
    return it == parent->_children.end() ? -1 : int(it - parent->_children.begin());
}

// ---- children ---------------------------------------------------------------

void panel::add_child(uiobject* child, panel* parent) {
    GAME_ASSERT(std::find(parent->_children.begin(), parent->_children.end(), child) == parent->_children.end(),
                "");
    // A new child goes after those of equal order: adding 2 to 1, 2, 2, 5 puts it at index 3. The
    // list gets its own reference on the child, but _parent is left to attach_child.
    auto at = std::upper_bound(parent->_children.begin(), parent->_children.end(), child->_zorder,
                               [](int z, const uiobject* c) { return z < c->_zorder; });
    parent->_children.insert(at, child);
    add_ref(child);
}

// Takes the entry out but not its reference, which the caller must then drop, as release() does at
// its end.
void panel::detach_child(panel* parent, uiobject* child) {
    auto it = std::find(parent->_children.begin(), parent->_children.end(), child);
    GAME_ASSERT(it != parent->_children.end(), "");
    if (it != parent->_children.end()) parent->_children.erase(it);
}

// Drops the entry's reference too, which may delete the child. A caller that goes on using the
// child must hold it first.
void panel::remove_child(panel* parent, uiobject* child) {
    auto it = std::find(parent->_children.begin(), parent->_children.end(), child);
    GAME_ASSERT(it != parent->_children.end(), "");
    if (it == parent->_children.end()) return;
    parent->_children.erase(it);
    drop_ref(child);
}

void panel::move_to_front(panel* parent, uiobject* child) {
    GAME_ASSERT(!parent->_children.empty(), "");
    if (parent->_children.empty()) return;
    ui_ref<uiobject> keep(child);
    const int front = parent->_children.front()->_zorder;
    remove_child(parent, child);
    // One below the current front makes add_child insert at index 0: with orders 3, 5, 7, raising
    // the last gives 2, 3, 5.
    child->_zorder = front - 1;
    add_child(child, parent);
}

void attach_child(panel* parent, uiobject* child) {
    if (!parent || !child || child->_parent == parent) return;
    // Leaving the old parent can drop the last reference on the child, so it is held until the new
    // parent has its own.
    ui_ref<uiobject> keep(child);
    if (uiobject* old = child->_parent) {
        // The old parent's entry and the reference it held go first, so a
        // later release cannot subtract twice.
        if (panel* p = old->as_panel(); p && child_index(p, child) >= 0) panel::remove_child(p, child);
        child->_parent = nullptr;
        drop_ref(old);
    }
    child->_parent = parent;
    // This is the child's reference on its parent; add_child takes the opposite one. Both must be
    // dropped when the two part.
    add_ref(parent);
    panel::add_child(child, parent);
    grow_parent_rects(child, parent);
}

// The list is sorted only on insertion, so a listed child is taken out and added again. It lands
// after its equals even when the number is unchanged. Elsewhere the number is just stored for a
// later attach.
void set_zorder(uiobject* child, int zorder) {
    panel* p = child->_parent ? child->_parent->as_panel() : nullptr;
    if (!p || child_index(p, child) < 0) {
        child->_zorder = zorder;
        return;
    }
    ui_ref<uiobject> keep(child);
    panel::remove_child(p, child);
    child->_zorder = zorder;
    panel::add_child(child, p);
}

// ---- bounding rectangle -----------------------------------------------------

ui_rect* panel::get_rect() {
    // An empty rectangle means not computed yet. It is then built from the panel's own _rect and
    // its children, whose get_rect may do the same further down.
    if (_rect_panel.empty_value()) {
        if (g_print_cover)
            log_printf("ui", "GetRect() in g_print_cover %s child: %lu\n", _name.c_str(),
                       static_cast<unsigned long>(_children.size()));
        _rect_panel = _rect;
        for (uiobject* c : _children) grow_rect(c, this);
    }
    return &_rect_panel;
}

void grow_rect(uiobject* child, panel* parent) {
    click_uiobject* c = child->as_clickable();
    if (!c) return;
    const ui_rect r = *c->get_rect();
    // The child's rectangle is moved by its position into the parent's coordinates. A child at 90,
    // 10 sized 30 by 20 reaches 120, 30, so a parent rectangle of 0, 0, 100, 50 becomes 0, 0, 120,
    // 50. The union never shrinks, and a child that is not clickable adds nothing.
    const long left = long(r.x) + child->_x, top = long(r.y) + child->_y;
    const long right = left + r.w, bottom = top + r.h;
    ui_rect& p = parent->_rect_panel;
    long px = p.x, py = p.y, pr = long(p.x) + p.w, pb = long(p.y) + p.h;
    px = std::min(px, left);
    py = std::min(py, top);
    pr = std::max(pr, right);
    pb = std::max(pb, bottom);
    p.x = int(px);
    p.y = int(py);
    p.w = int(std::min(pr - px, 0x7FFFFFFFL));
    p.h = int(std::min(pb - py, 0x7FFFFFFFL));
}

void grow_parent_rects(uiobject* widget, panel* parent) {
    // A parent whose rectangle is still empty ends the walk, because get_rect will gather its
    // children when first asked. Otherwise each grown parent becomes the widget for the next level
    // up.
    while (parent && !parent->_rect_panel.empty_value()) {
        grow_rect(widget, parent);
        panel* up = parent->_parent ? parent->_parent->as_panel() : nullptr;
        if (!up) return;
        widget = parent;
        parent = up;
    }
}

void set_panel_transform(panel* p, panel_transform_link* transform) {
    if (!p) return;
    // The old transform may hold the panel's last reference: it drops it
    // only while that cannot delete the panel, so the panel is held here.
    auto keep = keep_alive(p);
    if (p->_transform == transform) {
        if (transform) transform->refresh();
        return;
    }
    // The old link goes before the new one is made. A released panel gets no new transform, and a
    // null one just removes the old.
    let_transform_go(p);
    if (transform && !p->_released) transform->mirror(p);
}

// Starts with the panel itself and goes up, since a change inside it also alters what transformed
// ancestors show.
void refresh_parent_transforms(panel* p) {
    for (; p; p = p->_parent ? p->_parent->as_panel() : nullptr)
        if (p->_transform) p->_transform->refresh();
}

// ---- tree operations --------------------------------------------------------

bool panel::is_modal() {
    if (!hidden() && _modal) return true;
    for (uiobject* c : _children)
        if (c->is_modal()) return true;
    return false;
}

void panel::update() {
    for (uiobject* c : _children) c->update();
}

void panel::render(gfx::WCanvas* canvas) {
    // The tick and the transform come before the hidden check, so a hidden panel still gets both
    // whenever its render is called.
    if (_need_update) post_message(this, ui_update_tick);
    if (_transform) _transform->draw_in_place(canvas);
    if (hidden()) return;
    for (uiobject* c : _children) c->render(canvas);
    uiobject::render(canvas);
}

int panel::dispatch_mouse(ui_mouse_event* event, int flags, ui_point point) {
    if (hidden()) return flags;
    // Children get the point relative to this panel: 120, 80 in a panel at 100, 50 becomes 20, 30.
    // The panel's own process_mouse below takes the original point.
    const ui_point p{point.x - _x, point.y - _y};
    // Handlers may add, remove or release children, so the walk uses a copy that holds them. Flags
    // returned by one child are passed to the next.
    std::vector<ui_ref<uiobject>> snapshot(_children.begin(), _children.end());
    for (auto& c : snapshot) flags = c->dispatch_mouse(event, flags, p);
    // A child's handler may have hidden the panel in the meantime.
    if (hidden()) return flags;
    const int r = process_mouse(flags, event, point);
    return _capture_mouse ? r : flags;
}

void panel::dispatch_messages() {
    if (hidden()) return;
    // The update tick comes once a frame, through the posted queue at
    // render; queuing it here as well would deliver it twice.
    auto keep = keep_alive(this);
    uiobject::dispatch_messages();
    // Copied after the panel's own messages, so children added or released by those handlers are
    // already accounted for.
    std::vector<ui_ref<uiobject>> snapshot(_children.begin(), _children.end());
    for (auto& c : snapshot)
        if (!c->_released) c->dispatch_messages();
}

void panel::set_hide(int state) {
    // on_hide runs only on the step from 0 to 1, before the state changes.
    if (state == 1 && _hide == 0) on_hide();
    set_hide_state(state, this);
}

void panel::raise() {
    if (!_parent || _is_container) return;
    panel* parent = _parent->as_panel();
    if (!parent) return;
    // Moving to the front drops and retakes the list's reference, and the script call may release
    // the panel.
    auto keep = keep_alive(this);
    if (_can_raise) {
        panel::move_to_front(parent, this);
        if (PyObject* o = script_object()) run_function("dialog_manager", "raise_top_dlg", "", nullptr, "(O)", o);
    }
    // Passing the raise upward does not depend on _can_raise, so a panel that stays in place can
    // still bring its parent forward.
    if (_can_raise_panel) parent->raise();
}

void panel::release(int arg) {
    if (_released) return;
    auto keep = keep_alive(this);
    let_transform_go(this);
    // The list is emptied first, so code run by a child's release finds no children here and
    // cannot release them twice.
    std::vector<uiobject*> children = std::exchange(_children, {});
    for (uiobject* c : children) {
        GAME_ASSERT(c->_parent == this, "");
        c->_parent = nullptr;
        // The child's own release, finding no parent, drops the reference
        // its entry held; the reference it held on this panel goes here.
        c->release(arg);
        drop_ref(this);
    }
    // A child's release may have led back here and finished the job; going on would drop the
    // references a second time.
    if (_released) return;
    ++counts().releases;
    _released = 1;
    if (_hide != 1 && _hide != 255) _hide = 1;
    if (uiobject* parent = _parent) {
        // detach_child leaves the entry's reference in place, and the last drop_ref of this
        // function gives it up. The drop on the parent returns the one taken in attach_child.
        if (panel* p = parent->as_panel()) panel::detach_child(p, this);
        _parent = nullptr;
        drop_ref(parent);
    }
    drop_ref(this);
}

void panel::for_each(const std::function<void(uiobject*)>& function) {
    // The panel comes before its children, and the copy is made after the call, so changes the
    // function makes to the list are seen.
    function(this);
    std::vector<ui_ref<uiobject>> snapshot(_children.begin(), _children.end());
    for (auto& c : snapshot) c->for_each(function);
}

click_uiobject* panel::hit_test(ui_point point, hover_list& list) {
    if (hidden() || _state == 4) return nullptr;
    const ui_point p{point.x - _x, point.y - _y};
    // Called to fill _rect_panel before it is tested; the returned pointer is not needed.
    get_rect();
    if (g_print_cover) print(ancestor_count(this), p.x, p.y);
    // A point outside the bounding rectangle skips the whole subtree, which is why the rectangle
    // must cover each clickable child.
    if (!_rect_panel.contains(p)) return nullptr;
    for (uiobject* c : _children) {
        click_uiobject* cc = c->as_clickable();
        if (!cc || cc->hidden() || cc->_state == 4) continue;
        // The first child to report a hit wins, so the front one hides those behind it.
        if (click_uiobject* r = cc->hit_test(p, list)) return r;
    }
    // The base test takes the point in the parent's coordinates, not the shifted one.
    return click_uiobject::hit_test(point, list);
}

void panel::print_tree(int depth) {
    print(depth, 0, 0);
    for (uiobject* c : _children)
        if (click_uiobject* cc = c->as_clickable()) cc->print_tree(depth + 1);
}

void panel::print(int depth, int px, int py) {
    // Two spaces for each level; a negative depth counts as 0.
    const std::string indent(std::size_t(std::max(depth, 0)) * 2, ' ');
    log_printf("ui", "%spanel %s pos %d %d _rect_panel %d %d %d %d _rect %d %d %d %d p %d %d cv %d %d child %lu\n",
               indent.c_str(), _name.c_str(), _x, _y, _rect_panel.x, _rect_panel.y, _rect_panel.w, _rect_panel.h,
               _rect.x, _rect.y, _rect.w, _rect.h, px, py, _rect_panel.contains(ui_point{px, py}) ? 1 : 0,
               is_cover_abs(ui_point{px, py}) ? 1 : 0, static_cast<unsigned long>(_children.size()));
}

// ---- root panels ------------------------------------------------------------

panel_top::panel_top(const char* name) : panel(name, false, true) {}

panel_top::~panel_top() {
    // The hover lists hold references on widgets and are let go before the panel part is
    // destroyed.
    _last_hover.clear();
    _hover.clear();
}

ui_point mouse_position_for(const uiobject* widget) {
    const uiobject* top = widget;
    while (top && top->_parent) top = top->_parent;
    // A root panel remembers the point of its latest mouse event. A widget under another kind of
    // root, or a null one, gets the global position.
    if (const auto* root = dynamic_cast<const panel_top*>(top)) return root->_mouse_point;
    return last_mouse_position();
}

int panel_top::mouse_message(panel_top* root, ui_mouse_event* event, int flag) {
    auto keep = keep_alive(root);
    root->_mouse_point = ui_point{event->x, event->y};
    click_uiobject* modal = front_modal();
    // Noted before a released or hidden modal is dropped below, so the hit test still treats this
    // event as one that had a modal.
    const bool had_modal = modal != nullptr;
    if (flag) {
        if (modal && (modal->_released || modal->hidden())) {
            unset_modal(modal);
            modal = nullptr;
        }
        click_uiobject* target = modal ? modal : root;
        ui_point point{event->x, event->y};
        if (modal) {
            const ui_point a = abs_position(modal);
            // hit_test subtracts the widget's own position, so the point is given in the
            // coordinates of the modal's parent. With x 300, the modal at absolute 200 and _x 50,
            // this gives 150, and the modal then sees 100.
            point = ui_point{event->x - a.x + modal->_x, event->y - a.y + modal->_y};
        }
        if (!had_modal || !root->_child_window)
            if (target->hit_test(point, root->_hover)) flag = 0;
        // A modal takes the event even when the point misses it, so nothing beneath reacts.
        if (target != root) flag = 0;
    }
    // Runs for flag 0 as well: without a hit test _hover stays empty, and the widgets hovered
    // before are told that the mouse left.
    hover_transitions(root, event);
    return flag;
}

void panel_top::hover_transitions(panel_top* root, ui_mouse_event* event) {
    auto keep = keep_alive(root);
    if (click_uiobject* leave = leave_object()) {
        ui_ref<click_uiobject> hold(leave);
        // Cleared before its messages run, so a handler can set a new leave object without losing
        // it.
        clear_leave_object();
        if (!leave->_released) leave->dispatch_messages();
    }
    dispatch_posted_messages();
    auto listed = [](const hover_list& list, const click_uiobject* w) {
        return std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.get() == w; });
    };
    // Entries hold their widgets for the whole walk; scripts may release them.
    for (std::size_t i = 0; i < root->_last_hover.size(); ++i) {
        // A copy of the entry, because a handler may change the list; for the same reason the loop
        // reads the size again on each turn.
        ui_ref<click_uiobject> w = root->_last_hover[i];
        if (listed(root->_hover, w.get()) || w->_released) continue;
        w->on_mouse_leave();
        w->on_mouse_state(1, event);
        w->dispatch_messages();
    }
    for (std::size_t i = 0; i < root->_hover.size(); ++i) {
        ui_ref<click_uiobject> w = root->_hover[i];
        if (w->_released) continue;
        w->on_mouse_over(0, event);
        // The flag tells whether the widget was hovered last time too. Going from A, B to B, C, A
        // gets the leave call first, then B gets 1 and C gets 0.
        w->on_mouse_state(listed(root->_last_hover, w.get()) ? 1 : 0, event);
        w->dispatch_messages();
    }
    root->_last_hover.clear();
    // The current list becomes the previous one, and the cleared list is left in _hover for the
    // next hit test to fill.
    std::swap(root->_last_hover, root->_hover);
}

}  // namespace gamengine::gui
