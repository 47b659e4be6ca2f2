// The module pyworld: the scripts create, command, query and release world
// objects by id. An object crosses to the script as its handle in the
// live-object registry, never as an address; ids from the script are looked
// up in g_Group before anything is touched.
#include <cstdio>
#include <string>

#include "engine/win32/main.h"
#include "game/map/gamemap.h"
#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/python/modules.h"
#include "game/world/stuff.h"
#include "game/world/stuff_factory.h"
#include "game/world/stuffobject.h"

namespace {

using gamengine::world::g_Group;
using gamengine::world::stuff;

constexpr const char* k_source = "python\\pyworld.cpp";

// The script object this module set as the map's event receiver; the
// module holds its reference.
PyObject* g_map_obj = nullptr;

void report(const char* expression, int line, const char* message, int id) {
    assert_report_num(message, id, k_source, line, expression);
}

stuff* live(int id) { return g_Group ? g_Group->find_live(id) : nullptr; }

PyObject* create_stuff(PyObject*, PyObject* args) {
    const char* type = nullptr;
    const char* properties = nullptr;
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "ssO", &type, &properties, &object)) return nullptr;
    // A property text that does not read creates nothing: the pairs after
    // the fault would be lost without a word. A bare word as a value ends
    // the text, as the table's own parse does, and is named.
    std::string stopped;
    const std::string bad = game::world::malformed_property(properties, &stopped);
    if (!bad.empty()) {
        std::printf("pyworld.create_stuff error! %s bad property %s\n", type, bad.c_str());
        Py_RETURN_NONE;
    }
    if (!stopped.empty())
        log_printf("world", "create_stuff %s: the property text ends at '%s' (its value is a bare word)", type,
                   stopped.c_str());
    stuff* s = nullptr;
    {
        argument table(properties);
        const game::world::script_object_arg lend(table, object);
        s = game::world::create_stuff_by_type(table, type);
    }
    if (s == nullptr) {
        assert_report("", "0", k_source, 160, "obj");
        std::printf("pyworld.create_stuff error! %s\n", type);
        Py_RETURN_NONE;
    }
    return Py_BuildValue("(Li)", static_cast<long long>(s->handle()), s->id());
}

PyObject* release_stuff(PyObject*, PyObject* args) {
    int id = 0;
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "is", &id, &name)) return nullptr;
    if (stuff* s = live(id)) {
        s->release();
    } else {
        report("s", 180, name, id);
        std::printf("pyworld.release_stuff error! %d %s\n", id, name);
    }
    Py_RETURN_NONE;
}

PyObject* create_command(PyObject*, PyObject* args) {
    int id = 0, unused = 0;
    const char* command = nullptr;
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "issi", &id, &command, &text, &unused)) return nullptr;
    if (g_ExitRequest) Py_RETURN_NONE;
    if (stuff* s = live(id)) {
        g_Group->push_command(s, command, text);
    } else {
        report("obj", 200, command, id);
        std::printf("pyworld.create_command error! %d %s\n", id, command);
    }
    Py_RETURN_NONE;
}

PyObject* do_command(PyObject*, PyObject* args) {
    int id = 0;
    const char* command = nullptr;
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "iss", &id, &command, &text)) return nullptr;
    if (g_ExitRequest) Py_RETURN_NONE;
    if (stuff* s = live(id)) {
        const argument table(text);
        s->on_command(hash_string(command), table);
    } else {
        report("obj", 230, command, id);
        std::printf("pyworld.do_command error! %d %s\n", id, command);
    }
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* set_map_obj(PyObject*, PyObject* args) {
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O", &object)) return nullptr;
    Py_INCREF(object);
    PyObject* old = g_map_obj;
    g_map_obj = object;
    if (game::map::g_map) game::map::g_map->script_object = object;
    Py_XDECREF(old);
    Py_RETURN_NONE;
}

PyObject* result_to_script(const var& r) {
    switch (r.type) {
        case var::type_string:
            return PyUnicode_DecodeUTF8(r.text.data(), static_cast<Py_ssize_t>(r.text.size()), "replace");
        case var::type_int:
            return PyLong_FromLong(r.as_int());
        case var::type_point: {
            const var_point p = r.as_point();
            return Py_BuildValue("(ii)", p.x, p.y);
        }
        default:
            Py_RETURN_NONE;
    }
}

