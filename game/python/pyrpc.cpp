// The module pyrpc as far as it goes before the message codec: the loader
// of protocol files it reads through, and the one exported function by
// which another host registers it.
#include "game/python/pyrpc.h"

#include "game/python/modules.h"

namespace {

pto_loader g_loader = nullptr;

PyMethodDef k_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pyrpc", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void set_pyrpc_loader(pto_loader loader) { g_loader = loader; }
pto_loader pyrpc_loader() { return g_loader; }

PyObject* PyInit_pyrpc() { return PyModule_Create(&k_module); }

extern "C" void pyrpc_init(pto_loader loader) {
    set_pyrpc_loader(loader);
    PyObject* module = PyInit_pyrpc();
    if (module == nullptr || PyDict_SetItemString(PyImport_GetModuleDict(), "pyrpc", module) != 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "load pyrpc failed.");
    }
    Py_XDECREF(module);
}
