#pragma once
// The table of the engine's script modules, in their order of registration.
// Each module of the game program adds its line here as it lands.
#include <cstddef>

#include "game/python/python.h"

namespace gamepy {

struct script_module {
    const char* name;
    PyObject* (*init)();          // the module's initialisation function
    const char* trace_after;      // trace line after its registration; null: none
    // The text of the RuntimeError left pending when it cannot be created
    // (start-up goes on); null: the failure is only reported on the console.
    const char* failure_error;
};

// The whole table.
const script_module* script_modules(std::size_t* count);

}  // namespace gamepy

// A map made after the scripts named its event receiver (pyworld.set_map_obj)
// takes that receiver.
void pyworld_attach_map_object();

// The modules' initialisation functions.
PyObject* PyInit_pyapp();
PyObject* PyInit_pyos();
PyObject* PyInit_pywin32();
PyObject* PyInit_pyui();
PyObject* PyInit_pydebug();
PyObject* PyInit_pyaudio();
PyObject* PyInit_pyrpc();
PyObject* PyInit_pynet();
PyObject* PyInit_pymap();
PyObject* PyInit_pyworld();