PyObject* get_attr(PyObject*, PyObject* args) {
    int id = 0;
    const char* name = nullptr;
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "iss", &id, &name, &text)) return nullptr;
    const argument table(text);
    stuff* s = g_Group ? g_Group->find(id) : nullptr;  // released ones too, until deleted
    if (s == nullptr) {
        report("w", 270, name, id);
        std::printf("pyworld.get_attr error! %d %s\n", id, name);
        Py_RETURN_NONE;
    }
    s->on_command(hash_string(name), table);
    if (PyErr_Occurred()) return nullptr;
    // Only the scriptable objects carry a result field; the registry's root
    // class answers nothing.
    if (!s->scriptable()) Py_RETURN_NONE;
    return result_to_script(static_cast<game::world::stuffobject*>(s)->result());
}

PyObject* get_cover_object(PyObject*, PyObject* args) {
    int x = 0, y = 0;
    PyObject* ids = nullptr;
    if (!PyArg_ParseTuple(args, "iiO!", &x, &y, &PyList_Type, &ids)) return nullptr;
    if (PyList_GET_SIZE(ids) < 1) Py_RETURN_NONE;
    // A copy of the items: a hit test may not change what is walked.
    PyObject* items = PySequence_Fast(ids, "a list of ids");
    if (items == nullptr) return nullptr;
    PyObject* out = PyList_New(0);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
    for (Py_ssize_t i = 0; out != nullptr && i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items, i);
        if (!PyLong_Check(item)) continue;
        int overflow = 0;
        const long id = PyLong_AsLongAndOverflow(item, &overflow);
        if (overflow != 0 || id < INT32_MIN || id > INT32_MAX) continue;
        stuff* s = live(static_cast<int>(id));
        if (s == nullptr || !s->scriptable()) continue;
        if (!game::world::hit_test_at(static_cast<game::world::stuffobject*>(s), {x, y}, 1)) continue;
        if (PyList_Append(out, item) != 0) Py_CLEAR(out);
    }
    Py_DECREF(items);
    return out;
}

PyMethodDef k_methods[] = {
    {"create_stuff", create_stuff, METH_VARARGS, nullptr},
    {"release_stuff", release_stuff, METH_VARARGS, nullptr},
    {"create_command", create_command, METH_VARARGS, nullptr},
    {"do_command", do_command, METH_VARARGS, nullptr},
    {"set_map_obj", set_map_obj, METH_VARARGS, nullptr},
    {"get_attr", get_attr, METH_VARARGS, nullptr},
    {"get_cover_object", get_cover_object, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The interpreter is going away: the map must not keep a script object of
// it. Runs first thing in the interpreter's finalisation (while it can still
// collect what the object held) and again when the module is freed.
void drop_map_obj() {
    PyObject* old = g_map_obj;
    g_map_obj = nullptr;
    if (game::map::g_map && game::map::g_map->script_object == old) game::map::g_map->script_object = nullptr;
    Py_XDECREF(old);
}
void free_module(void*) { drop_map_obj(); }
PyObject* at_exit(PyObject*, PyObject*) {
    drop_map_obj();
    Py_RETURN_NONE;
}
PyMethodDef k_at_exit = {"_drop_map_obj", at_exit, METH_NOARGS, nullptr};

PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pyworld", nullptr, 0, k_methods, nullptr, nullptr, nullptr,
                        free_module};

}  // namespace

void pyworld_attach_map_object() {
    if (game::map::g_map && g_map_obj) game::map::g_map->script_object = g_map_obj;
}

PyObject* PyInit_pyworld() {
    PyObject* module = PyModule_Create(&k_module);
    if (module == nullptr) return nullptr;
    // Registered with the interpreter's exit functions, which run before
    // its objects are torn down.
    PyObject* hook = PyCFunction_New(&k_at_exit, nullptr);
    PyObject* atexit = PyImport_ImportModule("atexit");
    PyObject* done = hook && atexit ? PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
    Py_XDECREF(done);
    Py_XDECREF(atexit);
    Py_XDECREF(hook);
    if (done == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
