/*
 * Carries a widget from construction to deletion by reference count, and delivers integer codes to
 * its script object by two routes. Codes queued on one widget go out through dispatch_messages,
 * while posted codes share one program-wide queue that holds a reference per entry; both call
 * on_message, whose base version hands over to call_script. Release marks the widget, detaches it
 * from its parent and gives up a reference, so the base on_message goes quiet even if other
 * holders delay the deletion. The destructor uses call_script directly, which lets ui_destroy
 * through after a release.
 */
#include "game/gui/uiobject.h"

#include <cstdio>
#include <typeinfo>

#include "game/gui/panel.h"
#include "game/misc/fault_scope.h"
#include "game/misc/logs.h"
#include "game/python/gamepy.h"
#include "game/python/handles.h"

namespace gamengine::gui {

namespace {

struct posted_entry {
    uiobject* widget;  // one reference
    int code;
};

std::vector<posted_entry>& posted() {
    static std::vector<posted_entry> q;
    return q;
}

}  // namespace

ui_counts& counts() {
    static ui_counts c;
    return c;
}

std::string ui_count_text() {
    const ui_counts& c = counts();
    char text[96];
    std::snprintf(text, sizeof text, "ui %d %d %d panel %d %d ", c.live, c.constructed, c.releases, c.live_panels,
                  c.constructed_panels);
    return text;
}

// ---- script cell ----------------------------------------------------------

script_cell::script_cell(PyObject* object) : object_(object) { Py_XINCREF(object_); }

script_cell::~script_cell() {
    // After the interpreter is gone its objects are gone with it.
    if (object_ && Py_IsInitialized()) Py_DECREF(object_);
}

// ---- references -------------------------------------------------------------

void add_ref(uiobject* object) {
    if (object) ++object->m_ref;
}

void drop_ref(uiobject* object) {
    // A widget that was never counted goes from 0 to -1 here and is deleted as well. The caller
    // must not touch the object afterwards unless it holds another reference.
    if (object && --object->m_ref <= 0) delete object;
}

// ---- the widget -------------------------------------------------------------

uiobject::uiobject() {
    ++counts().live;
    ++counts().constructed;
}

uiobject::~uiobject() {
    // finish_release clears _parent before it drops its reference, so a widget that went through
    // release arrives here detached.
    GAME_ASSERT(_parent == nullptr, "");
    // Scripts lose the handle before they hear of the destruction: the
    // object is already half taken down.
    if (_script_handle) gamepy::engine_handles().remove(std::exchange(_script_handle, 0));
    if (_dispatch) {
        call_script(ui_destroy);
        _dispatch.reset();
    }
    --counts().live;
}

const char* uiobject::type_name() const { return "uiobject"; }
void uiobject::draw(gfx::WCanvas*) {}
bool uiobject::is_modal() { return false; }
int uiobject::process_mouse(int flags, ui_mouse_event*, ui_point) { return flags; }
void uiobject::reserved() {}
void uiobject::on_hide() { on_message(ui_hidden); }
void uiobject::update() {}
int* uiobject::get_size() { return &_w; }

void uiobject::render(gfx::WCanvas* canvas) {
    if (_hide != 0) return;
    // A fault in the draw names the widget's class for the crash guard.
    game::fault_scope trap("gui\\uiobject.cpp", 87, game::readable_class_name(typeid(*this)), "draw");
    draw(canvas);
}

int uiobject::dispatch_mouse(ui_mouse_event* event, int flags, ui_point point) {
    if (hidden()) return flags;
    const int r = process_mouse(flags, event, point);
    // process_mouse has run either way; with _capture_mouse at 0 the widget sees the event but the
    // incoming flags are passed on unchanged.
    return _capture_mouse ? r : flags;
}

void uiobject::dispatch_messages() {
    if (_messages.empty()) return;
    // Codes that arrive during the delivery wait for the next call; the
    // widget stays alive while its script runs.
    std::vector<int> codes = std::move(_messages);
    _messages.clear();
    auto keep = keep_alive(this);
    for (int code : codes) on_message(code);
}

void uiobject::set_hide(int state) { set_hide_state(state, this); }
void uiobject::raise() {}

void uiobject::on_message(int code) {
    if (_released) return;
    call_script(code);
}

void uiobject::call_script(int code) {
    if (!_dispatch) return;
    run_method(_dispatch->object(), "on_message", "", nullptr, "(i)", code);
}

void uiobject::set_dispatch(PyObject* object) {
    GAME_ASSERT_CODE(!_dispatch, "dispatch already set", "0");
    _dispatch = std::make_unique<script_cell>(object);
}

void uiobject::release(int) {
    if (_released) return;
    finish_release();
}

void uiobject::finish_release() {
    ++counts().releases;
    // Set before the detach and the drops, so a nested release of this widget returns early and
    // does not drop the holder's reference twice.
    _released = 1;
    if (_hide != 1 && _hide != 255) _hide = 1;
    if (uiobject* parent = _parent) {
        if (panel* p = parent->as_panel()) panel::detach_child(p, this);
        _parent = nullptr;
        drop_ref(parent);
    }
    // Has to be the last step, because it may delete this object.
    drop_ref(this);
}

void uiobject::set_text(const char*, int) {}
void uiobject::set_font(int) {}
const char* uiobject::get_text() { return nullptr; }
void uiobject::set_image(const char*, const char*) {}
void uiobject::for_each(const std::function<void(uiobject*)>& function) { function(this); }

// The locked state is stored as 255. After -1, a 0 or 1 changes nothing until a 2 puts the widget
// back to 0.
void set_hide_state(int state, uiobject* widget) {
    if (state == -1) {
        widget->_hide = 255;
    } else if (state == 2) {
        widget->_hide = 0;
    } else if (widget->_hide != 255 && widget->_hide != (state & 0xFF)) {
        widget->_hide = std::uint8_t(state & 0xFF);
    }
}

bool any_parent_hidden(const uiobject* widget) {
    // The walk starts at the widget itself, so its own hide state counts too; null gives false.
    for (; widget; widget = widget->_parent)
        if (widget->_hide != 0) return true;
    return false;
}

// ---- posted messages --------------------------------------------------------

void post_message(uiobject* widget, int code) {
    if (!widget) return;
    add_ref(widget);
    posted().push_back({widget, code});
}

void dispatch_posted_messages() {
    static bool walking = false;
    if (walking) return;  // a script inside the walk: the running walk delivers
    walking = true;
    auto& q = posted();
    // By position: pairs posted during the walk are walked in this pass.
    for (std::size_t i = 0; i < q.size(); ++i) {
        // A copy, since a script run by on_message may post again and the push_back can move the
        // vector's storage.
        const posted_entry e = q[i];
        // A widget released since the post gets no code, but the entry's reference must still be
        // dropped or the widget would never be deleted.
        if (!e.widget->_released) e.widget->on_message(e.code);
        drop_ref(e.widget);
    }
    q.clear();
    walking = false;
}

void clear_posted_messages() {
    auto q = std::move(posted());
    posted().clear();
    // Dropping can delete a widget and run its ui_destroy script; a message posted from there
    // lands in the emptied queue and waits for the next dispatch.
    for (const posted_entry& e : q) drop_ref(e.widget);
}

std::size_t posted_message_count() { return posted().size(); }

}  // namespace gamengine::gui
