/*
 * Runs the embedded Python interpreter and carries calls between the engine and the scripts.
 * start_interpreter comes first, then init_gamepy and init_panel; end_gamepy goes before
 * finalize_interpreter. An engine call goes through run_function or run_method, which look the
 * callable up by a cached name, build the argument tuple, call inside a fault trap and give the
 * result to parse_call_result; an exception ends in report_script_error. While the canvas is
 * rendering those two refuse to run, and post_run_method queues the call for run_posted_methods.
 * The root panels reach the scripts as handles, not pointers.
 */
#include "game/python/gamepy.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gfx/gxcanvas.h"
#include "engine/zek/file/file.h"
#include "engine/zek/game_utility.h"
#include "game/audio/audio_engine.h"
#include "game/misc/logs.h"
#include "game/misc/trace_time.h"
#include "game/python/fault_trap.h"
#include "game/python/handles.h"
#include "game/python/modules.h"
#include "game/python/pyrpc.h"
#include "game/world/stuff_factory.h"
#include "platform/console.h"
#include "platform/process.h"

// 1 after init_script_base has found data/script.pak, 0 after it has not.
int g_is_pack = 0;
// The number that run_function's trap puts in the trace line when a call faults.
int g_script_hotkey = 0;

namespace {

const gfx::WCanvas* g_canvas = nullptr;
bool g_running = false;
PyObject* g_init_module = nullptr;
// The last converted result whose text or buffer a caller may still read.
PyObject* g_kept_result = nullptr;
// Nesting of report_script_error: a report whose script calls raise again
// is written to the console only.
int g_reporting = 0;

struct posted_call {
    PyObject* object;  // one reference held while queued
    std::string method;
    int value;
};
std::vector<posted_call> g_posted;

bool canvas_rendering() { return g_canvas != nullptr && g_canvas->rendering(); }

// Script names the engine passes again and again (module, function and
// method names), kept as interpreter strings. A slot is found by the text's
// address and checked against the text itself, so a buffer reused for
// another name only costs a fresh string. Emptied before finalisation.
struct name_slot {
    // Compared only as an address; the text it pointed to may be gone, which is why a copy is kept
    // beside it.
    const char* key = nullptr;
    std::string text;
    PyObject* name = nullptr;
};
name_slot g_names[256];

// Gives a borrowed reference, good until another text takes the slot, or null with the error set.
PyObject* cached_name(const char* text) {
    // The low three address bits are dropped and the next eight pick the slot, so texts at 0x1000
    // and 0x1800 both land in slot 0 and push each other out.
    name_slot& slot = g_names[(reinterpret_cast<std::uintptr_t>(text) >> 3) & 255];
    if (slot.key == text && slot.name != nullptr && slot.text == text) return slot.name;
    PyObject* name = PyUnicode_InternFromString(text);
    if (name == nullptr) return nullptr;
    Py_XDECREF(slot.name);
    slot.key = text;
    slot.text = text;
    slot.name = name;
    return name;
}

void drop_cached_names() {
    for (name_slot& slot : g_names) {
        Py_CLEAR(slot.name);
        slot.key = nullptr;
        slot.text.clear();
    }
}

// Attribute by a cached name. New reference or null with the error set.
PyObject* get_attribute(PyObject* object, const char* name) {
    PyObject* key = cached_name(name);
    return key ? PyObject_GetAttr(object, key) : nullptr;
}

// A module already imported is taken from sys.modules (the import machinery
// costs far more than the call itself); others are imported. New reference.
PyObject* import_module(const char* name) {
    PyObject* key = cached_name(name);
    if (key == nullptr) return nullptr;
    PyObject* loaded = PyDict_GetItem(PyImport_GetModuleDict(), key);
    // sys.modules may hold something other than a module under the name, such as None; that case
    // is left to the import machinery.
    if (loaded != nullptr && PyModule_Check(loaded)) {
        Py_INCREF(loaded);
        return loaded;
    }
    return PyImport_ImportModule(name);
}

// Leaves no error set, so it can be used in the middle of a report. An object whose str() raises
// or gives no UTF-8 still yields a text.
std::string text_of(PyObject* object) {
    if (object == nullptr) return "(null)";
    PyObject* s = PyObject_Str(object);
    if (s == nullptr) {
        PyErr_Clear();
        return "(unprintable)";
    }
    const char* utf8 = PyUnicode_AsUTF8(s);
    std::string out = utf8 ? utf8 : "(unprintable)";
    if (utf8 == nullptr) PyErr_Clear();
    Py_DECREF(s);
    return out;
}

// The tuple of a format made only of "i", "l", "d" and "s" items in
// parentheses, built directly (the general builder parses and counts the
// format on every call); null with the error set when a value fails, and
// *simple false when the format has anything else.
PyObject* build_simple_tuple(const char* format, va_list args, bool* simple) {
    *simple = false;
    if (format == nullptr || format[0] != '(') return nullptr;
    Py_ssize_t count = 0;
    const char* p = format + 1;
    // The terminating zero is not an item letter either, so a format without its closing
    // parenthesis leaves here, before an argument has been read.
    for (; *p != ')'; ++p) {
        if (*p != 'i' && *p != 'l' && *p != 'd' && *p != 's') return nullptr;
        ++count;
    }
    if (p[1] != '\0') return nullptr;
    *simple = true;
    PyObject* tuple = PyTuple_New(count);
    if (tuple == nullptr) return nullptr;
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* item = nullptr;
        switch (format[1 + k]) {
        case 'i': item = PyLong_FromLong(va_arg(args, int)); break;
        case 'l': item = PyLong_FromLong(va_arg(args, long)); break;
        case 'd': item = PyFloat_FromDouble(va_arg(args, double)); break;
        default: {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) {
                // A null text reaches the script as None, as it does with the general builder.
                Py_INCREF(Py_None);
                item = Py_None;
            } else {
                item = PyUnicode_FromString(text);
            }
        }
        }
        if (item == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, k, item);
    }
    return tuple;
}

