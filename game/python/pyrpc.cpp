// The module pyrpc over the message codec and the connection.
#include "game/python/pyrpc.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "game/misc/logs.h"
#include "game/net/codec.h"
#include "game/net/connection.h"
#include "game/python/fault_trap.h"
#include "game/python/handles.h"
#include "game/python/modules.h"
#include "game/python/py_codec.h"

namespace {

// Carries messages between the scripts and the connection. loadpto reads a protocol file through
// g_loader, keeps it in g_files and gives the scripts a handle for each entry. remotecall looks
// such a handle up, turns a Python value into a codec tree and then into bytes, and sends them.
// For an incoming frame rpc_callback wraps the body in a short-lived handle and calls the script,
// which can pass it to decode for the opposite trip. A loader has to be set before loadpto can
// succeed, and a callable before frames reach a script.
pto_loader g_loader = nullptr;
// An owned reference, or null while no script listens.
PyObject* g_callback = nullptr;
// Held by pointer, so growth of the vector moves no pto_file: the entry handles point into them.
std::vector<std::unique_ptr<korpc::pto_file>> g_files;
std::vector<gamepy::handle> g_entry_handles;

// A view of bytes owned by the caller of rpc_callback; it copies nothing and must not outlive that
// call.
struct rpc_body {
    const std::uint8_t* data;
    std::uint32_t length;
};

const korpc::pto_entry* entry_from(PyObject* object) {
    const long long h = PyLong_AsLongLong(object);
    // A failed conversion also returns -1, so a pending Python error is what settles it.
    if (h == -1 && PyErr_Occurred()) return nullptr;
    return static_cast<const korpc::pto_entry*>(gamepy::object_from_script(h, gamepy::object_kind::pto_entry));
}

void free_pto_all() {
    // Handles go first, so none is left pointing at an entry once g_files frees it.
    for (gamepy::handle h : g_entry_handles) gamepy::engine_handles().remove(h);
    g_entry_handles.clear();
    g_files.clear();
}

PyObject* loadpto(PyObject*, PyObject* args) {
    const char* name = nullptr;
    const char* pack = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &name, &pack)) return nullptr;
    if (g_files.size() >= static_cast<std::size_t>(k_max_pto_files)) {
        PyErr_Format(PyExc_RuntimeError, "Too many protocol files: %s.", name);
        return nullptr;
    }
    int size = 0;
    // The loader must hand back memory from new[]: it is freed with delete[] on failure and owned
    // by a unique_ptr after that. With no loader set the call ends like a file that cannot be
    // opened.
    char* bytes = g_loader != nullptr ? g_loader(name, pack, &size) : nullptr;
    if (bytes == nullptr || size <= 0) {
        delete[] bytes;
        PyErr_Format(PyExc_RuntimeError, "Cannot open protocol file %s.", name);
        return nullptr;
    }
    std::unique_ptr<std::uint8_t[]> owned(reinterpret_cast<std::uint8_t*>(bytes));
    auto file = korpc::load_pto(std::move(owned), static_cast<std::size_t>(size));
    if (file == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "Cannot open protocol file %s.", name);
        return nullptr;
    }
    PyObject* ids = PyDict_New();
    PyObject* names = PyDict_New();
    if (ids == nullptr || names == nullptr) {
        Py_XDECREF(ids);
        Py_XDECREF(names);
        return nullptr;
    }
    // Ids count from 1 in file order: for the third entry ids[3] is its handle and names[its name]
    // is 3.
    long id = 0;
    for (korpc::pto_entry& e : file->entries) {
        ++id;
        const gamepy::handle h = gamepy::engine_handles().add(&e, gamepy::object_kind::pto_entry);
        g_entry_handles.push_back(h);
        PyObject* key = PyLong_FromLong(id);
        PyObject* object = PyLong_FromLongLong(h);
        const bool ok = key != nullptr && object != nullptr && PyDict_SetItem(ids, key, object) == 0 &&
                        PyDict_SetItemString(names, e.name, key) == 0;
        Py_XDECREF(key);
        Py_XDECREF(object);
        if (!ok) {
            Py_DECREF(ids);
            Py_DECREF(names);
            // Handles of the entries handled so far are already registered, so the file must stay
            // alive until closepto voids them.
            g_files.push_back(std::move(file));
            return nullptr;
        }
    }
    g_files.push_back(std::move(file));
    // N gives both dictionary references to the tuple, so no decref follows.
    return Py_BuildValue("(NN)", ids, names);
}

PyObject* closepto(PyObject*, PyObject*) {
    free_pto_all();
    Py_RETURN_NONE;
}

PyObject* remotecall(PyObject*, PyObject* args) {
    unsigned int command = 0;
    PyObject* entry_object = nullptr;
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "IOO", &command, &entry_object, &value)) return nullptr;
    const korpc::pto_entry* entry = entry_from(entry_object);
    if (entry == nullptr) return nullptr;
    korpc::RObject* tree = nullptr;
    // In the codec's naming py_decode goes from Python to the tree, and py_encode from the tree to
    // Python.
    if (korpc::py_decode(*entry, &tree, value) != 0) {
        PyErr_Format(PyExc_RuntimeError, "%s: python decode failed.", entry->name);
        return nullptr;
    }
    const std::uint8_t* body = nullptr;
    std::uint32_t size = 0;
    const int encoded = korpc::bin_encode(*entry, tree, &body, &size);
    // The body is sent after this release, so it must not lie in memory that the tree owns.
    tree->release();
    if (encoded != 0) {
        PyErr_SetString(PyExc_RuntimeError, "bin encode failed.");
        return nullptr;
    }
    // Bodies the frame cannot carry are refused by net_send itself (result 0).
    const int sent = gamengine::net::net_send(size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size), command, body);
    return PyLong_FromLong(sent);
}

