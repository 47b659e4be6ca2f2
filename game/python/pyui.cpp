// The module pyui: the scripts build and drive widgets. A widget crosses to
// the script as its handle in the live-object registry (kind widget; the
// root panels keep their own kind), never as an address. Every handle that
// comes back is looked up first: a stale, forged or dying widget raises
// ValueError, a widget of the wrong class for the method raises TypeError,
// and sizes and character codes out of range raise ValueError. Nothing is
// ever dereferenced on a guess.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game/gui/button.h"
#include "game/gui/exedit.h"
#include "game/gui/frame.h"
#include "game/gui/image.h"
#include "game/gui/label.h"
#include "game/gui/panel.h"
#include "game/gui/preview_link.h"
#include "game/gui/rich_label.h"
#include "game/gui/root_panels.h"
#include "game/gui/text_layout.h"
#include "game/gui/tips.h"
#include "game/gui/ui_factory.h"
#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/python/fault_trap.h"
#include "game/python/handles.h"
#include "game/python/modules.h"
#include "game/python/pyaudio.h"
#include "game/world/stuff.h"

namespace {

using namespace gamengine::gui;
using gamepy::object_kind;

// ---- handles and values ---------------------------------------------------------

uiobject* widget_of(long long h) {
    // Tries the widget kind first and the root_panel kind second, so a root panel's handle works
    // in the general widget methods too; release refuses it with a check of its own. A root panel
    // goes through toolkit_root to reach its uiobject, where a plain widget needs just the cast.
    // On failure the ValueError is already set, so callers return nullptr without adding an error.
    auto& registry = gamepy::engine_handles();
    uiobject* w = static_cast<uiobject*>(registry.find(h, object_kind::widget));
    if (w == nullptr) {
        w = toolkit_root(registry.find(h, object_kind::root_panel));
    }
    // A widget whose count reached 0 is being taken down.
    if (w == nullptr || w->m_ref <= 0) {
        PyErr_Format(PyExc_ValueError, "pyui: stale or unknown widget handle %lld", h);
        return nullptr;
    }
    return w;
}

template <class T>
T* as(long long h, const char* what) {
    // A null result means that an exception is pending: ValueError from widget_of for a bad
    // handle, or TypeError from here for a live widget of another class. Callers therefore pass
    // the null straight on.
    uiobject* w = widget_of(h);
    if (w == nullptr) return nullptr;
    // dynamic_cast also accepts classes derived from T, so a method written for panel serves
    // whatever is built on panel. The text in what plays no part in the test; it has to be kept in
    // step with T by hand, or the error names the wrong class.
    T* t = dynamic_cast<T*>(w);
    if (t == nullptr) PyErr_Format(PyExc_TypeError, "pyui: widget %lld is a %s, not a %s", h, w->type_name(), what);
    return t;
}

// Packs 0xRRGGBB into 16 bits: red, green and blue move down by 8, 5 and 3 bits, and the masks
// keep their top 5, 6 and 5 bits. 0xFF8040 gives 0xF800 | 0x0400 | 0x0008 = 0xFC08. The low bits
// are lost, so 0x070307 comes out as 0, the same as black. Bits above the lower 24 are masked away
// as well.
std::uint16_t rgb565(int v) {
    return std::uint16_t(((v >> 8) & 0xF800) | ((v >> 5) & 0x07E0) | ((v >> 3) & 0x001F));
}

// Both ends of the range are included, so 0 is a valid size. When this returns false the
// ValueError is set and the caller has to return nullptr at once.
bool size_ok(int w, int h) {
    if (w >= 0 && h >= 0 && w <= k_max_ui_size && h <= k_max_ui_size) return true;
    PyErr_Format(PyExc_ValueError, "pyui: size %d x %d outside 0..%d", w, h, k_max_ui_size);
    return false;
}

// Widget places from scripts: far enough for any screen, near enough that a
// deep tree's absolute position never overflows.
constexpr int k_max_coord = 1 << 20;
// The limit is 1048576 on either side of 0, both ends included. Even 2047 offsets of that size add
// up to 2146435072, which still fits a 32-bit int; one more would not. Code that writes a script's
// _x or _y has to pass this check first, as create and base_coord do.
bool coord_ok(int x, int y) {
    if (x >= -k_max_coord && x <= k_max_coord && y >= -k_max_coord && y <= k_max_coord) return true;
    PyErr_Format(PyExc_ValueError, "pyui: position %d, %d outside +-%d", x, y, k_max_coord);
    return false;
}

// A null text becomes None, which a script can tell from an empty string.
PyObject* text_result(const char* text) {
    if (text == nullptr) Py_RETURN_NONE;
    // With "replace", bytes that are not valid UTF-8 turn into U+FFFD, so reading a widget's text
    // raises no UnicodeDecodeError.
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

// x and y are left to ui_rect's own defaults. click_set_rect assigns the whole result, so it drops
// an offset the clickable rectangle had before and then grows the parent panel's rectangles to
// match.
ui_rect rect_of_size(int w, int h) {
    ui_rect r;
    r.w = w;
    r.h = h;
    return r;
}

PyObject* pair(int a, int b) { return Py_BuildValue("(ii)", a, b); }
PyObject* quad(int a, int b, int c, int d) { return Py_BuildValue("(iiii)", a, b, c, d); }

// The method bodies below follow a few shapes; these macros keep each to
// its one line of work. `w` is the checked widget of class T.
#define UI_GET(name, T, what, result)                     \
    PyObject* name(PyObject*, PyObject* args) {           \
        long long h = 0;                                  \
        if (!PyArg_ParseTuple(args, "L", &h)) return nullptr; \
        T* w = as<T>(h, what);                            \
        if (w == nullptr) return nullptr;                 \
        return result;                                    \
    }
// body is pasted in as a statement with w in scope, so it can be a call or an if. The preprocessor
// splits arguments at commas outside parentheses, and braces do not protect them. That is why the
// clickable label setters, which write the colour to the label and to its inner() label in one go,
// put the whole comma expression in parentheses.
#define UI_DO(name, T, what, body)                        \
    PyObject* name(PyObject*, PyObject* args) {           \
        long long h = 0;                                  \
        if (!PyArg_ParseTuple(args, "L", &h)) return nullptr; \
        T* w = as<T>(h, what);                            \
        if (w == nullptr) return nullptr;                 \
        body;                                             \
        Py_RETURN_NONE;                                   \
    }
// Of these macros just this one looks for a pending exception after the body, so a body that can
// raise belongs here. exedit_add_char relies on it: for 0 or 0x110000 it sets ValueError, adds
// nothing, and the wrapper returns nullptr. Without the check it would return None with an
// exception set, which Python reports as a SystemError.
#define UI_INT(name, T, what, body)                        \
    PyObject* name(PyObject*, PyObject* args) {            \
        long long h = 0;                                   \
        int v = 0;                                         \
        if (!PyArg_ParseTuple(args, "Li", &h, &v)) return nullptr; \
        T* w = as<T>(h, what);                             \
        if (w == nullptr) return nullptr;                  \
        body;                                              \
        if (PyErr_Occurred()) return nullptr;              \
        Py_RETURN_NONE;                                    \
    }
// Here v is an input to the query and not a value to store. The result expression has to make a
// new Python object, since it is returned as it stands.
#define UI_INT_GET(name, T, what, result)                  \
    PyObject* name(PyObject*, PyObject* args) {            \
        long long h = 0;                                   \
        int v = 0;                                         \
        if (!PyArg_ParseTuple(args, "Li", &h, &v)) return nullptr; \
        T* w = as<T>(h, what);                             \
        if (w == nullptr) return nullptr;                  \
        return result;                                     \
    }
// Both integers reach the body without a range check; pairs that are sizes go through UI_SIZE. The
// body gives a and b their meaning: set_button_selected treats a as a flag and passes b on
// unchanged.
#define UI_INT2(name, T, what, body)                             \
    PyObject* name(PyObject*, PyObject* args) {                  \
        long long h = 0;                                         \
        int a = 0, b = 0;                                        \
        if (!PyArg_ParseTuple(args, "Lii", &h, &a, &b)) return nullptr; \
        T* w = as<T>(h, what);                                   \
        if (w == nullptr) return nullptr;                        \
        body;                                                    \
        Py_RETURN_NONE;                                          \
    }
// The widget is checked before the size, and || stops at the first failure, so one exception is
// set and the body runs when both checks pass. With a = -1 the call raises ValueError and the
// widget keeps its former size.
#define UI_SIZE(name, T, what, body)                             \
    PyObject* name(PyObject*, PyObject* args) {                  \
        long long h = 0;                                         \
        int a = 0, b = 0;                                        \
        if (!PyArg_ParseTuple(args, "Lii", &h, &a, &b)) return nullptr; \
        T* w = as<T>(h, what);                                   \
        if (w == nullptr || !size_ok(a, b)) return nullptr;      \
        body;                                                    \
        Py_RETURN_NONE;                                          \
    }
// s points into the Python string and is sure to last just for this call, so a body that keeps the
// text has to copy it. A text with a zero character inside is refused by the s format with
// ValueError. In set_mouse_enter_wav an empty text clears the sound, "a.wav" with its 5 characters
// is stored, and ".wav" with 4 is printed as invalid while the former sound stays.
#define UI_TEXT(name, T, what, body)                               \
    PyObject* name(PyObject*, PyObject* args) {                    \
        long long h = 0;                                           \
        const char* s = nullptr;                                   \
        if (!PyArg_ParseTuple(args, "Ls", &h, &s)) return nullptr; \
        T* w = as<T>(h, what);                                     \
        if (w == nullptr) return nullptr;                          \
        body;                                                      \
        Py_RETURN_NONE;                                            \
    }

// ---- creation and release ----------------------------------------------------------

PyObject* create(PyObject*, PyObject* args) {
    // The refusals for position, parent and type come before creation, so they leave no widget
    // behind to clean up. After them the order is build, place, attach to the parent, register the
    // handle and set the dispatch object.
    PyObject* owner = nullptr;
    long long parent_handle = 0;
    const char* type = nullptr;
    const char* properties = nullptr;
    int x = 0, y = 0;
    if (!PyArg_ParseTuple(args, "OLsiis", &owner, &parent_handle, &type, &x, &y, &properties)) return nullptr;
    if (!coord_ok(x, y)) return nullptr;
    // Handle 0 gets a message of its own that names the widget type; the general lookup below
    // would report it as a stale or unknown handle.
    if (parent_handle == 0) {
        PyErr_Format(PyExc_ValueError, "pyui.create %s: no parent", type);
        return nullptr;
    }
    panel* parent = as<panel>(parent_handle, "panel");
    if (parent == nullptr) return nullptr;
    // A panel can be marked released while its count is still above 0, and then widget_of lets it
    // through. This check keeps new children from joining it.
    if (parent->_released) {
        PyErr_Format(PyExc_ValueError, "pyui.create %s: the parent panel is released", type);
        return nullptr;
    }
    // Sorting out unknown types here means that a null from create_uiobject stands for a known
    // type that could not be built, with the reason in error.
    if (!uiobject_type_known(type)) {
        PyErr_Format(PyExc_ValueError, "pyui.create: unknown widget type '%s'", type);
        return nullptr;
    }
    std::string error;
    uiobject* w = create_uiobject(properties, type, &error);
    if (w == nullptr) {
        PyErr_Format(PyExc_ValueError, "pyui.create %s: %s", type, error.c_str());
        return nullptr;
    }
    // The position in the call wins over one that the properties may have set. Writing the fields
    // directly is enough at this point, because w has no parent yet whose rectangles would have to
    // grow.
    if (x != w->_x || y != w->_y) w->_x = x, w->_y = y;
    attach_child(parent, w);
    // The widget is registered after it is attached, so no handle exists for a widget without its
    // parent. It also stores the number, so the handle can be read back from the widget itself.
    w->_script_handle = gamepy::engine_handles().add(w, object_kind::widget);
    // The argument tuple owns owner and this function just borrows it, so a reference that lasts
    // longer is for set_dispatch to take.
    w->set_dispatch(owner);
    return PyLong_FromLongLong(w->_script_handle);
}

PyObject* release(PyObject*, PyObject* args) {
    long long h = 0;
    // name serves the error text and the trace; the handle alone decides which widget is released.
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "Ls", &h, &name)) return nullptr;
    uiobject* w = widget_of(h);
    if (w == nullptr) return nullptr;
    // A root panel belongs to the program (its pointer outlives any script).
    if (dynamic_cast<panel_top*>(w) != nullptr)
        return PyErr_Format(PyExc_ValueError, "pyui.release %s: a root panel is not released by scripts", name);
    // snprintf cuts a long name to fit and still ends the text with a zero, so the length of a
    // script's name does not matter here.
    char trace[300];
    std::snprintf(trace, sizeof trace, "dump_releaseui %s ", name);
    // Declared after trace and before the release, so the trap is in place while the widget is
    // taken down and is destroyed before the text it was given.
    const script_fault_trap trap(trace, 0, false);
    w->release(0);
    Py_RETURN_NONE;
}

