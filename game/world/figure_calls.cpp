/*
 * Routes the figures' script calls through g_hooks, a replaceable table of function pointers that
 * starts as a copy of the script host's own. The figure_call overloads pick the format that fits
 * their ints and pad the rest with 0. The frame number comes from the hook, else from the
 * registered counter, else is 1.
 */
#include "game/world/figure_calls.h"

#include "game/python/gamepy.h"

namespace game::world {

namespace {

void host_method(stuffobject* object, const char* name, const char* format, int a, int b, int c) {
    PyObject* script = object ? object->script_object() : nullptr;
    if (script == nullptr) return;
    // The script object stays alive across the call even when the script
    // drops its last reference to it.
    Py_INCREF(script);
    run_method(script, name, "", nullptr, format, a, b, c);
    Py_DECREF(script);
}

void host_trace_path(const std::vector<point>& route) {
    if (!interpreter_running()) return;
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(route.size()));
    if (tuple == nullptr) {
        PyErr_Clear();
        return;
    }
    for (size_t i = 0; i < route.size(); ++i) {
        PyObject* pair = Py_BuildValue("(ii)", route[i].x, route[i].y);
        if (pair == nullptr) {
            PyErr_Clear();
            Py_DECREF(tuple);
            return;
        }
        // The tuple takes over the reference to pair, so pair gets no Py_DECREF of its own;
        // releasing the tuple also frees the pairs placed before a failure.
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), pair);
    }
    run_function("gamemap", "trace_path", "", nullptr, "(O)", tuple);
    Py_DECREF(tuple);
}

const figure_call_hooks k_host{host_method, host_trace_path, nullptr};
figure_call_hooks g_hooks = k_host;
int (*g_frame_counter)() = nullptr;

}  // namespace

// Copies the struct, so the caller need not keep it. A null method or trace_path is filled in
// because both are called unchecked; a null frame_number stays and leads to the counter.
void set_figure_call_hooks(const figure_call_hooks* hooks) {
    g_hooks = hooks ? *hooks : k_host;
    if (!g_hooks.method) g_hooks.method = host_method;
    if (!g_hooks.trace_path) g_hooks.trace_path = host_trace_path;
}

void figure_call(stuffobject* object, const char* name) { g_hooks.method(object, name, "()", 0, 0, 0); }
void figure_call(stuffobject* object, const char* name, int a) { g_hooks.method(object, name, "(i)", a, 0, 0); }
void figure_call(stuffobject* object, const char* name, int a, int b) {
    g_hooks.method(object, name, "(ii)", a, b, 0);
}
void figure_call(stuffobject* object, const char* name, int a, int b, int c) {
    g_hooks.method(object, name, "(iii)", a, b, c);
}
void figure_trace_path(const std::vector<point>& route) { g_hooks.trace_path(route); }
int figure_frame_number() {
    if (g_hooks.frame_number) return g_hooks.frame_number();
    return g_frame_counter ? g_frame_counter() : 1;
}
void set_figure_frame_counter(int (*counter)()) { g_frame_counter = counter; }

}  // namespace game::world