// Builds the argument tuple; a format that gives one value gets it wrapped.
PyObject* build_arguments(const char* format, va_list args) {
    // The quick builder reads from a copy, because a format it turns down has to be read again
    // from the first argument.
    va_list copy;
    va_copy(copy, args);
    bool simple = false;
    PyObject* fast = build_simple_tuple(format, copy, &simple);
    va_end(copy);
    // Simple but null means that a value failed: the error stays set and the general builder is
    // not tried.
    if (simple) return fast;
    PyObject* built = Py_VaBuildValue(format ? format : "()", args);
    // A null format stands for no arguments. A bare "i" gives an int, which is wrapped into a
    // tuple of one below, since the call takes its arguments as a tuple.
    if (built == nullptr || PyTuple_Check(built)) return built;
    PyObject* tuple = PyTuple_Pack(1, built);
    Py_DECREF(built);
    return tuple;
}

memory_scope open_memory_scope(const char* name) { return log_memory_begin(name, false); }

void trace(const char* text) {
    log_memory(0, text);
    log_trace("gamepy", __LINE__, text);
}

// The root panels, their handles and the toolkit calls that make them.
gamepy::root_panel_calls g_root_calls;
void* g_game_panel = nullptr;
void* g_login_panel = nullptr;
gamepy::handle g_game_panel_handle = 0;
gamepy::handle g_login_panel_handle = 0;

// Handles are withdrawn before their objects are released, so a script still holding one finds
// nothing instead of a released panel. With no panels it does nothing, so it may be called
// repeatedly.
void drop_root_panels() {
    auto& handles = gamepy::engine_handles();
    if (g_game_panel_handle) handles.remove(g_game_panel_handle);
    if (g_login_panel_handle) handles.remove(g_login_panel_handle);
    g_game_panel_handle = g_login_panel_handle = 0;
    // The login root goes first, then the game root.
    for (void** root : {&g_login_panel, &g_game_panel}) {
        if (*root && g_root_calls.release) g_root_calls.release(*root);
        *root = nullptr;
    }
}