PyObject* decode(PyObject*, PyObject* args) {
    PyObject* entry_object = nullptr;
    PyObject* body_object = nullptr;
    int length = 0;
    if (!PyArg_ParseTuple(args, "OOi", &entry_object, &body_object, &length)) return nullptr;
    const long long eh = PyLong_AsLongLong(entry_object);
    const auto* entry = PyErr_Occurred() ? nullptr
                                         : static_cast<const korpc::pto_entry*>(gamepy::engine_handles().find(
                                               static_cast<gamepy::handle>(eh), gamepy::object_kind::pto_entry));
    if (entry == nullptr) {
        // The conversion or lookup error is replaced by one that names the failing argument, here
        // "entry: pyrpc_decode pto error."
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "%s: %s pto error.", "entry", "pyrpc_decode");
        return nullptr;
    }
    const long long bh = PyLong_AsLongLong(body_object);
    const auto* body = PyErr_Occurred() ? nullptr
                                        : static_cast<const rpc_body*>(gamepy::engine_handles().find(
                                              static_cast<gamepy::handle>(bh), gamepy::object_kind::rpc_body));
    if (body == nullptr) {
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "%s buf error.", "pyrpc_decode");
        return nullptr;
    }
    // The length the scripts pass on is the frame's (body + 4): never read past the body.
    std::uint32_t limit = length < 0 ? 0 : static_cast<std::uint32_t>(length);
    // For a 100-byte body the scripts pass 104, which is cut to 100; a smaller length is kept as
    // given.
    if (limit > body->length) limit = body->length;
    korpc::RObject* tree = nullptr;
    if (korpc::bin_decode(*entry, &tree, body->data, limit) != 0) {
        PyErr_SetString(PyExc_RuntimeError, "bin decode failed.");
        return nullptr;
    }
    PyObject* value = korpc::py_encode(*entry, tree);
    tree->release();
    if (value == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "python encode failed.");
        return nullptr;
    }
    return value;
}

PyObject* setcallback(PyObject*, PyObject* args) {
    // The former callable goes before the arguments are checked, so a call that raises leaves none
    // set.
    Py_CLEAR(g_callback);
    PyObject* callable = nullptr;
    if (!PyArg_ParseTuple(args, "O", &callable)) return nullptr;
    if (!PyCallable_Check(callable)) {
        PyErr_SetString(PyExc_TypeError, "parameter must be callable");
        return nullptr;
    }
    Py_INCREF(callable);
    g_callback = callable;
    Py_RETURN_NONE;
}

PyMethodDef k_methods[] = {
    {"loadpto", loadpto, METH_VARARGS, "load protocol."},
    {"closepto", closepto, METH_VARARGS, "close protocol."},
    {"remotecall", remotecall, METH_VARARGS, "remote call."},
    {"decode", decode, METH_VARARGS, "decode"},
    {"setcallback", setcallback, METH_VARARGS, "set call back function."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pyrpc", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void set_pyrpc_loader(pto_loader loader) { g_loader = loader; }
pto_loader pyrpc_loader() { return g_loader; }

void pyrpc_release_held() { Py_CLEAR(g_callback); }

void rpc_callback(std::uint32_t command, const std::uint8_t* body, int length) {
    if (g_callback == nullptr || !interpreter_running()) return;
    // A length of 104 gives a body of 100 bytes; 4 or less gives an empty one. b lives on this
    // stack frame, so its handle has to be removed before the function returns.
    rpc_body b{body, length > 4 ? static_cast<std::uint32_t>(length - 4) : 0};
    const gamepy::handle h = gamepy::engine_handles().add(&b, gamepy::object_kind::rpc_body);
    PyObject* callable = g_callback;
    Py_INCREF(callable);  // the callback may replace itself
    PyObject* result = nullptr;
    {
        script_fault_trap trap("rpc_callback", static_cast<int>(command), true);
        result = PyObject_CallFunction(callable, "(ILi)", command, static_cast<long long>(h), length);
    }
    // The function returns nothing, so a script's exception is reported here and not passed on.
    if (result == nullptr) {
        report_script_error(0);
        std::printf("python call back failed.\n");
    }
    Py_XDECREF(result);
    Py_DECREF(callable);
    gamepy::engine_handles().remove(h);
}

PyObject* PyInit_pyrpc() { return PyModule_Create(&k_module); }

extern "C" void pyrpc_init(pto_loader loader) {
    set_pyrpc_loader(loader);
    PyObject* module = PyInit_pyrpc();
    // PyModule_Create does not enter the module in sys.modules; adding it there makes "import
    // pyrpc" find it. The dictionary takes its own reference, and the one held here is dropped
    // below.
    if (module == nullptr || PyDict_SetItemString(PyImport_GetModuleDict(), "pyrpc", module) != 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "load pyrpc failed.");
    }
    Py_XDECREF(module);
}
