// The module pyapp, as far as the script host goes: whether the scripts come
// from the pack, and game files read through the pack library. Its other
// methods come with the game shell's script interface.
#include <cstdio>
#include <string>

#include "download/download_service.h"

#include "game/python/gamepy.h"
#include "game/python/modules.h"

namespace {

PyObject* py_is_pack(PyObject*, PyObject*) { return PyLong_FromLong(g_is_pack); }

PyObject* py_get_file(PyObject*, PyObject* args) {
    const char* name = nullptr;
    const char* pack = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &name, &pack)) return nullptr;
    int size = 0;
    char* data = read_game_file(name, pack, &size);
    if (data == nullptr) {
        std::printf("error! py.get_file %s %s\n", name, pack);
        std::fflush(stdout);
        Py_RETURN_NONE;
    }
    PyObject* bytes = PyBytes_FromStringAndSize(data, size);
    delete[] data;
    return bytes;
}

// download_by_thread(base url, path, local file, module, function): fetches
// the file in the background; module.function(result, path) is called in the
// frame once it has ended.
PyObject* py_download_by_thread(PyObject*, PyObject* args) {
    const char* base = nullptr;
    const char* path = nullptr;
    const char* local = nullptr;
    const char* module = nullptr;
    const char* function = nullptr;
    if (!PyArg_ParseTuple(args, "sssss", &base, &path, &local, &module, &function)) return nullptr;
    post_script_download(base, path, local, [m = std::string(module), f = std::string(function)](int result,
                                                                                               const char* done) {
        run_function(m.c_str(), f.c_str(), "", nullptr, "(is)", result, done);
    });
    Py_RETURN_NONE;
}

PyMethodDef k_methods[] = {
    {"download_by_thread", py_download_by_thread, METH_VARARGS, nullptr},
    {"is_pack", py_is_pack, METH_NOARGS, nullptr},
    {"get_file", py_get_file, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pyapp", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyObject* PyInit_pyapp() { return PyModule_Create(&k_module); }