// A new root and its handle; false without the toolkit's calls.
bool make_root_panel(const char* name, void** root, gamepy::handle* h) {
    if (!g_root_calls.create || !(*root = g_root_calls.create(name))) {
        assert_report("no root panel", name, "gamepy", __LINE__, "g_root_calls.create");
        return false;
    }
    *h = gamepy::engine_handles().add(*root, gamepy::object_kind::root_panel);
    return true;
}

// The three frozen modules and the table the interpreter reads.
struct frozen_entry {
    const char* name;
    // The frozen table points into these bytes, so they have to stay put for as long as the
    // interpreter may import from it.
    std::vector<unsigned char> code;
};
frozen_entry g_frozen_code[] = {{"struct", {}}, {"imputil", {}}, {"kvmo", {}}};
_frozen g_frozen_table[4] = {};

}  // namespace

namespace gamepy {
// On null the Python error is already set, so the calling module function only has to return its
// own failure.
void* object_from_script(long long h, object_kind kind) {
    void* object = engine_handles().find(static_cast<handle>(h), kind);
    if (object == nullptr) PyErr_Format(PyExc_ValueError, "stale or unknown engine handle %lld", h);
    return object;
}
std::int64_t game_root_panel() { return g_game_panel_handle; }
std::int64_t login_root_panel() { return g_login_panel_handle; }
void release_root_panels() { drop_root_panels(); }
void set_root_panel_calls(const root_panel_calls* calls) { g_root_calls = calls ? *calls : root_panel_calls{}; }
void* game_root_object() { return g_game_panel; }
void* login_root_object() { return g_login_panel; }
}  // namespace gamepy

void set_script_canvas(const gfx::WCanvas* canvas) { g_canvas = canvas; }

// ---- the interpreter ----------------------------------------------------

bool start_interpreter() {
    // Built-ins may be added only before initialisation, so a second call has to stop here; it
    // counts as a success.
    if (g_running) return true;
    std::size_t count = 0;
    const gamepy::script_module* modules = gamepy::script_modules(&count);
    // The table of built-ins goes back to the interpreter's own at every
    // finalisation, so the modules are added before each start.
    for (std::size_t i = 0; i < count; ++i) {
        if (PyImport_AppendInittab(modules[i].name, modules[i].init) != 0) return false;
    }
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // Keeps the machine's own Python set-up out: no site module, no PYTHON* variables, no user
    // site directory. Arguments, signal handlers and standard streams stay the program's, and no
    // .pyc files are written. These must follow the call above, which fills in the defaults.
    config.site_import = 0;
    config.use_environment = 0;
    config.user_site_directory = 0;
    config.parse_argv = 0;
    config.install_signal_handlers = 0;
    config.configure_c_stdio = 0;
    config.write_bytecode = 0;
    config.buffered_stdio = 0;
    // The real program: otherwise the interpreter looks for "python3" on
    // PATH and may take another installation's library.
    const std::string program = platform::program_path();
    PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, program.c_str());
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        std::fprintf(stdout, "Py_Initialize failed: %s\n", status.err_msg ? status.err_msg : "");
        return false;
    }
    g_running = true;
    return true;
}

// Every script object the bridge holds.
static void release_held_objects() {
    pyrpc_release_held();
    for (posted_call& call : g_posted) Py_XDECREF(call.object);
    g_posted.clear();
    Py_CLEAR(g_kept_result);
    Py_CLEAR(g_init_module);
}