// ---- every widget ------------------------------------------------------------------

panel* parent_panel(uiobject* w) { return w->_parent ? w->_parent->as_panel() : nullptr; }

PyObject* base_coord(PyObject*, PyObject* args) {
    long long h = 0;
    int x = 0, y = 0;
    if (!PyArg_ParseTuple(args, "Lii", &h, &x, &y)) return nullptr;
    uiobject* w = widget_of(h);
    // The handle is tested first, so the range error is raised just for a live widget, and a
    // refused position leaves _x and _y as they were.
    if (w == nullptr || !coord_ok(x, y)) return nullptr;
    // An unchanged position skips the work on the parent. Otherwise the new place is stored before
    // grow_parent_rects is called with the widget. A widget without a panel as parent gets the new
    // numbers and nothing more.
    if (x != w->_x || y != w->_y) {
        w->_x = x, w->_y = y;
        if (panel* p = parent_panel(w)) grow_parent_rects(w, p);
    }
    Py_RETURN_NONE;
}

PyObject* base_zorder(PyObject*, PyObject* args) {
    long long h = 0;
    int z = 0;
    if (!PyArg_ParseTuple(args, "Li", &h, &z)) return nullptr;
    uiobject* w = widget_of(h);
    if (w == nullptr) return nullptr;
    // Goes through set_zorder and does not write _zorder here, unlike the plain fields of
    // base_coord. Repeating the present value does nothing.
    if (z != w->_zorder) set_zorder(w, z);
    Py_RETURN_NONE;
}

