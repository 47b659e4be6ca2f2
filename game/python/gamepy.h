#pragma once
// The script host and the call bridge: starts the embedded interpreter with
// the engine's modules, runs the start scripts, and gives the rest of the
// game the functions by which engine code calls script code. Everything here
// runs on the main thread.
//
// Result convention of the call functions: 0 done; -1 refused (the canvas
// renders), module, function, method or global missing, or a result that
// cannot be converted; -2 the script raised (reported); run_function gives 1
// when its argument tuple could not be built. Formats are those of the
// interpreter's value building and parsing: "s" is UTF-8 text, "y#" bytes
// (with a Py_ssize_t length), "l" a 64-bit integer such as an engine handle.
#include <cstdint>
#include <cstdio>

#include "game/python/python.h"

namespace gfx {
class WCanvas;
}

// 1 when "data/script.pak" existed at start-up (packed mode).
extern int g_is_pack;

// The interpreter itself: configured for embedding (no site module, the
// environment ignored, no signal handlers, the program's own name), with
// every module of the registration table in its table of built-ins.
// Finalising and starting again in one process is the soft restart.
bool start_interpreter();
void finalize_interpreter();
bool interpreter_running();

int init_gamepy();
int init_script_base();
int init_panel(int first_start);
void end_gamepy();

int run_function(const char* module, const char* function, const char* result_format, void* result,
                 const char* arg_format, ...);
int run_method(PyObject* object, const char* method, const char* result_format, void* result,
               const char* arg_format, ...);
int get_global(const char* module, const char* variable, const char* format, void* out);
// With the format "O" the caller gets the reference; with another format a
// text or buffer it points into stays valid until the next conversion.
int parse_call_result(PyObject* result, const char* format, void* out);
int post_run_method(PyObject* object, const char* method, int value);
void run_posted_methods();
std::size_t posted_method_count();

void report_script_error(int full);
void print_traceback(PyObject* traceback, std::FILE* file);

// pto_loader: a new zero-terminated buffer (delete[]) holding the whole
// member, or null with *out_size 0.
using pto_loader = char* (*)(const char* name, const char* pack, int* out_size);
char* read_game_file(const char* name, const char* pack, int* out_size);

int init_frozen();
unsigned char* load_frozen_module(int* out_size, const char* name);

// The canvas whose rendering flag refuses script calls (none: never refused).
void set_script_canvas(const gfx::WCanvas* canvas);
// The hot key being dispatched now (0 when none), for the fault trace.
extern int g_script_hotkey;

namespace gamepy {
enum class object_kind : std::uint16_t;
// The engine object behind a handle a script passed, or null with the
// script's ValueError set ("stale or unknown engine handle"): for the
// modules' methods that take handles.
void* object_from_script(long long handle, object_kind kind);
// The handles of the two root panels handed to the scripts (0 before init_panel).
std::int64_t game_root_panel();
std::int64_t login_root_panel();

// The root panels init_panel makes come from the widget toolkit, which
// installs these calls (the script host knows no widgets): create gives a
// new root with the caller's reference, release lets go of it.
struct root_panel_calls {
    void* (*create)(const char* name) = nullptr;
    void (*release)(void* root) = nullptr;
};
void set_root_panel_calls(const root_panel_calls* calls);
// The login root, then the game root, released and their handles withdrawn
// (the stop steps, before the caches their widgets hold from are emptied).
void release_root_panels();
// The root objects behind the two handles (null before init_panel).
void* game_root_object();
void* login_root_object();
}  // namespace gamepy

// The process and module listings the scripts ask for: each running
// process's executable name to the callback that the last
// pywin32.get_system_process_info named ("(s)"); 1, or 0 when there is no
// process tree to list.
// Each module of this process to module.function ("(ss)": name, full path);
// false when the listing cannot be read.
int enum_processes();
bool enum_modules(const char* module, const char* function);