// References are dropped while the interpreter still lives, since releasing one afterwards would
// touch memory it has given up. The frozen table is unhooked at the end, so a later start does not
// see it until init_frozen sets it again.
void finalize_interpreter() {
    if (!g_running) return;
    // Normally end_gamepy released them already.
    release_held_objects();
    drop_cached_names();
    Py_FinalizeEx();
    PyImport_FrozenModules = nullptr;
    g_running = false;
}

bool interpreter_running() { return g_running; }

// ---- start-up and teardown ------------------------------------------------

int init_gamepy() {
    const char* name = "game::gamepy::init_gamepy";
    memory_scope scope = open_memory_scope(name);
    install_script_fault_trace();
    {
        timed_section section(100, false, name);
        std::size_t count = 0;
        const gamepy::script_module* modules = gamepy::script_modules(&count);
        // Modules are imported in table order, and one that fails does not stop the loop.
        for (std::size_t i = 0; i < count; ++i) {
            const gamepy::script_module& m = modules[i];
            // The loader has to be in place before pyrpc's own initialisation runs, and likewise
            // the stuff types before pyworld's.
            if (std::strcmp(m.name, "pyrpc") == 0) set_pyrpc_loader(read_game_file);
            if (std::strcmp(m.name, "pyworld") == 0) game::world::register_stuff_types();
            PyObject* module = PyImport_ImportModule(m.name);
            if (module == nullptr) {
                PyErr_Clear();
                if (m.failure_error) {
                    PyErr_SetString(PyExc_RuntimeError, m.failure_error);
                } else {
                    log_printf("python", "error! init_gamepy module %s", m.name);
                }
            }
            Py_XDECREF(module);
            if (m.trace_after) trace(m.trace_after);
        }
    }
    {
        timed_section section(100, false, "\tinit_script()");
        trace("\tinit_script_base");
        int rt = init_script_base();
        if (rt < 0) {
            assert_report("", "0", "gamepy", __LINE__, "0");
            // The scope is closed by hand, so an early return has to end it too.
            log_memory_end(scope);
            return rt;
        }
        trace("\tinit.init_system");
        rt = run_function("init", "init_system", "", nullptr, "()");
        if (rt < 0) {
            assert_report("", "0", "gamepy", __LINE__, "0");
            log_memory_end(scope);
            return rt;
        }
        trace("\tinit_script end");
    }
    log_memory_end(scope);
    return 0;
}

int init_script_base() {
    PyObject* path = nullptr;
    // Format "O" hands over a reference to the list, which is released once "script" has been
    // appended.
    if (get_global("sys", "path", "O", &path) == 0 && path != nullptr) {
        run_method(path, "append", "", nullptr, "(s)", "script");
        Py_DECREF(path);
    }
    // Opened only to see whether it exists. With the pack, the frozen modules are set up and kvmo
    // is imported before init; without it, init is looked for straight away, with the script
    // directory on sys.path.
    std::FILE* pack = std::fopen("data/script.pak", "rb");
    if (pack != nullptr) {
        std::fclose(pack);
        g_is_pack = 1;
        init_frozen();
        trace("\t\tinit_frozen ");
        PyObject* start = PyImport_ImportModule("kvmo");
        if (start == nullptr) {
            report_script_error(0);
            assert_report("kvmo", "0", "gamepy", __LINE__, "0");
            return -1;
        }
        Py_DECREF(start);
        trace("\t\tPyImport_ImportModule kvmo");
    } else {
        g_is_pack = 0;
        std::fputs("g_is_pack = false\n", stdout);
        std::fflush(stdout);
    }
    PyObject* init = PyImport_ImportModule("init");
    if (init == nullptr) {
        report_script_error(0);
        assert_report("init", "0", "gamepy", __LINE__, "0");
        return -1;
    }
    trace("\t\tPyImport_ImportModule init");
    // When the scripts are initialised again the earlier module is let go here; the new reference
    // is held until release_held_objects.
    Py_XDECREF(g_init_module);
    g_init_module = init;
    return 0;
}