// These wrappers ask for uiobject, so the class check in as passes for whatever widget_of finds.
// base_get_rect gives (0, 0, 0, 0) for a widget that is not clickable and raises nothing, so a
// script has to know the class to tell that from an empty rectangle. base_get_coord returns the
// stored _x and _y, while base_abs_coord asks abs_position. base_is_hide reads the widget's own
// flag and base_is_real_hide asks any_parent_hidden, so the two can differ for one widget.
UI_GET(base_get_coord, uiobject, "widget", pair(w->_x, w->_y))
UI_GET(base_get_size, uiobject, "widget", pair(w->get_size()[0], w->get_size()[1]))
UI_GET(base_get_rect, uiobject, "widget",
       w->as_clickable() ? quad(w->as_clickable()->_rect.x, w->as_clickable()->_rect.y, w->as_clickable()->_rect.w,
                                w->as_clickable()->_rect.h)
                         : quad(0, 0, 0, 0))
UI_GET(base_get_zorder, uiobject, "widget", PyLong_FromLong(w->_zorder))
UI_GET(base_get_key, uiobject, "widget", pair(w->_key_x, w->_key_y))
UI_GET(base_abs_coord, uiobject, "widget", pair(abs_position(w).x, abs_position(w).y))
UI_INT(base_hide, uiobject, "widget", w->set_hide(v != 0 ? 1 : 0))
UI_GET(base_is_hide, uiobject, "widget", PyLong_FromLong(w->_hide != 0 ? 1 : 0))
UI_GET(base_is_real_hide, uiobject, "widget", PyLong_FromLong(any_parent_hidden(w) ? 1 : 0))
UI_DO(base_topmost, uiobject, "widget", w->raise())

