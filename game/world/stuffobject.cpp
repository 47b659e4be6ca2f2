/*
 * Implements the life cycle, commands and mouse handling shared by scripted world objects. init
 * takes a reference to the script object, commands change fields or leave an answer in result_,
 * and release marks the object and tells the script, while the memory goes later in the
 * destructor. The frame's hit test picks a candidate for hover_object, which sends leave and enter
 * and lets on_mouse_over turn button states into queued commands; those come back through
 * on_command as script callbacks. g_hovered is shared by these steps and is cleared by the
 * destructor.
 */
#include "game/world/stuffobject.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "engine/gfx/gxcanvas.h"
#include "game/misc/argument.h"
#include "game/misc/fault_scope.h"
#include "game/misc/logs.h"
#include "game/python/gamepy.h"
#include "game/python/handles.h"
#include "game/world/stuff_counts.h"
#include "game/world/wmouse.h"

namespace game::world {

namespace {

// Not owned. The destructor resets it, so it does not outlive the object it points to.
stuffobject* g_hovered = nullptr;

// Where the fault trace line of a world object's draw or hit test says it
// comes from.
constexpr const char* k_trace_source = "world\\stuffobject.cpp";
constexpr int k_trace_line = 67;

// What a hit test or draw may read: an object the registry still holds,
// not released.
bool drawable(const stuffobject* object) {
    return object != nullptr && object->_group != nullptr && !object->released();
}

}  // namespace

self_link* hold_link(self_link* link) {
    if (link != nullptr) ++link->holders;
    return link;
}

// While the object lives it owns the link, so reaching 0 holders frees nothing. Once it is dead
// the last holder frees it: with 2 holders and alive 0, the first drop leaves 1 and the second
// deletes.
void drop_link(self_link* link) {
    if (link == nullptr) return;
    if (--link->holders <= 0 && link->alive == 0) delete link;
}

stuffobject::stuffobject() : self_(new self_link) {
    scriptable_ = true;
    stuff_counts().up();
}

// The script reference is given back only while the interpreter runs, because touching a reference
// count after its shutdown would reach into freed memory.
stuffobject::~stuffobject() {
    stuff_counts().down();
    if (script_ != nullptr && interpreter_running()) Py_DECREF(script_);
    script_ = nullptr;
    if (g_hovered == this) g_hovered = nullptr;
    // With holders left, the link must survive to tell them the object is gone, and drop_link
    // frees it later; without holders nobody else would free it.
    if (self_->holders > 0)
        self_->alive = 0;
    else
        delete self_;
}

// Returns 0 on success and -1 for a handle that names no script object. An absent or zero PyObj is
// accepted and gives an object without callbacks.
int stuffobject::init(const argument& args) {
    if (args.has("PyObj")) {
        const std::int64_t h = args.get("PyObj").as_intptr();
        if (h != 0) {
            // Only a handle lent by the creating call names a script object.
            auto* object = gamepy::engine_handles().find_as<PyObject>(h, gamepy::object_kind::script_object);
            if (object == nullptr) {
                log_printf("world", "stuffobject::init: PyObj %lld is no script object", static_cast<long long>(h));
                return -1;
            }
            // The lent handle is withdrawn once the creation is over, so the object needs a
            // reference of its own; the destructor returns it.
            Py_INCREF(object);
            script_ = object;
        }
    }
    Hide = args.get("Hide").as_int() != 0;
    Disable = args.get("Disable").as_int() != 0;
    x = args.get("X").as_int();
    y = args.get("Y").as_int();
    return 0;
}

// The flag is set before the callback, so a script that calls release again from on_release
// returns at the first line instead of recursing.
void stuffobject::release() {
    if (released()) return;
    _release_flag = 1;
    script_callback("on_release");
}

void stuffobject::script_callback(const char* method) {
    if (script_ == nullptr) return;
    // The object stays alive across the call even when the script drops
    // its last reference to the script object.
    PyObject* object = script_;
    Py_INCREF(object);
    run_method(object, method, "", nullptr, "()");
    Py_DECREF(object);
}

// Read commands put their answer in result_, where it stays until another read replaces it; other
// commands leave it alone, so a caller fetches it right after its own read.
void stuffobject::on_command(int hash, const argument& args) {
    // Ids such as 0xFB8AD5EB do not fit a signed int, so the hash is compared as unsigned.
    switch (static_cast<std::uint32_t>(hash)) {
        case cmd::set_pos:
        case cmd::set_pos_2: set_pos(args.get("X").as_int(), args.get("Y").as_int()); break;
        case cmd::hide:
        case cmd::hide_2: Hide = args.get("Hide").as_int() != 0; break;
        case cmd::disable:
        case cmd::disable_2: Disable = args.get("Disable").as_int() != 0; break;
        case cmd::set_z:
        case cmd::set_z_2: depth = args.get("Z").as_int(); break;
        case cmd::get_z:
        case cmd::get_z_2: result_ = var::from_int(depth); break;
        case cmd::is_hide:
        case cmd::is_hide_2: result_ = var::from_int(Hide ? 1 : 0); break;
        case cmd::get_pos:
        case cmd::get_pos_2: result_ = var::from_point(x, y); break;
        case cmd::get_size:
        case cmd::get_size_2: {
            const point p = get_size();
            result_ = var::from_point(p.x, p.y);
            break;
        }
        case cmd::get_key:
        case cmd::get_key_2: {
            const point p = get_center();
            result_ = var::from_point(p.x, p.y);
            break;
        }
        case cmd::get_offset:
        case cmd::get_offset_2: {
            const point p = get_offset();
            result_ = var::from_point(p.x, p.y);
            break;
        }
        case cmd::release:
        case cmd::release_2:
        case 0: release(); break;
        case cmd::left_push: script_callback("on_left_push"); break;
        case cmd::left_click:
        case cmd::left_click_2: script_callback("on_left_click"); break;
        case cmd::right_click:
        case cmd::right_click_2: script_callback("on_right_click_raw"); break;
        default: break;
    }
}

void stuffobject::set_pos(int nx, int ny) {
    x = nx;
    y = ny;
}
void stuffobject::set_pos(point p) { set_pos(p.x, p.y); }
bool stuffobject::hit_test(point, int) { return false; }
point stuffobject::get_size() { return {w, h}; }
point stuffobject::get_center() { return {key_x, key_y}; }
point stuffobject::get_pos() { return {x, y}; }
point stuffobject::get_sort_pos() { return {x, y}; }
point stuffobject::get_offset() { return {offset_x, offset_y}; }
void stuffobject::draw(gfx::WCanvas*) {}
void stuffobject::draw_pass(gfx::WCanvas*, int) {}

// Looked up once and cached. It must not be called from a constructor: typeid would then see the
// base class, and that name would stick.
const char* stuffobject::trace_name() const {
    if (trace_name_ == nullptr) trace_name_ = game::readable_class_name(typeid(*this));
    return trace_name_;
}

// The left state is 2 on the press, 1 while held and 3 on the release. Pressed at 1000 and
// released at 1400, the object gets left_click; still held at 1501, it gets left_push.
void stuffobject::on_mouse_over(bool same_as_last_frame) {
    if (!same_as_last_frame) script_callback("on_mouse_enter");
    // The enter callback may have released the object: it then takes no
    // further mouse work this frame.
    if (released() || _group == nullptr) return;
    const wmouse* mouse = world_mouse();
    const int left = mouse ? mouse->left_state() : 0;
    const int right = mouse ? mouse->right_state() : 0;
    const int now = static_cast<int>(ms_since_start());
    switch (left) {
        case 2: press_time = now; break;
        case 1:
            if (press_time > 0 && now - press_time > 500) {
                // Zero marks the press as used up, so a long hold queues one left_push and its
                // release queues no left_click.
                press_time = 0;
                _group->push_command(this, "left_push", "");
            }
            break;
        case 3:
            if (press_time != 0) _group->push_command(this, "left_click", "");
            break;
        default: break;
    }
    if (right == 3) _group->push_command(this, "right_click", "");
}

bool hit_test_at(stuffobject* object, point p, int flag) {
    if (!drawable(object)) return false;
    // Constructed after the drawable test, because it reads the object's name and id; it stays in
    // force until the hit test has returned.
    game::fault_scope trap(k_trace_source, k_trace_line, object->trace_name(), "test_cover", object->_id);
    return object->hit_test(p, flag);
}

void draw_stuff(stuffobject* object, gfx::WCanvas* canvas) {
    if (!drawable(object) || canvas == nullptr || !canvas->rendering()) return;
    game::fault_scope trap(k_trace_source, k_trace_line, object->trace_name(), "draw", object->_id);
    object->draw(canvas);
}

void draw_stuff_pass(stuffobject* object, gfx::WCanvas* canvas, int pass) {
    if (!drawable(object) || canvas == nullptr || !canvas->rendering()) return;
    game::fault_scope trap(k_trace_source, k_trace_line, object->trace_name(), "draw", object->_id);
    object->draw_pass(canvas, pass);
}

stuffobject* hovered_object() { return g_hovered; }

// Needs one call per frame, with null when nothing is hit: the hold timing in on_mouse_over
// advances through these calls, and a null candidate is what sends the leave to the last object.
void hover_object(stuffobject* candidate) {
    if (candidate == g_hovered) {
        if (candidate != nullptr) candidate->on_mouse_over(true);
        return;
    }
    stuffobject* previous = g_hovered;
    // Switched before the leave callback runs, so script code asking for the hovered object during
    // the callback already sees the new one.
    g_hovered = candidate;
    // Leave before enter; the leave callback may delete nothing (deletion
    // waits for the frame's end), so the candidate stays valid.
    if (previous != nullptr && !previous->released()) previous->script_callback("on_mouse_leave");
    // The leave callback runs script code; if g_hovered has changed by the time it returns, the
    // candidate gets no enter.
    if (candidate != nullptr && g_hovered == candidate) candidate->on_mouse_over(false);
}

void install_world_fault_trace() { game::install_fault_trace(); }

// Must stay in scope until the creating call has returned, because init resolves the handle. With
// null or None it writes PyObj as 0, which also overwrites a number left there by the property
// text, and keeps handle_ at 0 so the destructor has nothing to withdraw.
script_object_arg::script_object_arg(argument& args, PyObject* object) {
    if (object == nullptr || object == Py_None) {
        args.set("PyObj", var::from_int(0));
        return;
    }
    handle_ = gamepy::engine_handles().add(object, gamepy::object_kind::script_object);
    args.set("PyObj", var::from_int(static_cast<std::intptr_t>(handle_)));
}

script_object_arg::~script_object_arg() {
    if (handle_ != 0) gamepy::engine_handles().remove(handle_);
}

}  // namespace game::world