// Panels of an earlier call are dropped first, so it can be called again. After a failure the
// panels made so far stay until the next call, release_root_panels or end_gamepy drops them.
int init_panel(int first_start) {
    drop_root_panels();
    {
        timed_section section(100, false, "\t\t\tinit_game_panel()");
        trace("\t\t\tinit_game_panel() start");
        if (!make_root_panel("g_GamePanel", &g_game_panel, &g_game_panel_handle)) return -1;
        const int rt = run_function("game", "init_game_panel", "", nullptr, "(l)",
                                    static_cast<long>(g_game_panel_handle));
        if (rt < 0) {
            assert_report("", "0", "gamepy", __LINE__, "0");
            return rt;
        }
        trace("\t\t\tinit_game_panel() end");
    }
    {
        timed_section section(100, false, "\t\t\tinit_login_panel()");
        trace("\t\t\tinit_login_panel() start");
        if (!make_root_panel("g_LoginPanel", &g_login_panel, &g_login_panel_handle)) return -1;
        const int rt = run_function("login", "init_login_panel", "", nullptr, "(li)",
                                    static_cast<long>(g_login_panel_handle), first_start);
        if (rt < 0) {
            assert_report("", "0", "gamepy", __LINE__, "0");
            return rt;
        }
        trace("\t\t\tinit_login_panel() end");
    }
    return 0;
}

void end_gamepy() {
    memory_scope scope = open_memory_scope("game::gamepy::end_gamepy");
    // Music, effects and the device go with the scripts that played them.
    SimpleAudioEngine::Instance()->End();
    // Script objects go before the panels they may refer to. The handle table is cleared last,
    // because drop_root_panels still removes its own entries from it.
    release_held_objects();
    drop_root_panels();
    // Nothing the old interpreter holds may reach an engine object again.
    gamepy::engine_handles().clear();
    log_memory_end(scope);
}

// ---- calls ----------------------------------------------------------------

int run_function(const char* module, const char* function, const char* result_format, void* result,
                 const char* arg_format, ...) {
    if (!g_running) return -1;
    // Script code must not run in the middle of a draw. A caller that may be drawing uses
    // post_run_method instead.
    if (canvas_rendering()) {
        assert_report(module, function, "gamepy", __LINE__, "0");
        return -1;
    }
    PyObject* mod = import_module(module);
    if (mod == nullptr) {
        // An error left set would disturb the next Python call. A failed import therefore shows
        // only as the log line, without its traceback.
        PyErr_Clear();
        log_printf("python", "error! run_function import %s ", module);
        return -1;
    }
    PyObject* func = get_attribute(mod, function);
    Py_DECREF(mod);
    if (func == nullptr) {
        PyErr_Clear();
        std::printf("error! run_function import %s func %s\n", module, function);
        std::fflush(stdout);
        return -1;
    }
    va_list args;
    va_start(args, arg_format);
    PyObject* tuple = build_arguments(arg_format, args);
    va_end(args);
    if (tuple == nullptr) {
        PyErr_Clear();
        log_printf("python", "error! run_function import %s func %s arg %s", module, function, arg_format);
        Py_DECREF(func);
        return 1;
    }
    PyObject* value;
    {
        // The trap covers the call alone, so reading the result and reporting an exception are not
        // traced under this name.
        script_fault_trap trap(function, g_script_hotkey, true);
        value = PyObject_Call(func, tuple, nullptr);
    }
    Py_DECREF(func);
    Py_DECREF(tuple);
    const int rt = parse_call_result(value, result_format, result);
    if (rt < 0)
        log_printf("python", "error! run_function import %s func %s arg %s fmt %s rt %d", module, function,
                   arg_format, result_format ? result_format : "", rt);
    return rt;
}