PyObject* base_set_text(PyObject*, PyObject* args) {
    // Written out because no macro above parses a text together with a number. The order is the
    // same as in the macros: parse, look the handle up, act, return None.
    long long h = 0;
    const char* text = nullptr;
    int v = 0;
    if (!PyArg_ParseTuple(args, "Lsi", &h, &text, &v)) return nullptr;
    uiobject* w = widget_of(h);
    if (w == nullptr) return nullptr;
    w->set_text(text, v);
    Py_RETURN_NONE;
}

// The comma operator joins the trace print and the change into one expression, and the outer
// parentheses keep the macro from splitting it at its commas. The print comes first, so the number
// is on stdout even if set_font does not return.
UI_INT(base_set_font, uiobject, "widget", (std::printf("base_set_font %d\n", v), w->set_font(v)))
UI_GET(base_get_text, uiobject, "widget", text_result(w->get_text()))

PyObject* base_set_image(PyObject*, PyObject* args) {
    long long h = 0;
    const char* file = nullptr;
    const char* folder = nullptr;
    if (!PyArg_ParseTuple(args, "Lss", &h, &file, &folder)) return nullptr;
    // widget_of is enough because set_image is called through uiobject. The call is therefore not
    // refused with TypeError for a class that has no use for a picture.
    uiobject* w = widget_of(h);
    if (w == nullptr) return nullptr;
    w->set_image(file, folder);
    Py_RETURN_NONE;
}

// The test v != 0 comes before the narrowing to 8 bits: 256 sets the flag, where a plain cast
// would make it 0. base_set_need_update leaves a widget that is not a panel as it is and raises
// nothing.
UI_INT(base_set_capture_mouse, uiobject, "widget", w->_capture_mouse = std::uint8_t(v != 0))
UI_INT(base_set_need_update, uiobject, "widget",
       if (panel* p = w->as_panel()) p->_need_update = std::uint8_t(v != 0))

// ---- panels ------------------------------------------------------------------------

UI_GET(panel_get_rect, uiobject, "widget",
       w->as_panel() ? quad(w->as_panel()->_rect_panel.x, w->as_panel()->_rect_panel.y, w->as_panel()->_rect_panel.w,
                            w->as_panel()->_rect_panel.h)
                     : quad(0, 0, 0, 0))
UI_TEXT(panel_set_name, panel, "panel", w->_name = s)
UI_DO(panel_reset_rect, panel, "panel", w->_rect_panel = ui_rect{})
UI_INT(panel_set_can_raise_panel, panel, "panel", w->_can_raise_panel = std::uint8_t(v != 0))

// An id that names no live world object (0, stale or released) leaves the
// panel without a transform; a live object of another type raises and the
// present transform stays.
PyObject* panel_set_uitransform(PyObject*, PyObject* args) {
    long long h = 0;
    int id = 0;
    if (!PyArg_ParseTuple(args, "Li", &h, &id)) return nullptr;
    // The panel is resolved before the world object, so a bad handle raises whatever the id is.
    panel* p = as<panel>(h, "panel");
    if (p == nullptr) return nullptr;
    // g_Group can be null; an id is then treated like one that finds nothing, and the panel loses
    // its transform.
    gamengine::world::stuff* s = gamengine::world::g_Group ? gamengine::world::g_Group->find_live(id) : nullptr;
    // Casts from the world's object type to the interface a panel needs. A null s stays null, so
    // this line needs no test of its own.
    auto* found = dynamic_cast<panel_transform_link*>(s);
    // found is null both for a missing object and for one of the wrong type, so s has to tell them
    // apart. An id with no object passes on and sets a null transform; a live object of another
    // type raises before set_panel_transform is reached.
    if (s != nullptr && found == nullptr) {
        PyErr_Format(PyExc_TypeError, "pyui.panel_set_uitransform: world object %d is not a panel transform", id);
        return nullptr;
    }
    set_panel_transform(p, found);
    Py_RETURN_NONE;
}

// ---- clickable widgets ------------------------------------------------------------

UI_INT(click_disable, click_uiobject, "clickable widget", w->disable(v != 0))
UI_SIZE(click_set_rect, click_uiobject, "clickable widget", {
    w->_rect = rect_of_size(a, b);
    if (panel* p = parent_panel(w)) grow_parent_rects(w, p);
})
UI_INT(click_set_mode, click_uiobject, "clickable widget", click_uiobject::set_modal(v != 0, w))
UI_INT(click_set_modedrag, click_uiobject, "clickable widget", w->_mode_drag = std::uint8_t(v != 0))

PyObject* click_set_tips(PyObject*, PyObject* args) {
    long long h = 0;
    const char* text = nullptr;
    int type = 0;
    if (!PyArg_ParseTuple(args, "Lsi", &h, &text, &type)) return nullptr;
    click_uiobject* w = as<click_uiobject>(h, "clickable widget");
    if (w == nullptr) return nullptr;
    // The script's order is text and then type, while set_tips wants type, widget, text. It is
    // called on the class, so the widget goes in as an argument.
    click_uiobject::set_tips(type, w, text);
    Py_RETURN_NONE;
}

// ---- buttons ------------------------------------------------------------------------

UI_INT(button_play, button, "button", w->play(v != 0))
UI_INT2(set_button_selected, button, "button", w->set_selected(a != 0, b))

// ---- labels and boxes ---------------------------------------------------------------

