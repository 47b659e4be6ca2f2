// A script call through run_function (module lookup, attribute, argument
// tuple from the format, result handling) against the same steps written
// plainly with the interpreter's API (names made once, the module from
// sys.modules, the attribute, Py_BuildValue, PyObject_Call, the result read
// as an int), and, for scale, a bare PyObject_Call with a ready tuple.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/support/ratio.h"
#include "game/python/gamepy.h"

namespace {

// An owned reference to the script function, called directly by the bare benchmark. It and the two
// names below must be released before the interpreter is finalized.
PyObject* g_function = nullptr;
PyObject* g_module_name = nullptr;
PyObject* g_function_name = nullptr;

void BM_RunFunction(benchmark::State& state) {
    for (auto _ : state) {
        int out = 0;
        const int rt = run_function("benchmod", "f", "i", &out, "(ii)", 3, 4);
        benchmark::DoNotOptimize(rt);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RunFunction)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RunFunctionNoResult(benchmark::State& state) {
    // No place is given for a result, so the gap to BM_RunFunction shows what reading the result
    // back costs.
    for (auto _ : state) benchmark::DoNotOptimize(run_function("benchmod", "f", "", nullptr, "(ii)", 3, 4));
}
BENCHMARK(BM_RunFunctionNoResult)->Repetitions(5)->ReportAggregatesOnly(true);

// What a caller without run_function writes for the same call.
void BM_PlainSteps(benchmark::State& state) {
    for (auto _ : state) {
        int out = 0;
        // PyDict_GetItem returns a borrowed reference, so the module is given its own count while
        // its attribute is looked up. This only finds a module that is already imported, which
        // main has seen to.
        PyObject* mod = PyDict_GetItem(PyImport_GetModuleDict(), g_module_name);
        Py_XINCREF(mod);
        // From here a failed step leaves null and the following steps are skipped; the X forms of
        // the decref accept that null.
        PyObject* func = mod ? PyObject_GetAttr(mod, g_function_name) : nullptr;
        Py_XDECREF(mod);
        PyObject* args = func ? Py_BuildValue("(ii)", 3, 4) : nullptr;
        PyObject* r = args ? PyObject_Call(func, args, nullptr) : nullptr;
        Py_XDECREF(args);
        Py_XDECREF(func);
        if (r != nullptr) {
            // f(3, 4) gives 7. PyLong_AsLong does not consume the reference, so the result is
            // still released after it.
            out = static_cast<int>(PyLong_AsLong(r));
            Py_DECREF(r);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PlainSteps)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BarePyObjectCall(benchmark::State& state) {
    // Built once outside the loop, so the timing covers only the call, the reading of its result
    // and the release.
    PyObject* args = Py_BuildValue("(ii)", 3, 4);
    for (auto _ : state) {
        PyObject* r = PyObject_Call(g_function, args, nullptr);
        const long v = PyLong_AsLong(r);
        Py_DECREF(r);
        benchmark::DoNotOptimize(v);
    }
    Py_DECREF(args);
}
BENCHMARK(BM_BarePyObjectCall)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // chose.
    char folder[] = "/tmp/vell_bench_py_XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) return 1;
    const std::string script = std::string(folder) + "/script";
    if (::mkdir(script.c_str(), 0755) != 0) return 1;
    std::FILE* f = std::fopen((script + "/benchmod.py").c_str(), "w");
    if (!f) return 1;
    std::fputs("def f(a, b):\n    return a + b\n", f);
    // Closing flushes the source to disk, which has to happen before the import reads it.
    std::fclose(f);
    if (!start_interpreter()) return 1;
    // The path is relative and resolves through the chdir above. It must be added before the
    // import, or benchmod would not be found.
    PyRun_SimpleString("import sys\nsys.path.append('script')\n");
    PyObject* module = PyImport_ImportModule("benchmod");
    g_function = module ? PyObject_GetAttrString(module, "f") : nullptr;
    g_module_name = PyUnicode_InternFromString("benchmod");
    g_function_name = PyUnicode_InternFromString("f");
    // sys.modules keeps the module alive and g_function holds its own reference, so this one can
    // go.
    Py_XDECREF(module);
    // Catches both a failed import and a module without f, since either leaves the function null.
    if (g_function == nullptr) return 1;

    bench_support::RunValues rv;
    const int rt = bench_support::run_main(argc, argv, rv, [&] {
        std::printf("\n");
        // run_function is set against two references: the plain steps show what its own handling
        // adds, and the bare call shows the cost of the whole lookup and argument building.
        bench_support::print_speedup(rv, "BM_RunFunction/repeats:5_median", "BM_PlainSteps/repeats:5_median",
                                     "run_function vs the same steps written plainly (median, ref / ours)",
                                     bench_support::kMicroseconds);
        bench_support::print_speedup(rv, "BM_RunFunction/repeats:5_median", "BM_BarePyObjectCall/repeats:5_median",
                                     "run_function round trip vs bare PyObject_Call (median, ref / ours)",
                                     bench_support::kMicroseconds);
        bench_support::print_speedup(rv, "BM_RunFunctionNoResult/repeats:5_median",
                                     "BM_BarePyObjectCall/repeats:5_median",
                                     "run_function without a result vs bare PyObject_Call (median, ref / ours)",
                                     bench_support::kMicroseconds);
    });
    // These drops need a live interpreter, so they come before it is shut down.
    Py_DECREF(g_function);
    Py_DECREF(g_module_name);
    Py_DECREF(g_function_name);
    end_gamepy();
    finalize_interpreter();
    std::remove((script + "/benchmod.py").c_str());
    ::rmdir(script.c_str());
    ::rmdir(folder);
    return rt;
}