int run_method(PyObject* object, const char* method, const char* result_format, void* result,
               const char* arg_format, ...) {
    if (!g_running) return -1;
    if (canvas_rendering()) {
        assert_report("", "0", "gamepy", __LINE__, "0");
        // The object's type, not its text form: that would run script code.
        log_printf("python", "run_method in rendering <%s object> %s", object ? Py_TYPE(object)->tp_name : "null",
                   method);
        return -1;
    }
    PyObject* func = object ? get_attribute(object, method) : nullptr;
    if (func == nullptr) {
        PyErr_Clear();
        log_printf("python", "error! run_method %s", method);
        return -1;
    }
    va_list args;
    va_start(args, arg_format);
    PyObject* tuple = build_arguments(arg_format, args);
    va_end(args);
    if (tuple == nullptr) {
        PyErr_Clear();
        log_printf("python", "error! run_method %s arg %s", method, arg_format);
        Py_DECREF(func);
        return -1;
    }
    PyObject* value;
    {
        script_fault_trap trap(method, 0, false);
        value = PyObject_Call(func, tuple, nullptr);
    }
    Py_DECREF(func);
    Py_DECREF(tuple);
    const int rt = parse_call_result(value, result_format, result);
    if (rt < 0)
        log_printf("python", "error! run_method func %s arg %s fmt %s rt %d", method, arg_format,
                   result_format ? result_format : "", rt);
    return rt;
}

// Reads a variable as if it were a call result, with the same rules for format and ownership.
// Unlike the calls it has no rendering check, so it also works during a draw.
int get_global(const char* module, const char* variable, const char* format, void* out) {
    if (!g_running) return -1;
    PyObject* mod = import_module(module);
    if (mod == nullptr) {
        PyErr_Clear();
        log_printf("python", "error! get_global %s", module);
        return -1;
    }
    PyObject* value = get_attribute(mod, variable);
    Py_DECREF(mod);
    if (value == nullptr) {
        PyErr_Clear();
        log_printf("python", "error! get_global %s %s", module, variable);
        return -1;
    }
    const int rt = parse_call_result(value, format, out);
    if (rt < 0)
        log_printf("python", "error! run_function modname %s varname %s fmt %s rt %d", module, variable,
                   format ? format : "", rt);
    return rt;
}

// Takes over the result reference on all paths: it is released, handed to the caller for "O", or
// parked in g_kept_result. -2 means that the call raised, -1 that the value did not fit the
// format, 0 success. A null out drops the value without looking at the format.
int parse_call_result(PyObject* result, const char* format, void* out) {
    if (result == nullptr) {
        report_script_error(1);
        return -2;
    }
    if (out == nullptr) {
        Py_DECREF(result);
        return 0;
    }
    // A bool is not an exact int, so True goes to the general parser.
    if (format != nullptr && format[0] == 'i' && format[1] == '\0' && PyLong_CheckExact(result)) {
        // The common int result without the general parser; values outside
        // int range take the parser's path for its error.
        int overflow = 0;
        // 5000000000 either sets overflow or fails the range test, depending on the width of long.
        // Both ways lead to the general parser, which raises the overflow error that is then
        // reported.
        const long v = PyLong_AsLongAndOverflow(result, &overflow);
        if (overflow == 0 && v >= INT_MIN && v <= INT_MAX && !(v == -1 && PyErr_Occurred())) {
            *static_cast<int*>(out) = static_cast<int>(v);
            Py_DECREF(result);
            return 0;
        }
        PyErr_Clear();
    }
    if (format == nullptr || !PyArg_Parse(result, format, out)) {
        if (format == nullptr) PyErr_SetString(PyExc_TypeError, "no result format");
        report_script_error(1);
        Py_DECREF(result);
        return -1;
    }
    if (std::strcmp(format, "O") == 0) {
        // The caller owns this reference now.
        return 0;
    }
    // A text or buffer the caller got points into the result: it stays
    // alive until the next conversion.
    Py_XDECREF(g_kept_result);
    // A caller that needs the text for longer has to copy it before it makes another call.
    g_kept_result = result;
    return 0;
}

