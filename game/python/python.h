#pragma once
// The interpreter's C interface, always with sizes as Py_ssize_t.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