UI_INT(label_set_color, label, "label", w->_color = rgb565(v))
UI_INT(label_set_color2, label, "label", w->_color2 = rgb565(v))
UI_INT(label_set_edge_color, label, "label", w->_edge_color = rgb565(v))
UI_GET(label_get_text_size, label, "label", pair(w->get_text_size().x, w->get_text_size().y))
UI_GET(clickablelabel_get_text_size, clickable_label, "clickable label",
       pair(w->get_text_size().x, w->get_text_size().y))
UI_INT(clickable_label_set_highlight_color, clickable_label, "clickable label", w->_highlight_color = rgb565(v))
UI_INT(clickable_label_set_color, clickable_label, "clickable label",
       (w->_normal_color = rgb565(v), w->inner()->_color = rgb565(v)))
UI_INT(clickable_label_set_edge_color, clickable_label, "clickable label",
       (w->_edge_color = rgb565(v), w->inner()->_edge_color = rgb565(v)))
UI_SIZE(rect_label_set_size, rect_label, "rect_label", w->set_size(a, b))
UI_SIZE(rect_click_label_set_size, rect_click_label, "rect_click_label", w->set_size(a, b))
UI_INT(rect_label_align, rect_label, "rect_label", w->align(v))
UI_INT(rect_click_label_align, rect_click_label, "rect_click_label", w->align(v))

PyObject* box_set_color(PyObject*, PyObject* args) {
    long long h = 0;
    int v = 0;
    if (!PyArg_ParseTuple(args, "Li", &h, &v)) return nullptr;
    // Two classes are accepted here, so the widget is fetched without a class check and tested by
    // the casts below; as<T> would refuse one of them.
    uiobject* w = widget_of(h);
    if (w == nullptr) return nullptr;
    // For a border the colour goes to set_box_color, the same call that border_set_box_color
    // makes, and set_border_color is not touched. Another class raises TypeError; PyErr_Format
    // returns null, so its result can be returned directly.
    if (auto* b = dynamic_cast<box*>(w))
        b->set_color(rgb565(v));
    else if (auto* e = dynamic_cast<border*>(w))
        e->set_box_color(rgb565(v));
    else
        return PyErr_Format(PyExc_TypeError, "pyui: widget %lld is a %s, not a box", h, w->type_name());
    Py_RETURN_NONE;
}
// Unlike box_set_color this has no branch for borders; they are sized through
// border_set_border_size, which takes a thickness as well.
UI_SIZE(box_set_size, box, "box", w->set_size(a, b))
UI_INT(box_set_alpha, box, "box", w->set_alpha(v))

// ---- borders ------------------------------------------------------------------------

UI_INT(border_set_border_color, border, "border", w->set_border_color(rgb565(v)))
UI_INT(border_set_box_color, border, "border", w->set_box_color(rgb565(v)))
PyObject* border_set_border_size(PyObject*, PyObject* args) {
    long long h = 0;
    int width = 0, height = 0, thick = 0;
    if (!PyArg_ParseTuple(args, "Liii", &h, &width, &height, &thick)) return nullptr;
    border* w = as<border>(h, "border");
    // size_ok(thick, 0) reuses the size check for a single number, so the thickness also has to
    // lie in 0..k_max_ui_size. Its error text then shows the thickness as a width: -1 reads as
    // "size -1 x 0".
    if (w == nullptr || !size_ok(width, height) || !size_ok(thick, 0)) return nullptr;
    // The script sends width, height and thickness, but the widget wants the thickness first:
    // border_set_border_size(h, 100, 40, 2) becomes set_border_size(2, 100, 40).
    w->set_border_size(thick, width, height);
    Py_RETURN_NONE;
}
// border takes its alpha and colours through setters, while the arcborder wrappers write the
// colours and the alpha straight into the fields. A change that has to react to a new arcborder
// colour therefore needs a setter first.
UI_INT(border_set_alpha, border, "border", w->set_alpha(v))
UI_INT(arcborder_set_border_color, arcborder, "arcborder", w->_border_colour = rgb565(v))
UI_INT(arcborder_set_box_color, arcborder, "arcborder", w->_fill_colour = rgb565(v))
UI_SIZE(arcborder_set_border_size, arcborder, "arcborder", w->set_border_size(a, b))
UI_INT(arcborder_set_alpha, arcborder, "arcborder", w->_alpha = v)

// ---- images -------------------------------------------------------------------------

PyObject* image_clip(PyObject*, PyObject* args) {
    long long h = 0;
    int x = 0, y = 0, cw = 0, ch = 0;
    if (!PyArg_ParseTuple(args, "Liiii", &h, &x, &y, &cw, &ch)) return nullptr;
    image* w = as<image>(h, "image");
    // The corner may be negative, since it passes the same +-k_max_coord check as a widget's
    // place.
    if (w == nullptr || !coord_ok(x, y)) return nullptr;
    // An empty clip is allowed, so 0 passes here, while image_zoom asks for at least 1. The upper
    // limit is k_max_zoom_side and not the k_max_ui_size of size_ok, so the test is written out.
    if (cw < 0 || ch < 0 || cw > k_max_zoom_side || ch > k_max_zoom_side)
        return PyErr_Format(PyExc_ValueError, "pyui.image_clip: size %d x %d outside 0..%d", cw, ch,
                            k_max_zoom_side);
    w->clip(ui_rect{x, y, cw, ch});
    Py_RETURN_NONE;
}
PyObject* image_zoom(PyObject*, PyObject* args) {
    long long h = 0;
    int zw = 0, zh = 0, mode = 0;
    if (!PyArg_ParseTuple(args, "Liii", &h, &zw, &zh, &mode)) return nullptr;
    image* w = as<image>(h, "image");
    if (w == nullptr) return nullptr;
    // Asking for 0 x 0 raises and does not end a zoom; image_release_zoom is the call for that.
    // mode is handed to the image as it came.
    if (zw < 1 || zh < 1 || zw > k_max_zoom_side || zh > k_max_zoom_side)
        return PyErr_Format(PyExc_ValueError, "pyui.image_zoom: size %d x %d outside 1..%d", zw, zh,
                            k_max_zoom_side);
    w->zoom(zw, zh, mode);
    Py_RETURN_NONE;
}
UI_DO(image_release_zoom, image, "image", w->release_zoom())
UI_INT(image_set_gray, image, "image", w->set_gray(v))