// Outside rendering the call runs at once and its result is ignored; during rendering it is
// queued. 0 comes back in both cases, so it says nothing about the call's success.
int post_run_method(PyObject* object, const char* method, int value) {
    if (!canvas_rendering()) {
        run_method(object, method, "", nullptr, "(i)", value);
        return 0;
    }
    // The queue's own reference keeps the object alive until run_posted_methods is done with it.
    Py_XINCREF(object);
    g_posted.push_back({object, method ? method : "", value});
    return 0;
}

// Belongs after the drawing: while the canvas renders, run_method refuses each call and the queue
// is emptied all the same.
void run_posted_methods() {
    // A call may post again; the end of the queue is read after every call.
    for (std::size_t i = 0; i < g_posted.size(); ++i) {
        // Object and method are copied out because a call that posts again may move the vector's
        // storage; the value is read before the call starts.
        PyObject* object = g_posted[i].object;
        const std::string method = g_posted[i].method;
        run_method(object, method.c_str(), "", nullptr, "(i)", g_posted[i].value);
    }
    for (posted_call& call : g_posted) Py_XDECREF(call.object);
    g_posted.clear();
}

std::size_t posted_method_count() { return g_posted.size(); }

// ---- error reports --------------------------------------------------------

void print_traceback(PyObject* traceback, std::FILE* file) {
    // One reference is held to the current entry, and the next entry is fetched before it is let
    // go. The walk goes from the outermost call to the one that raised.
    PyObject* tb = traceback;
    Py_XINCREF(tb);
    while (tb != nullptr && tb != Py_None) {
        PyObject* lineno = PyObject_GetAttrString(tb, "tb_lineno");
        PyObject* frame = PyObject_GetAttrString(tb, "tb_frame");
        PyObject* code = frame ? PyObject_GetAttrString(frame, "f_code") : nullptr;
        PyObject* filename = code ? PyObject_GetAttrString(code, "co_filename") : nullptr;
        PyObject* name = code ? PyObject_GetAttrString(code, "co_name") : nullptr;
        if (lineno && filename && name) {
            const long line = PyLong_AsLong(lineno);
            const std::string text = "File '" + text_of(filename) + "', line " + std::to_string(line) + " ,in '" +
                                     text_of(name) + "'\n";
            // Without a file no script function is called here, which keeps a nested report from
            // setting off further ones.
            if (file != nullptr) {
                run_function("procerror", "add_error_text", "", nullptr, "(s)", text.c_str());
                std::fputs(text.c_str(), file);
            }
            if (platform::console_exists()) platform::console_printf(text.c_str());
        }
        PyErr_Clear();
        Py_XDECREF(lineno);
        Py_XDECREF(frame);
        Py_XDECREF(code);
        Py_XDECREF(filename);
        Py_XDECREF(name);
        PyObject* next = PyObject_GetAttrString(tb, "tb_next");
        if (next == nullptr) PyErr_Clear();
        Py_DECREF(tb);
        tb = next;
    }
    Py_XDECREF(tb);
}

void report_script_error(int full) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Takes the error out of the interpreter, so the script calls made by the report start without
    // one pending. With no error set there is nothing to report.
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr && value == nullptr) return;
    // The value may still be a bare argument; normalising turns it into an exception object, so
    // its text is the message.
    PyErr_NormalizeException(&type, &value, &traceback);
    // The report's own script calls may raise again: that nested report is
    // written to the console only.
    if (g_reporting > 0) full = 0;
    // Stays raised over the traceback as well, since print_traceback calls a script function for
    // its entries.
    ++g_reporting;
    std::FILE* log = nullptr;
    if (full == 1) {
        run_function("log", "flush_log", "", nullptr, "()");
        // Client number 2 appends to log/pylog2.log. When the file cannot be opened, the rest of
        // the report goes to the console alone.
        const std::string name = "log/pylog" + std::to_string(g_ClientNumber) + ".log";
        log = std::fopen(name.c_str(), "a");
    }
    if (traceback != nullptr) print_traceback(traceback, log);
    const std::string line = text_of(type) + ": " + text_of(value) + " \n";
    if (platform::console_exists()) platform::console_printf(line.c_str());
    if (log != nullptr) {
        std::fputs(line.c_str(), log);
        // Closing writes the lines out, so the file is complete before the send functions run.
        std::fclose(log);
        run_function("procerror", "add_error_text", "", nullptr, "(s)", line.c_str());
        run_function("procerror", "send_error", "", nullptr, "()");
        run_function("procerror", "send_error_ftp", "", nullptr, "()");
    }
    --g_reporting;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

