// The module pyos: what the scripts treat as portable (platform name,
// renderer in use, machine identity, clipboard).
#include <cstdio>
#include <string>

#include "game/misc/machine_info.h"
#include "game/python/gamepy.h"
#include "game/python/modules.h"
#include "game/python/os_host.h"
#include "platform/text.h"
#include "platform/window.h"

// Answers script questions about the machine and passes clipboard text both ways. The text goes
// through UTF-16 and back in either direction, so malformed UTF-8 is replaced before Python or the
// window system gets it. The same code holds the script_os_host that the program sets through
// set_script_os_host and reads through script_os. g_OpenGLCanvas sits outside the unnamed
// namespace so that other code can set it; is_opengl hands its number to the scripts.
int g_OpenGLCanvas = 0;

namespace {

// Built on the first call, so set_script_os_host does not depend on the order in which global
// objects are constructed.
script_os_host& host_store() {
    static script_os_host host;
    return host;
}

// The scripts compare the name with their own platform table, which knows
// this one.
PyObject* py_get_name(PyObject*, PyObject*) { return PyUnicode_FromString("win32"); }

PyObject* py_is_opengl(PyObject*, PyObject*) { return PyLong_FromLong(g_OpenGLCanvas); }

PyObject* py_get_machine_id(PyObject*, PyObject*, PyObject*) {
    return PyUnicode_FromString(machine_id_text().c_str());
}

PyObject* py_get_mac(PyObject*, PyObject*, PyObject*) {
    char mac[16] = {};
    // Cutting the text at its start gives scripts an empty string on failure, whatever the query
    // wrote before it gave up.
    if (!get_mac_address(mac)) mac[0] = '\0';
    return PyUnicode_FromString(mac);
}

PyObject* py_get_clipboard(PyObject*, PyObject*, PyObject*) {
    std::string text;
    if (!platform::clipboard_text(&text)) Py_RETURN_NONE;
    // The window system hands UTF-8; anything else is shown with '?'.
    std::u16string wide;
    std::string clean;
    platform::utf8_to_utf16(text, wide, true);
    platform::utf16_to_utf8(wide, clean, true);
    return PyUnicode_FromStringAndSize(clean.data(), static_cast<Py_ssize_t>(clean.size()));
}

PyObject* py_set_clipboard(PyObject*, PyObject* args) {
    const char* text = nullptr;
    Py_ssize_t size = 0;
    // The s# format gives the length as well, so a text with a zero character inside arrives
    // whole.
    if (!PyArg_ParseTuple(args, "s#", &text, &size)) return nullptr;
    std::u16string wide;
    std::string clean;
    platform::utf8_to_utf16(std::string_view(text, static_cast<size_t>(size)), wide, true);
    platform::utf16_to_utf8(wide, clean, true);
    return PyLong_FromLong(platform::set_clipboard_text(clean) ? 1 : 0);
}

}  // namespace

// pyos.is_wifi (no arguments) and pywin32.yy_login (any arguments): 0.
PyObject* gamepy_zero(PyObject*, PyObject*) { return PyLong_FromLong(0); }
// Has the third parameter because Python passes keywords separately to a METH_VARARGS |
// METH_KEYWORDS function.
PyObject* gamepy_zero_any(PyObject*, PyObject*, PyObject*) { return PyLong_FromLong(0); }

void set_script_os_host(const script_os_host& host) { host_store() = host; }
const script_os_host& script_os() { return host_store(); }

namespace {

// Fills two fields of a table row, the function and its flags. The step through void (*)() keeps
// compilers from warning about the changed function type.
#define IGNORED(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)), METH_VARARGS | METH_KEYWORDS

PyMethodDef k_methods[] = {
    {"get_name", py_get_name, METH_NOARGS, nullptr},
    {"is_opengl", py_is_opengl, METH_NOARGS, nullptr},
    {"get_machine_id", IGNORED(py_get_machine_id), nullptr},
    {"get_mac", IGNORED(py_get_mac), nullptr},
    {"is_wifi", gamepy_zero, METH_NOARGS, nullptr},
    {"get_clipboard", IGNORED(py_get_clipboard), nullptr},
    {"set_clipboard", py_set_clipboard, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef IGNORED

PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pyos", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyObject* PyInit_pyos() { return PyModule_Create(&k_module); }