PyObject* set_alpha(PyObject*, PyObject* args) {
    long long h = 0;
    int v = 0;
    if (!PyArg_ParseTuple(args, "Li", &h, &v)) return nullptr;
    uiobject* w = widget_of(h);
    if (w == nullptr) return nullptr;
    // Both alphas are opacities: kept within 0..255.
    v = std::clamp(v, 0, 255);
    // An image takes the value in two places, through set_alpha and in _pal_alpha, and both must
    // get the same number; an animate has just _pal_alpha set. After the clamp 300 arrives as 255
    // and -5 as 0. Another class raises TypeError.
    if (auto* im = dynamic_cast<image*>(w))
        im->set_alpha(v), im->_pal_alpha = v;
    else if (auto* an = dynamic_cast<animate*>(w))
        an->_pal_alpha = v;
    else
        return PyErr_Format(PyExc_TypeError, "pyui: widget %lld is a %s, not an image", h, w->type_name());
    Py_RETURN_NONE;
}
UI_INT(image_pal, image, "image", w->set_pal(v))

PyObject* set_image_by_panel(PyObject*, PyObject* args) {
    long long hi = 0, hp = 0;
    if (!PyArg_ParseTuple(args, "LL", &hi, &hp)) return nullptr;
    // Both handles are resolved before anything is drawn. The image comes first, so with two bad
    // handles the error speaks of the image.
    image* im = as<image>(hi, "image");
    if (im == nullptr) return nullptr;
    panel* p = as<panel>(hp, "panel");
    if (p == nullptr) return nullptr;
    // A panel without a transform is not an error: nothing is drawn into the image and the script
    // still gets None. The script therefore cannot tell from the result whether a picture was
    // made.
    if (panel_transform_link* t = p->_transform) t->render_into(im);
    Py_RETURN_NONE;
}
UI_INT(image_use_real_coord, image, "image", w->_real_coord = std::uint8_t(v != 0))
UI_INT(set_test_cover_by_rect, image, "image", (void)v)

// ---- edit boxes ---------------------------------------------------------------------

UI_INT(exedit_active, exedit, "edit box", w->set_active(v != 0))
UI_DO(exedit_clear, exedit, "edit box", w->clear())
UI_INT(exedit_add_char, exedit, "edit box", {
    if (v <= 0 || v > 0x10FFFF)
        PyErr_Format(PyExc_ValueError, "pyui.exedit_add_char: %d is not a character", v);
    else
        w->add_char(v);
})
UI_TEXT(exedit_add_text, exedit, "edit box", w->add_text(s))
UI_GET(exedit_is_active, exedit, "edit box", PyLong_FromLong(w->is_active() ? 1 : 0))
UI_SIZE(exedit_set_show_size, exedit, "edit box", w->set_show_size(a, b))
UI_INT(exedit_set_color, exedit, "edit box", {
    w->_color = rgb565(v);
    if (w->_layout) w->_layout->current_color = w->_layout->default_color = rgb565(v);
})
UI_INT(exedit_set_max_count, exedit, "edit box", w->set_max_count(v))
UI_INT(exedit_set_disable_context, exedit, "edit box", w->set_disable_context(v != 0))

PyObject* exedit_adjust_panel(PyObject*, PyObject* args) {
    long long he = 0, hp = 0;
    float fraction = 0;
    int offset = 0;
    // The f format accepts a Python int as well as a float, so 1 works as the fraction. The value
    // is narrowed to a C float.
    if (!PyArg_ParseTuple(args, "LLfi", &he, &hp, &fraction, &offset)) return nullptr;
    exedit* e = as<exedit>(he, "edit box");
    if (e == nullptr) return nullptr;
    panel* p = as<panel>(hp, "panel");
    if (p == nullptr) return nullptr;
    // Reached when both handles are live and of the right class, so a failed call leaves the edit
    // box's present adjustment alone.
    e->set_adjust(p, fraction, offset);
    Py_RETURN_NONE;
}
// adjusted_edit is shared by the edit boxes, and restore_adjust_panel takes no argument, so it
// acts on whichever box is adjusted at the moment. The comparison keeps a late call for one box
// from undoing the adjustment of another; such a call returns None and changes nothing. The panel
// is put back before click runs, so the click finds it at its restored place.
UI_DO(exedit_adjust_end, exedit, "edit box", if (exedit::adjusted_edit == w) {
    exedit::restore_adjust_panel();
    w->click();
})
UI_DO(exedit_down, exedit, "edit box", w->focus())

// ---- rich labels --------------------------------------------------------------------

