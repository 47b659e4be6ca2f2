#pragma once
// What the script-module fuzz targets share: the input read as a stream of
// values, and one call through the interpreter held to the error rules (an
// error return sets an error, a result leaves none set).
#include <Python.h>

#include <cstdint>
#include <string>

namespace fuzz_scripts {

struct reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::int32_t i32() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | byte();
        return static_cast<std::int32_t>(v);
    }
    std::string text() {
        std::string s;
        for (int len = byte() % 24; len > 0 && n > 0; --len) s.push_back(static_cast<char>(byte()));
        return s;
    }
};

// Puts v at k of args; a value that could not be made (null) goes as None.
inline void set_arg(PyObject* args, int k, PyObject* v) {
    if (v == nullptr) {
        PyErr_Clear();
        v = Py_None;
        Py_INCREF(v);
    }
    PyTuple_SET_ITEM(args, k, v);
}

// Calls f with args (and drops args); the result, or null with the error
// cleared. Traps on a broken error rule.
inline PyObject* call_checked(PyObject* f, PyObject* args) {
    PyObject* result = PyObject_Call(f, args, nullptr);
    Py_DECREF(args);
    if (result == nullptr) {
        if (!PyErr_Occurred()) __builtin_trap();  // an error return must set an error
        PyErr_Clear();
        return nullptr;
    }
    if (PyErr_Occurred()) __builtin_trap();  // a result with an error left set
    return result;
}

}  // namespace fuzz_scripts
