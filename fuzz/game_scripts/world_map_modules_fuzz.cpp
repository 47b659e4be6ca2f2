// Random calls with random arguments to the scripts' world and map modules,
// through the embedded interpreter, with frames stepped (sorted and drawn)
// between them: no call may crash, hang, read outside what it was given or
// leave an error set.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/win32/main.h"
#include "game/map/gamemap.h"
#include "game/map/map_file.h"
#include "game/python/gamepy.h"
#include "game/python/python.h"
#include "game/world/stuff.h"
#include "tools/map/map_writer.h"

#include "fuzz/game_scripts/script_calls.h"
#include "fuzz/game_world/world_fuzz.h"

namespace {

using fuzz_scripts::reader;

// Each entry is evaluated as a Python expression by start(). Index 0 must stay
// pyworld.create_stuff, because the entry point collects ids only from method 0.
const char* const k_methods[] = {
    "pyworld.create_stuff", "pyworld.release_stuff", "pyworld.create_command", "pyworld.do_command",
    "pyworld.set_map_obj", "pyworld.get_attr", "pyworld.get_cover_object", "pymap.load_map",
    "pymap.load_mapex", "pymap.get_mapsize", "pymap.find_patrol_pos", "pymap.move_to", "pymap.quest",
    "pymap.set_obs", "pymap.clear_mouse_push", "pymap.get_map_position", "pymap.get_map_size",
    "pymap.get_path", "pymap.hero_always_center", "pymap.follow_hero", "pymap.follow_npc",
    "pymap.set_enable_draw_cell", "pymap.is_block", "pymap.find_nearest_notblock",
};
constexpr int k_method_count = int(sizeof k_methods / sizeof k_methods[0]);
const char* const k_words[] = {
    "stuffobject", "nosuch", "set_pos", "hide", "disable", "set_z", "get_z", "is_hide", "get_pos",
    "get_size", "get_key", "get_offset", "release", "left_push", "left_click", "right_click",
    "ID=5 X=10 Y=20", "ID=1 Hide=1", "X='a' Y=-5", "PyObj=1234", "", "ID=2147483647", "ID=-1 X=99999999",
    // Attached images, animations and figures with the values that reach
    // their limits: parent chains, palettes over packs of other banks, zoom
    // and clip sizes, trails that never fade, missing mounts.
    "wimage", "wanimate", "wcreature", "SetParent", "SetImage", "SetPosType", "zoom", "set_clip", "set_pal",
    "start_shadow", "close_shadow", "horse", "shape",
    "ID=30 filename='gui/pic.zgp' X=5 Y=5", "ID=31 filename='gui/pic.zgp' parent=30 pos_type=1",
    "parent=31 pos_type=1", "parent=30 pos_type=0", "parent=0",
    "w=16384 h=32767", "x=0 y=0 w=16384 h=32767", "w=64 h=64 type=1", "x=2 y=2 w=8 h=8", "w=0 h=-1",
    "ID=32 filename='ani/one.zgp' X=9 Y=9", "filename='ani/seven.zgp'", "filename='ani/one.zgp'",
    "color=11822101", "color=0",
    "ID=33 shape=12 X=50 Y=50", "c=0 d=1 e=0 a=0", "c=0 d=1000000 e=0 a=64", "c=2 d=1 e=10 a=64",
    "horse=77", "horse=0", "shape=12",
};
constexpr int k_word_count = int(sizeof k_words / sizeof k_words[0]);

// References held for the life of the process, filled in the order of k_methods so one index
// serves both arrays.
PyObject* g_callables[k_method_count];
PyObject* g_receiver = nullptr;  // a script object with the map's and objects' callbacks
// Ids are not dropped when their objects die and carry over between inputs, so calls also get
// stale ones.
std::vector<int> g_ids;          // ids answered by create_stuff

// Returns a new reference, or null when Python could not make the value, which set_arg turns into
// None. An exhausted reader yields zeros, so the choice falls on case 0 and gives the integer 0.
PyObject* make_value(reader& r, int depth) {
    switch (r.byte() % 12) {
        case 0: return PyLong_FromLong(static_cast<std::int8_t>(r.byte()));
        // Four bytes are consumed but only the last two count: 00 00 FF FE gives -2.
        case 1: return PyLong_FromLong(static_cast<std::int16_t>(r.i32()));
        case 2: {
            static const long long k_edges[] = {0, 1, -1, 999, 1000, 1001, 2147483647LL, -2147483647LL - 1,
                                                4294967295LL, 4294967296LL, 9223372036854775807LL};
            return PyLong_FromLongLong(k_edges[r.byte() % 11]);
        }
        case 3: return PyLong_FromLong(g_ids.empty() ? 0 : g_ids[r.byte() % g_ids.size()]);
        case 4: return PyUnicode_FromString(k_words[r.byte() % k_word_count]);
        case 5: {
            const std::string s = r.text();
            // Latin-1 maps every byte to a character, so no byte sequence is rejected as it could
            // be with UTF-8.
            return PyUnicode_DecodeLatin1(s.data(), Py_ssize_t(s.size()), nullptr);
        }
        case 6: Py_RETURN_NONE;
        case 7: {
            PyObject* list = PyList_New(0);
            for (int k = r.byte() % 6; k > 0 && list; --k) {
                // Arguments start at depth 0, so lists nest at most three deep; inside the third
                // the elements are plain integers. This bounds the recursion whatever the input
                // says.
                PyObject* v = depth < 2 ? make_value(r, depth + 1) : PyLong_FromLong(r.byte());
                if (v) PyList_Append(list, v);
                // PyList_Append takes its own reference, so the one from make_value is dropped
                // here.
                Py_XDECREF(v);
            }
            return list;
        }
        case 8: return PyFloat_FromDouble(r.i32() / 7.0);
        case 9: return PyBytes_FromString("xy");
        // The argument tuple steals a reference, so the shared receiver needs an extra one each
        // time it is handed out.
        case 10: Py_INCREF(g_receiver); return g_receiver;
        default: return PyLong_FromLongLong(0x7FFFFFFFFFFFLL);
    }
}

// Queued commands run before drawing, and released objects are collected only after the map has
// updated and delivered its messages.
void frame() {
    gamengine::world::execute_stuff_command();
    // Sorted and drawn as the game's frame does it.
    fuzz_world::draw_world();
    if (game::map::g_map) {
        game::map::g_map->update_view();
        game::map::g_map->mouse_message(true, {1, 0});
        game::map::g_map->py_message();
    }
    gamengine::world::release_deferred();
    gamengine::world::release_garbage();
    // Script callbacks run from a frame do not pass through call_checked, so a leftover error is
    // caught here.
    if (PyErr_Occurred()) __builtin_trap();
}

// Runs its body once per process; the interpreter, map and world group are then shared by all
// inputs.
void start() {
    static bool started = false;
    if (started) return;
    started = true;
    maptool::map_source_data m;
    m.width = 900;
    m.height = 700;
    maptool::fill_blocks(m, [](int, int k) { return k % 5 == 0 ? 1 : 0; });
    const std::vector<std::uint8_t> map_bytes = maptool::write_map(m);
    // The grid matches the map at 20 units a cell: 900 / 20 = 45 and 700 / 20 = 35.
    std::vector<std::uint8_t> cells(45 * 35, 0);
    for (std::size_t k = 0; k < cells.size(); k += 7) cells[k] = 1;
    const std::vector<std::uint8_t> blk_bytes = maptool::write_blk(45, 35, cells);
    // The captures are by value because the opener outlives this function's local buffers. Any
    // path without 1001.map or 1001.blk gets null, so loading other maps takes the failure path.
    game::map::set_file_opener([=](const std::string& path, bool) -> std::unique_ptr<game::map::map_source> {
        if (path.find("1001.map") != std::string::npos) return game::map::memory_source(map_bytes);
        if (path.find("1001.blk") != std::string::npos) return game::map::memory_source(blk_bytes);
        return nullptr;
    });
    fuzz_world::serve_sprites();
    if (!start_interpreter()) __builtin_trap();
    gamengine::world::create_group();
    game::map::g_map = new game::map::gamemap;
    game::map::g_map->set_screen_size(640, 480);
    // Map callbacks arrive with an opaque object pointer, which is treated as a Python object and
    // called without arguments.
    game::map::gamemap::set_script_call([](void* object, const char* method) {
        run_method(static_cast<PyObject*>(object), method, nullptr, nullptr, "()");
    });
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main);
    // R answers any attribute lookup with a function that takes anything and returns None, so
    // whichever callback name is asked for is found.
    PyObject* done = PyRun_String(
        "import pymap, pyworld\n"
        "class R:\n"
        "    def __getattr__(self, name):\n"
        "        return lambda *a: None\n"
        "receiver = R()\n",
        Py_file_input, globals, globals);
    if (done == nullptr) __builtin_trap();
    Py_DECREF(done);
    g_receiver = PyDict_GetItemString(globals, "receiver");
    // PyDict_GetItemString gives a borrowed reference; this one keeps the receiver alive even if
    // the global is rebound.
    Py_INCREF(g_receiver);
    for (int k = 0; k < k_method_count; ++k) {
        g_callables[k] = PyRun_String(k_methods[k], Py_eval_input, globals, globals);
        // A name that the modules do not provide stops the run at startup rather than silently
        // shrinking coverage.
        if (g_callables[k] == nullptr) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start();
    reader r{data, size};
    // Frames and exit toggles count towards the 64 steps too, which bounds the time one input can
    // take.
    for (int calls = 0; r.n > 0 && calls < 64; ++calls) {
        const std::uint8_t pick = r.byte();
        if (pick == 0xFF) {
            // Flips the global exit flag, so later calls and frames run in both states until the
            // input ends.
            g_ExitRequest = !g_ExitRequest;
            continue;
        }
        if (pick == 0xFE) {
            frame();
            continue;
        }
        // With 24 methods, a pick of 25 selects index 1, pyworld.release_stuff.
        const int method = pick % k_method_count;
        const int argc = r.byte() % 7;
        PyObject* args = PyTuple_New(argc);
        for (int k = 0; k < argc; ++k) fuzz_scripts::set_arg(args, k, make_value(r, 0));
        PyObject* result = fuzz_scripts::call_checked(g_callables[method], args);
        // A raised Python exception is an acceptable outcome, already cleared by call_checked.
        if (result == nullptr) continue;
        // Remember the ids the world hands out.
        if (method == 0 && PyTuple_Check(result) && PyTuple_GET_SIZE(result) == 2) {
            const long id = PyLong_AsLong(PyTuple_GET_ITEM(result, 1));
            // Beyond 64 ids a new one overwrites the slot given by its remainder: id 130 replaces
            // slot 2.
            if (g_ids.size() < 64) g_ids.push_back(int(id));
            else g_ids[std::size_t(id) % g_ids.size()] = int(id);
        }
        Py_DECREF(result);
    }
    // Runs for every input, so commands queued by the last calls are executed and checked even
    // when no frame was picked.
    frame();
    // Keep the world small from input to input.
    if (gamengine::world::g_Group->size() > 256) {
        // Objects already released are skipped so that none is released twice; the frame below
        // then collects them.
        gamengine::world::g_Group->for_each([](gamengine::world::stuff* s) {
            if (!s->released()) s->release();
        });
        frame();
    }
    // The flag is global, so an odd number of toggles would otherwise carry into the next input
    // and make it hard to reproduce alone.
    g_ExitRequest = false;
    return 0;
}