UI_TEXT(rich_label_add_text, rich_label, "rich label", w->add_text(s))
UI_INT(rich_label_set_color, rich_label, "rich label", w->set_color(rgb565(v)))
UI_INT(rich_label_set_color2, rich_label, "rich label", w->set_color2(rgb565(v)))
UI_INT(rich_label_set_edge_color, rich_label, "rich label", w->set_edge_color(rgb565(v)))
UI_INT(rich_label_set_font, rich_label, "rich label", w->set_font_id(v))
UI_INT(rich_label_enable_mouse_enter, rich_label, "rich label", w->enable_mouse_enter(v != 0))
UI_DO(rich_label_clear, rich_label, "rich label", w->clear())
UI_GET(rich_label_get_click_id, rich_label, "rich label", PyLong_FromLong(w->get_click_id()))
UI_GET(rich_label_get_line_height, rich_label, "rich label", PyLong_FromLong(w->get_line_height()))
UI_INT_GET(rich_label_get_line_item_amount, rich_label, "rich label", PyLong_FromLong(w->get_line_item_amount(v)))
UI_INT_GET(rich_label_get_current_line_height, rich_label, "rich label",
           PyLong_FromLong(w->get_current_line_height(v)))
UI_GET(rich_label_get_real_height, rich_label, "rich label", PyLong_FromLong(w->get_real_height()))
UI_INT(rich_label_set_show_item_amount, rich_label, "rich label", w->set_show_item_amount(v))
UI_SIZE(rich_label_set_show_size, rich_label, "rich label", w->set_show_size(a, b))
UI_TEXT(rich_label_set_icon_path, rich_label, "rich label", w->set_icon_path(s))
UI_INT(rich_label_set_change, rich_label, "rich label", w->set_change(v != 0))
UI_GET(rich_label_get_text_size, rich_label, "rich label", pair(w->get_text_size().width, w->get_text_size().height))
UI_INT(rich_label_set_enable_image, rich_label, "rich label", w->set_enable_image(v != 0))
UI_INT(rich_label_draw_lines, rich_label, "rich label", w->draw_lines(v))
UI_INT(rich_rect_set_begin_line, rich_rect, "rich_rect", w->set_begin_line(v))
UI_GET(rich_rect_get_begin_line, rich_rect, "rich_rect", PyLong_FromLong(w->get_begin_line()))
UI_GET(rich_rect_get_line_amount, rich_label, "rich label", PyLong_FromLong(w->get_line_amount()))
UI_INT2(rich_line_set_show_begin_pos, rich_line, "rich_line", w->set_show_begin_pos(a, b))
UI_INT(rich_labal_set_line_sapce, rich_label, "rich label", w->set_line_space(v))

// The typed text of a player made safe to show in a rich label.
PyObject* escape_typed_text(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    // Qualified because the plain name would find this wrapper first. The result is a string of
    // its own, so text need not outlive the call.
    const std::string out = gamengine::gui::escape_typed_text(text);
    return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "replace");
}

// ---- animations ---------------------------------------------------------------------

UI_INT(animate_pal, animate, "animation", w->set_pal(v))
UI_GET(animate_get_frame, animate, "animation", PyLong_FromLong(w->frame_count()))
UI_GET(animate_get_total_frame, animate, "animation", PyLong_FromLong(w->total_time()))
UI_GET(animate_get_cur_frame, animate, "animation", PyLong_FromLong(w->_frame))
UI_INT(animate_set_frame, animate, "animation", w->set_frame(v))
UI_INT(animate_set_cur_frame, animate, "animation", w->set_cur_frame(v))
UI_INT(animate_set_end_frame, animate, "animation", w->set_end_frame(v))
UI_INT(animate_set_play_time, animate, "animation", w->set_play_time(v))
UI_INT(set_animate_speed, animate, "animation", w->set_speed(v))
UI_INT(animate_play, animate, "animation", w->play(v != 0))

// ---- figure previews ----------------------------------------------------------------

UI_INT(character_set_character, figure_preview, "character", w->set_character(v))
UI_GET(character_get_direction, figure_preview, "character", PyLong_FromLong(w->direction_count()))
UI_INT(character_set_direction, figure_preview, "character", w->set_direction(v))
UI_INT2(character_set_horse, figure_preview, "character", w->set_horse(a, b))
UI_INT(character_set_fabao, figure_preview, "character", w->set_fabao(v))
UI_INT(character_set_alpha, figure_preview, "character", w->set_alpha(v))
UI_TEXT(character_set_action, figure_preview, "character", w->set_action(s))
UI_INT2(character_set_part_index, figure_preview, "character", w->set_part_index(a, b))
UI_TEXT(character_set_color_project, figure_preview, "character", {
    const argument t(s);
    w->set_color_project(t.get("part").as_int(), t.get("pal_flag").as_int(), t.get("hpal").as_int(),
                         t.get("lpal").as_int());
})

// ---- sounds, tooltip, fonts ---------------------------------------------------------

UI_TEXT(set_mouse_enter_wav, uiobject, "widget", {
    const std::size_t n = std::strlen(s);
    if (n == 0)
        w->_enter_wav.clear();
    else if (n >= 5 && std::strcmp(s + n - 4, ".wav") == 0)
        w->_enter_wav = s;
    else
        std::printf("invalid wav %s\n", s);
})
UI_TEXT(set_mouse_click_wav, uiobject, "widget", w->_click_wav = s)
UI_DO(play_mouse_enter_wav, uiobject, "widget", if (!w->_enter_wav.empty()) play_skin_sound(w->_enter_wav.c_str()))
UI_DO(play_mouse_click_wav, uiobject, "widget", if (!w->_click_wav.empty()) play_skin_sound(w->_click_wav.c_str()))

