// Random calls with random arguments to the module pyui through the
// embedded interpreter, on a tree of widgets the calls themselves grow and
// release, with handles live, stale and forged: no call may crash, touch a
// dead widget or leave an error set, and the tree is drawn between inputs.
// Character previews are among the types, and a few panel transforms live
// in a world registry (ids 1 and up) for panel_set_uitransform. Pictures
// and animations find a few small sprites (one and seven palette banks).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gfx/gxcanvas.h"
#include "game/gui/panel.h"
#include "game/gui/root_panels.h"
#include "game/gui/ui_factory.h"
#include "game/python/gamepy.h"
#include "game/python/handles.h"
#include "game/python/python.h"
#include "game/uiworld/uiworld_types.h"
#include "game/world/stuff.h"
#include "game/world/stuff_factory.h"
#include "game/misc/argument.h"

#include "fuzz/game_scripts/script_calls.h"
#include "fuzz/game_world/world_fuzz.h"

namespace {

using fuzz_scripts::reader;

const char* const k_words[] = {
    "button", "panel", "image", "label", "rect_label", "clickable_label", "rect_clickable_label", "box", "edit",
    "exedit", "multiedit", "border", "arcborder", "animate", "rich_label", "rich_rect", "rich_line", "character", "nosuch",
    "width=20 height=10", "w=30 h=12 string='ab'", "string='#c00ff00x#r#1'", "width=-1", "name='p' is_container=1",
    "thick=2 width=9 height=9", "filename='b.zgp' path='ui'", "", "a.wav", "B.WAV", "part=1 pal_flag=2",
    "action='stand.zgp' shape=120 direction=2", "shape=-3 direction=9",
    // Packs of other bank counts for palettes, pictures to zoom and clip,
    // tooltip texts.
    "filename='pic.zgp' path='gui'", "filename='one.zgp' path='ani'", "filename='seven.zgp' path='ani'",
    "pic.zgp", "one.zgp", "seven.zgp", "gui", "ani", "tip#rsecond line", "##",
};
constexpr int k_word_count = int(sizeof k_words / sizeof k_words[0]);

std::vector<PyObject*> g_methods;
PyObject* g_create = nullptr;
PyObject* g_owner = nullptr;
gamengine::gui::panel_top* g_root = nullptr;
std::vector<long long> g_handles;  // handles given out, live or not
int g_transforms[4] = {};         // world ids of panel transforms, live or not

PyObject* make_value(reader& r) {
    switch (r.byte() % 11) {
        case 0: return PyLong_FromLong(static_cast<std::int8_t>(r.byte()));
        case 1: return PyLong_FromLong(r.i32());
        case 2:
        case 3: return PyLong_FromLongLong(g_handles.empty() ? 0 : g_handles[r.byte() % g_handles.size()]);
        case 4: return PyUnicode_FromString(k_words[r.byte() % k_word_count]);
        case 5: {
            const std::string s = r.text();
            return PyUnicode_DecodeLatin1(s.data(), Py_ssize_t(s.size()), nullptr);
        }
        case 6: Py_RETURN_NONE;
        case 7: return PyFloat_FromDouble(r.i32() / 7.0);
        case 8: Py_INCREF(g_owner); return g_owner;
        case 9: return PyLong_FromLong(g_transforms[r.byte() % 4]);
        default: {
            // Sizes at and past the widgets' limits, a shifted palette, the int edges.
            static const long long k_edges[] = {0x7FFF0000ABCDLL, 8192, 8193, 16384, 32767, 0xB46415,
                                                2147483647LL, -2147483647LL - 1};
            return PyLong_FromLongLong(k_edges[r.byte() % 8]);
        }
    }
}

void start() {
    static bool started = false;
    if (started) return;
    started = true;
    fuzz_world::serve_sprites();
    gamengine::gui::regist_uiobject();
    game::uiworld::init_uiworld_types(gamengine::gui::regist_uiobject_type);
    if (!start_interpreter()) __builtin_trap();
    gamengine::world::create_group();
    g_root = new gamengine::gui::panel_top("fuzz");
    gamengine::gui::add_ref(g_root);
    g_root->_script_handle = gamepy::engine_handles().add(static_cast<gamengine::gui::uiobject*>(g_root),
                                                          gamepy::object_kind::widget);
    g_handles.push_back(g_root->_script_handle);
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main);
    PyObject* done = PyRun_String(
        "import pyui\n"
        "class Owner:\n"
        "    def on_message(self, code):\n"
        "        pass\n"
        "owner = Owner()\n"
        "names = sorted(n for n in dir(pyui) if not n.startswith('_'))\n",
        Py_file_input, globals, globals);
    if (done == nullptr) __builtin_trap();
    Py_DECREF(done);
    g_owner = PyDict_GetItemString(globals, "owner");
    Py_INCREF(g_owner);
    PyObject* module = PyImport_ImportModule("pyui");
    PyObject* names = PyDict_GetItemString(globals, "names");
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(names); ++k) {
        PyObject* f = PyObject_GetAttr(module, PyList_GET_ITEM(names, k));
        if (f == nullptr) __builtin_trap();
        g_methods.push_back(f);
    }
    g_create = PyObject_GetAttrString(module, "create");
    Py_DECREF(module);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start();
    // Keep a few live panel transforms (their ids are among the values).
    for (int& id : g_transforms)
        if (gamengine::world::g_Group->find_live(id) == nullptr)
            if (gamengine::world::stuff* t = game::world::create_stuff_by_type(argument(""), "uitransform")) id = t->id();
    reader r{data, size};
    for (int calls = 0; r.n > 0 && calls < 64; ++calls) {
        const std::uint8_t pick = r.byte();
        // Often a create under the root or a known handle, to grow a tree.
        const bool create = pick >= 0xF0;
        PyObject* method = g_methods[pick % g_methods.size()];
        const int argc = create ? 6 : r.byte() % 7;
        PyObject* args = PyTuple_New(argc);
        for (int k = 0; k < argc; ++k) {
            PyObject* v = nullptr;
            if (create && k == 0) {
                Py_INCREF(g_owner);
                v = g_owner;
            } else if (create && k == 1) {
                v = PyLong_FromLongLong(g_handles[r.byte() % g_handles.size()]);
            } else if (create && k == 2) {
                v = PyUnicode_FromString(k_words[r.byte() % 18]);
            } else if (create && (k == 3 || k == 4)) {
                v = PyLong_FromLong(static_cast<std::int16_t>(r.i32()));
            } else {
                v = make_value(r);
            }
            fuzz_scripts::set_arg(args, k, v);
        }
        if (create) method = g_create;
        PyObject* result = fuzz_scripts::call_checked(method, args);
        if (result == nullptr) continue;
        if (create && PyLong_Check(result) && g_handles.size() < 256) g_handles.push_back(PyLong_AsLongLong(result));
        Py_DECREF(result);
    }
    // Draw the tree, deliver what was posted, keep it small.
    static gfx::WCanvas canvas(256, 192);
    canvas.BeginRender();
    g_root->render(&canvas);
    canvas.Render();
    gamengine::gui::dispatch_posted_messages();
    if (PyErr_Occurred()) __builtin_trap();
    gamengine::world::execute_stuff_command();
    gamengine::world::release_deferred();
    gamengine::world::release_garbage();
    if (g_root->_children.size() > 64 || g_handles.size() >= 256) {
        while (!g_root->_children.empty()) g_root->_children.front()->release(0);
        g_handles.resize(1);
    }
    return 0;
}