// ---- game files and frozen modules ----------------------------------------

namespace {
zek::file* gamepy_open_file(zek_dll::zek_utility* utility, const char* pack, const char* name) {
    zek::file* f = utility->open_file(pack, name, true, true);
    if (f == nullptr) return nullptr;
    f->retain();
    f->seek(0, 0);
    return f;
}

char* gamepy_read_file(const char* name, const char* pack, int* out_size, zek_dll::zek_utility* utility) {
    *out_size = 0;
    zek::file* f = gamepy_open_file(utility, pack, name);
    if (f == nullptr) return nullptr;
    const auto size = f->get_sizefile();
    // One byte more for the terminator: a 10-byte file gets 11 bytes, a zero at index 10 and a
    // reported size of 10. An empty file gives an empty text, not null.
    char* buffer = new char[static_cast<std::size_t>(size) + 1];
    const auto got = f->read(buffer, size);
    buffer[got] = '\0';
    f->release();
    *out_size = static_cast<int>(got);
    return buffer;
}
}  // namespace

// The buffer belongs to the caller, who frees it with delete[]. Null means a missing name or a
// file that could not be opened, and the size is 0 then. Callers that do not need the size pass
// null for it.
char* read_game_file(const char* name, const char* pack, int* out_size) {
    int ignored = 0;
    if (out_size == nullptr) out_size = &ignored;
    *out_size = 0;
    if (name == nullptr || pack == nullptr) return nullptr;
    return gamepy_read_file(name, pack, out_size, zek_dll::get_game_utility());
}

// The name "struct" is read as the member struct.s of the pack "script". The buffer is the
// caller's; init_frozen copies it and frees it.
unsigned char* load_frozen_module(int* out_size, const char* name) {
    char member[256];
    std::snprintf(member, sizeof member, "%s.s", name);
    int size = 0;
    char* data = read_game_file(member, "script", &size);
    if (data == nullptr) {
        assert_report(member, "0", "gamepy", __LINE__, "0");
        *out_size = 0;
        return nullptr;
    }
    *out_size = size;
    return reinterpret_cast<unsigned char*>(data);
}

int init_frozen() {
    // The three are loaded before the table is filled, so a missing one returns with
    // PyImport_FrozenModules untouched.
    for (frozen_entry& entry : g_frozen_code) {
        int size = 0;
        unsigned char* data = load_frozen_module(&size, entry.name);
        if (data == nullptr) {
            assert_report(entry.name, "0", "gamepy", __LINE__, "0");
            return -1;
        }
        entry.code.assign(data, data + size);
        delete[] data;
    }
    // The pointers are taken after the last assign, since assigning may move a vector's bytes.
    for (std::size_t i = 0; i < 3; ++i) {
        g_frozen_table[i] = {g_frozen_code[i].name, g_frozen_code[i].code.data(),
                             static_cast<int>(g_frozen_code[i].code.size()), 0, nullptr};
    }
    // The empty entry ends the list, as the table carries no count.
    g_frozen_table[3] = {nullptr, nullptr, 0, 0, nullptr};
    PyImport_FrozenModules = g_frozen_table;
    return 0;
}