PyObject* tips_hide(PyObject*, PyObject*) {
    // Needs no handle, since it acts on the tooltip from get_tips() and not on a widget. Its table
    // row is written out because M would register it with METH_VARARGS.
    get_tips().hide();
    Py_RETURN_NONE;
}

PyObject* font_init_linesign(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    // text belongs to the argument string and is sure to last just for this call. No widget is
    // involved, so one call can come before the first create.
    set_line_signs(text);
    Py_RETURN_NONE;
}

// #name makes the script's name from the C++ name, so renaming a function also renames what
// scripts call. That goes for odd spellings too: rich_labal_set_line_sapce has to stay as it is
// while scripts use it.
#define M(name) {#name, name, METH_VARARGS, nullptr}
// A wrapper is out of the scripts' reach until it has a row here. edit_active and edit_clear are
// second names for exedit_active and exedit_clear, written without M because the two names differ.
// Python reads the table up to the row of nulls, so new rows go above that one.
PyMethodDef k_methods[] = {
    M(create),
    M(release),
    M(base_coord),
    M(base_zorder),
    M(base_get_coord),
    M(base_get_size),
    M(base_get_rect),
    M(panel_get_rect),
    M(base_get_zorder),
    M(base_get_key),
    M(base_abs_coord),
    M(base_hide),
    M(base_is_hide),
    M(base_is_real_hide),
    M(base_topmost),
    M(base_set_text),
    M(base_set_font),
    M(base_get_text),
    M(base_set_image),
    M(base_set_capture_mouse),
    M(base_set_need_update),
    M(panel_set_name),
    M(panel_reset_rect),
    M(panel_set_uitransform),
    M(panel_set_can_raise_panel),
    M(click_disable),
    M(click_set_rect),
    M(click_set_mode),
    M(click_set_modedrag),
    M(click_set_tips),
    M(button_play),
    M(label_set_color),
    M(label_set_color2),
    M(label_set_edge_color),
    M(label_get_text_size),
    M(clickablelabel_get_text_size),
    M(clickable_label_set_highlight_color),
    M(clickable_label_set_color),
    M(clickable_label_set_edge_color),
    M(rect_label_set_size),
    M(rect_click_label_set_size),
    M(rect_label_align),
    M(rect_click_label_align),
    {"edit_active", exedit_active, METH_VARARGS, nullptr},
    {"edit_clear", exedit_clear, METH_VARARGS, nullptr},
    M(exedit_adjust_panel),
    M(exedit_adjust_end),
    M(exedit_down),
    M(exedit_active),
    M(exedit_clear),
    M(exedit_add_char),
    M(exedit_add_text),
    M(exedit_is_active),
    M(exedit_set_show_size),
    M(exedit_set_color),
    M(exedit_set_max_count),
    M(exedit_set_disable_context),
    M(image_clip),
    M(image_zoom),
    M(image_release_zoom),
    M(image_set_gray),
    M(set_alpha),
    M(image_pal),
    M(set_image_by_panel),
    M(image_use_real_coord),
    M(set_test_cover_by_rect),
    M(box_set_color),
    M(box_set_size),
    M(box_set_alpha),
    M(border_set_border_color),
    M(border_set_box_color),
    M(border_set_border_size),
    M(border_set_alpha),
    M(arcborder_set_border_color),
    M(arcborder_set_box_color),
    M(arcborder_set_border_size),
    M(arcborder_set_alpha),
    M(rich_label_add_text),
    M(rich_label_set_color),
    M(rich_label_set_color2),
    M(rich_label_set_edge_color),
    M(rich_label_set_font),
    M(rich_label_enable_mouse_enter),
    M(rich_label_clear),
    M(rich_label_get_click_id),
    M(rich_label_get_line_height),
    M(rich_label_get_line_item_amount),
    M(rich_label_get_current_line_height),
    M(rich_label_get_real_height),
    M(rich_label_set_show_item_amount),
    M(rich_label_set_show_size),
    M(rich_label_set_icon_path),
    M(rich_label_set_change),
    M(rich_label_get_text_size),
    M(rich_label_set_enable_image),
    M(rich_label_draw_lines),
    M(rich_rect_set_begin_line),
    M(rich_rect_get_begin_line),
    M(rich_rect_get_line_amount),
    M(rich_line_set_show_begin_pos),
    M(rich_labal_set_line_sapce),
    M(animate_pal),
    M(animate_get_frame),
    M(animate_get_total_frame),
    M(animate_get_cur_frame),
    M(animate_set_frame),
    M(animate_set_cur_frame),
    M(animate_set_end_frame),
    M(animate_set_play_time),
    M(set_animate_speed),
    M(animate_play),
    M(character_set_character),
    M(character_get_direction),
    M(character_set_direction),
    M(character_set_horse),
    M(character_set_fabao),
    M(character_set_alpha),
    M(character_set_action),
    M(character_set_part_index),
    M(character_set_color_project),
    M(set_mouse_enter_wav),
    M(set_mouse_click_wav),
    M(play_mouse_enter_wav),
    M(play_mouse_click_wav),
    {"tips_hide", tips_hide, METH_NOARGS, nullptr},
    M(font_init_linesign),
    M(set_button_selected),
    M(escape_typed_text),
    {nullptr, nullptr, 0, nullptr},
};
#undef M

// The -1 tells Python that the module has no per-module state and does not support
// sub-interpreters, which fits code that works on one shared registry of widgets.
PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pyui", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Creates the module and nothing else: no widget or handle is made until a script calls create,
// and the root panels have to be registered elsewhere.
PyObject* PyInit_pyui() { return PyModule_Create(&k_module); }
