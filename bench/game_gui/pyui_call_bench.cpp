// One pyui method call from C through the interpreter (argument parsing,
// the handle looked up in the live-object registry, the widget's class
// checked, the result built) against a bare method of the same shape that
// parses the same tuple and builds the same result with no look-up.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/support/ratio.h"
#include "game/gui/panel.h"
#include "game/gui/ui_factory.h"
#include "game/python/gamepy.h"
#include "game/python/handles.h"

namespace {

PyObject* g_pyui_call = nullptr;
PyObject* g_bare_call = nullptr;
PyObject* g_args = nullptr;

PyObject* bare_get_coord(PyObject*, PyObject* args) {
    long long h = 0;
    if (!PyArg_ParseTuple(args, "L", &h)) return nullptr;
    return Py_BuildValue("(ii)", int(h & 7), 4);
}
PyMethodDef k_bare = {"bare_get_coord", bare_get_coord, METH_VARARGS, nullptr};

void call(PyObject* f, benchmark::State& state) {
    for (auto _ : state) {
        PyObject* r = PyObject_Call(f, g_args, nullptr);
        benchmark::DoNotOptimize(r);
        Py_DECREF(r);
    }
}
void BM_PyuiGetCoord(benchmark::State& state) { call(g_pyui_call, state); }
void BM_BareGetCoord(benchmark::State& state) { call(g_bare_call, state); }
BENCHMARK(BM_PyuiGetCoord)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareGetCoord)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    gamengine::gui::regist_uiobject();
    if (!start_interpreter()) return 1;
    auto* root = new gamengine::gui::panel_top("bench");
    gamengine::gui::add_ref(root);
    root->_script_handle =
        gamepy::engine_handles().add(static_cast<gamengine::gui::uiobject*>(root), gamepy::object_kind::widget);
    // A few hundred widgets, so the registry is not trivially small.
    PyObject* main_module = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main_module);
    PyDict_SetItemString(globals, "root", PyLong_FromLongLong(root->_script_handle));
    PyObject* done = PyRun_String(
        "import pyui\n"
        "class O:\n"
        "    def on_message(self, c): pass\n"
        "hs = [pyui.create(O(), root, 'box', i, i, 'width=4 height=4') for i in range(300)]\n"
        "h = hs[150]\n",
        Py_file_input, globals, globals);
    if (done == nullptr) return 1;
    Py_DECREF(done);
    PyObject* pyui = PyImport_ImportModule("pyui");
    g_pyui_call = PyObject_GetAttrString(pyui, "base_get_coord");
    Py_DECREF(pyui);
    g_bare_call = PyCFunction_New(&k_bare, nullptr);
    g_args = PyTuple_Pack(1, PyDict_GetItemString(globals, "h"));

    bench_support::RunValues rv;
    const int rt = bench_support::run_main(argc, argv, rv, [&] {
        std::printf("\n");
        bench_support::print_speedup(rv, "BM_PyuiGetCoord/repeats:5", "BM_BareGetCoord/repeats:5",
                                     "pyui.base_get_coord vs a bare method of the same shape (median, ref / ours)",
                                     bench_support::kMicroseconds);
    });
    Py_DECREF(g_args);
    Py_DECREF(g_pyui_call);
    Py_DECREF(g_bare_call);
    root->release(1);
    end_gamepy();
    finalize_interpreter();
    return rt;
}
