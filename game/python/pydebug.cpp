/*
 * Turns console lines into debugger mode switches, debugger calls or script source, and gives
 * scripts a module for writing to, reading from and showing the same console. The first word of a
 * line picks a command by its spelling or its hash, and the rest is the argument. A line that
 * matches no command is routed by g_debugger_mode, which the remote and local commands set.
 */
#include "game/python/pydebug.h"

#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/misc/argument.h"
#include "game/misc/logs.h"
#include "game/python/gamepy.h"
#include "game/python/modules.h"
#include "platform/console.h"

int g_debugger_mode = 0;

namespace {

// Hash values that select the commands besides their words.
constexpr std::uint32_t k_remote_hash = 0x452998B9u;
constexpr std::uint32_t k_local_hash = 0x5F2308BBu;
constexpr std::uint32_t k_debug_hash = 0xBD17E35Fu;
constexpr std::uint32_t k_close_hash = 0x3BE1BF42u;

// Cut to 32 bits, the width of the command constants it is compared with.
std::uint32_t word_hash(std::string_view word) { return static_cast<std::uint32_t>(hash_string(word)); }

// Calls a method of the script debugger with one text, when it is there.
void debugger_call(const char* method, const char* text) {
    PyObject* debugger = nullptr;
    // Without a debugger object the call is silently dropped, so console commands work before one
    // exists.
    if (get_global("debugger", "Debugger", "O", &debugger) != 0 || debugger == nullptr) return;
    run_method(debugger, method, "", nullptr, "(s)", text);
    Py_DECREF(debugger);
}

PyObject* py_output(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    if (platform::console_exists()) platform::console_printf(text);
    Py_RETURN_NONE;
}

PyObject* py_wait_input(PyObject*, PyObject*) {
    char line[platform::console_line_max + 1] = {};
    platform::show_console(true, g_ClientNumber);
    // The interpreter lock is released while waiting, so other Python threads can run until a line
    // is entered.
    Py_BEGIN_ALLOW_THREADS
    platform::console_wait_input();
    Py_END_ALLOW_THREADS
    if (!platform::console_read_line(line)) line[0] = '\0';
    return PyUnicode_DecodeUTF8(line, static_cast<Py_ssize_t>(std::char_traits<char>::length(line)), "replace");
}

PyObject* py_reload_module(PyObject*, PyObject* args) {
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s", &name)) return nullptr;
    PyObject* module = PyImport_ImportModule(name);
    if (module == nullptr) return nullptr;
    // Reloading needs a module object, hence the import first; a module not loaded before
    // therefore runs its code twice. A failure in either step reaches the script as the Python
    // exception.
    PyObject* reloaded = PyImport_ReloadModule(module);
    Py_DECREF(module);
    if (reloaded == nullptr) return nullptr;
    Py_DECREF(reloaded);
    return PyLong_FromLong(1);
}

PyObject* py_wstring2id(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    // The second figure is the hash process_console_cmd compares, so the value for a new command
    // word can be read here.
    std::printf("%s = %x,%x\n", text, 0u, word_hash(text));
    std::fflush(stdout);
    Py_RETURN_NONE;
}

PyObject* py_show_console(PyObject*, PyObject* args) {
    int show = 0;
    if (!PyArg_ParseTuple(args, "i", &show)) return nullptr;
    platform::show_console(show != 0, g_ClientNumber);
    Py_RETURN_NONE;
}

PyMethodDef k_methods[] = {
    {"output", py_output, METH_VARARGS, nullptr},
    {"output_utf8", py_output, METH_VARARGS, nullptr},
    {"wait_input", py_wait_input, METH_NOARGS, nullptr},
    {"reload_module", py_reload_module, METH_VARARGS, nullptr},
    {"wstring2id", py_wstring2id, METH_VARARGS, nullptr},
    {"show_console", py_show_console, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pydebug", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyObject* PyInit_pydebug() { return PyModule_Create(&k_module); }

void process_console_cmd() {
    if (!platform::console_exists()) return;
    char buffer[platform::console_line_max + 1];
    if (!platform::console_read_line(buffer)) return;
    const std::string line = buffer;
    const std::size_t cut = line.find_first_of(" \t");
    const std::string word = line.substr(0, cut);
    // "debug step 3" gives the word "debug" and the rest "step 3". With no blank, npos + 1 would
    // wrap to 0 and repeat the whole line as the rest, hence the test.
    const std::string rest = cut == std::string::npos ? std::string() : line.substr(cut + 1);
    // In local mode empty or indented lines are dropped before they can reach the interpreter.
    if (g_debugger_mode == 2 && (line.empty() || line[0] == ' ' || line[0] == '\t')) return;

    const std::uint32_t h = word_hash(word);
    if (word == "remote" || h == k_remote_hash) {
        // The mode changes even when no debugger is there to be told.
        g_debugger_mode = 1;
        debugger_call("setmode", "remote");
    } else if (word == "local" || h == k_local_hash) {
        g_debugger_mode = 2;
        debugger_call("setmode", "local");
    } else if (word == "debug" || h == k_debug_hash) {
        debugger_call("extonecmd", rest.c_str());
    } else if (word == "close" || h == k_close_hash) {
        platform::show_console(false, g_ClientNumber);
    } else if (g_debugger_mode == 2) {
        // The source runs in __main__, so names set by one line are there for the next. Python
        // prints the traceback itself.
        if (PyRun_SimpleString(line.c_str()) != 0) PyErr_Clear();
    } else {
        // An empty line is sent as a newline, so the debugger still receives a keypress of Enter.
        debugger_call("remotecmd", line.empty() ? "\n" : line.c_str());
    }
}
