// World objects driven from embedded Python: created, commanded, hidden and
// released by a script; deletion after the frame; the script object told
// once and let go; commands to released objects dropped; the mouse over
// overlapping objects of every depth and the callbacks it brings.
#include <gtest/gtest.h>

#include "game/misc/argument.h"
#include "game/world/draw_order.h"
#include "game/world/stuff.h"
#include "game/world/stuffobject.h"
#include "game/world/wmouse.h"
#include "tests/game/python/script_fixture.h"

namespace vell_test {
namespace {

using gamengine::world::g_Group;
using namespace game::world;

// A box: rectangle X, Y, W, H; drawn pixels in PX0..PX1 x PY0..PY1.
class box : public stuffobject {
public:
    // The base init runs first, and a non-zero result from it goes back unchanged before any of
    // the box's own properties are read. PX0..PY1 are offsets from the object's place, so the
    // drawn area moves with the box.
    int init(const argument& a) override {
        if (const int r = stuffobject::init(a); r != 0) return r;
        w = a.get("W").as_int();
        h = a.get("H").as_int();
        px0 = a.get("PX0").as_int(), py0 = a.get("PY0").as_int();
        px1 = a.get("PX1").as_int(), py1 = a.get("PY1").as_int();
        return 0;
    }
    bool hit_test(point p, int flag) override {
        // The left and top edges belong to the area, the right and bottom ones do not. Columns
        // 0..25 and 25..50 therefore share no pixel: x = 25 is in the second one alone.
        const auto in = [&](int l, int t, int r, int b) { return p.x >= l && p.x < r && p.y >= t && p.y < b; };
        // Flag 1 asks for the rectangle alone; other flags need a drawn pixel as well. For a box
        // at (0, 0), 100 x 100, with PX0=75 PX1=100 PY0=0 PY1=50, the point (80, 10) hits either
        // way, while (80, 70) hits with flag 1 only.
        return in(x, y, x + w, y + h) && (flag == 1 || in(x + px0, y + py0, x + px1, y + py1));
    }
    int px0 = 0, py0 = 0, px1 = 0, py1 = 0;
};

// The module a stand-in for the scripts' world module: objects by id, the
// script object lent for the creation only, every handle looked up.
PyObject* wt_create(PyObject*, PyObject* args) {
    const char* props = nullptr;
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "sO", &props, &object)) return nullptr;
    argument table(props);
    // Declared after table, so it is destroyed first: the loan of the script object ends while the
    // table it was put into still exists.
    const script_object_arg lend(table, object);
    // The group takes the new box and the id it is filed under. A text without ID leaves the
    // choice to the group, which gives 1 and then 2 in the first test.
    gamengine::world::stuff* s = g_Group->add(new box, table.get("ID").as_int(), table);
    if (s == nullptr) Py_RETURN_NONE;
    // Scripts index this pair: [0] is the handle for object(), [1] the id for the other calls. The
    // cast matters because Py_BuildValue is variadic and reads exactly a long long for L.
    return Py_BuildValue("(Li)", static_cast<long long>(s->handle()), s->id());
}
PyObject* wt_command(PyObject*, PyObject* args) {
    int id = 0;
    const char *name = nullptr, *text = nullptr;
    if (!PyArg_ParseTuple(args, "iss", &id, &name, &text)) return nullptr;
    gamengine::world::stuff* s = g_Group->find_live(id);
    if (s == nullptr) Py_RETURN_FALSE;
    // The command is queued for the object found now, not for its id, so a later object under the
    // same id does not receive it. It runs when a frame executes the queue.
    g_Group->push_command(s, name, text);
    Py_RETURN_TRUE;
}
PyObject* wt_release(PyObject*, PyObject* args) {
    int id = 0;
    if (!PyArg_ParseTuple(args, "i", &id)) return nullptr;
    gamengine::world::stuff* s = g_Group->find_live(id);
    if (s == nullptr) Py_RETURN_FALSE;
    // The script object is told during this call, but the world object stays in memory until the
    // end of the next frame. That is why attr can still read it in between.
    s->release();
    Py_RETURN_TRUE;
}
PyObject* wt_attr(PyObject*, PyObject* args) {
    int id = 0;
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "is", &id, &name)) return nullptr;
    gamengine::world::stuff* s = g_Group->find(id);  // released ones too, until deleted
    if (s == nullptr || !s->scriptable()) Py_RETURN_NONE;
    // This cast has no check at run time; the scriptable test above is what stands between it and
    // an object of another kind.
    auto* o = static_cast<stuffobject*>(s);
    // Called directly and not through the queue, so the answer is there at once and shows the
    // state before any commands still waiting.
    o->on_command(hash_string(name), argument());
    const var& r = o->result();
    if (r.type == var::type_int) return PyLong_FromLong(r.as_int());
    if (r.type == var::type_point) return Py_BuildValue("(ii)", r.as_point().x, r.as_point().y);
    Py_RETURN_NONE;
}
// The id behind a handle; ValueError for a stale, forged or released one.
PyObject* wt_object(PyObject*, PyObject* args) {
    long long h = 0;
    if (!PyArg_ParseTuple(args, "L", &h)) return nullptr;
    gamengine::world::stuff* s = g_Group->find_live_handle(h);
    if (s == nullptr) {
        // A null return to Python needs an exception set, or the interpreter raises a SystemError.
        // The tests see this one as '<error>' from eval.
        PyErr_Format(PyExc_ValueError, "no live world object %lld", h);
        return nullptr;
    }
    return PyLong_FromLong(s->id());
}
// Python keeps pointers into this table and the definition below, so both have static storage. The
// null entry ends the table.
PyMethodDef k_worldtest_methods[] = {
    {"create", wt_create, METH_VARARGS, nullptr},   {"command", wt_command, METH_VARARGS, nullptr},
    {"release", wt_release, METH_VARARGS, nullptr}, {"attr", wt_attr, METH_VARARGS, nullptr},
    {"object", wt_object, METH_VARARGS, nullptr},   {nullptr, nullptr, 0, nullptr},
};
PyModuleDef k_worldtest = {PyModuleDef_HEAD_INIT, "worldtest", nullptr, -1, k_worldtest_methods,
                           nullptr, nullptr, nullptr, nullptr};
PyObject* PyInit_worldtest() { return PyModule_Create(&k_worldtest); }

std::int64_t g_ms = 1000;
// The second source reads g_ms, which puts hover and button timing in the hands of the tests. The
// first must be replaced before this table is installed: it asks the current sources for local_now
// and would then end up calling itself.
const log_sources k_clock = {
    [] { return get_log_sources().local_now(); },
    [] { return g_ms; },
    [] { return std::int64_t{1000}; },
    [] { return std::uint64_t{5} << 20; },
};

class ScriptWorld : public ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        // The machine's own sources are copied before the replacement goes in, since its local_now
        // is the one entry still wanted from them.
        machine_ = get_log_sources();
        sources_ = k_clock;
        sources_.local_now = machine_.local_now;
        // The time base is taken at 0 and the clock then set to 1000, so the world starts with a
        // full second already passed and not at time zero.
        g_ms = 0;
        set_log_sources(&sources_);
        start_time_base();
        g_ms = 1000;
        // Python accepts new built-in modules only before it is initialised, so this has to come
        // before start().
        ASSERT_EQ(PyImport_AppendInittab("worldtest", PyInit_worldtest), 0);
        ASSERT_EQ(start(), 0);
        gamengine::world::create_group();
        set_world_mouse(&mouse_);
        // Each callback appends name:event to one shared list, so the list gives the order across
        // objects as well as the events of each.
        ASSERT_TRUE(run("import sys, weakref\nsys.path.append('script')\nimport worldtest\nlog = []\n"
                        "class O:\n"
                        "    def __init__(self, name): self.name = name\n"
                        "    def on_release(self): log.append(self.name + ':release')\n"
                        "    def on_mouse_enter(self): log.append(self.name + ':enter')\n"
                        "    def on_mouse_leave(self): log.append(self.name + ':leave')\n"
                        "    def on_left_push(self): log.append(self.name + ':push')\n"
                        "    def on_left_click(self): log.append(self.name + ':click')\n"
                        "    def on_right_click_raw(self): log.append(self.name + ':right')\n"));
    }
    void TearDown() override {
        // The objects go first, while the interpreter still runs, because they hold references to
        // script objects that have to be dropped.
        gamengine::world::delete_group();
        set_world_mouse(nullptr);
        // sources_ is a member of this fixture, so the pointer to it must not stay installed after
        // the test.
        set_log_sources(nullptr);
        ScriptHost::TearDown();
    }
    // One frame as the frame loop runs the world: commands, buttons, sort,
    // hover, then the deletion after the frame.
    void frame(int x = -1, int y = -1, int buttons = 0) {
        // Commands run before the sort and the hover, so a new depth, a hide or a disable already
        // counts for the mouse in the same frame.
        gamengine::world::execute_stuff_command();
        // At this point the hovered object is still that of the frame before; the mouse position
        // of this frame is applied below.
        mouse_.update_buttons(buttons);
        order_.build(*g_Group, true);
        hover_object(x < 0 ? nullptr : order_.pick({x, y}));
        // The order holds pointers to the objects, so it is emptied before the deletion at the end
        // of the frame.
        order_.clear();
        gamengine::world::release_deferred();
        run_posted_methods();
        gamengine::world::release_garbage();
    }
    // The callbacks since the last call.
    std::string take_log() {
        // The text is Python's own form of the list, such as ['b:release'], and '[]' when nothing
        // was called. Clearing it makes each expectation cover only what happened since the
        // previous one.
        const std::string out = eval("log");
        EXPECT_TRUE(run("log.clear()"));
        return out;
    }

    wmouse mouse_;
    draw_order order_;
    log_sources machine_{}, sources_{};
};

TEST_F(ScriptWorld, ObjectsCreatedCommandedHiddenAndReleasedFromAScript) {
    // Deleting ob leaves the engine's reference as the one that keeps the script object alive, so
    // the weak reference wb shows when the engine lets go.
    ASSERT_TRUE(run("ob = O('b')\nwb = weakref.ref(ob)\n"
                    "a = worldtest.create('X=10 Y=20 W=5 H=5', O('a'))\n"
                    "b = worldtest.create('ID=7', ob)\n"
                    "del ob\n"
                    "c = worldtest.create('Hide=1', None)\n"));
    // The explicit id 7 does not move the group's own numbering: the next object without an ID
    // gets 2, not 8.
    EXPECT_EQ(eval("(a[1], b[1], c[1])"), "(1, 7, 2)");
    EXPECT_EQ(eval("worldtest.object(b[0])"), "7");
    ASSERT_TRUE(run("worldtest.command(1, 'set_pos', 'X=30 Y=40')\n"
                    "worldtest.command(7, 'hide', 'Hide=1')\n"
                    "worldtest.command(7, 'set_z', 'Z=10000')\n"));
    EXPECT_EQ(eval("worldtest.attr(1, 'get_pos')"), "(10, 20)") << "commands wait for the frame";
    frame();
    EXPECT_EQ(eval("(worldtest.attr(1, 'get_pos'), worldtest.attr(7, 'is_hide'), worldtest.attr(7, 'get_z'))"),
              "((30, 40), 1, 10000)");
    order_.build(*g_Group, true);
    EXPECT_EQ(order_.entries().size(), 1u) << "the two hidden objects are not drawn";
    order_.clear();

    // Released with a command still queued: told once, the command dropped,
    // deleted after the frame, its script object let go.
    ASSERT_TRUE(run("worldtest.command(7, 'set_pos', 'X=99 Y=99')\nworldtest.release(7)\n"));
    EXPECT_EQ(take_log(), "['b:release']");
    EXPECT_EQ(eval("worldtest.command(7, 'set_pos', 'X=1 Y=1')"), "False") << "refused once released";
    EXPECT_EQ(eval("worldtest.release(7)"), "False");
    EXPECT_EQ(eval("worldtest.object(b[0])"), "<error>") << "a released object's handle finds nothing";
    // Object 7 was created without X or Y and its queued move to (99, 99) has not run, so the
    // place is still (0, 0).
    EXPECT_EQ(eval("worldtest.attr(7, 'get_pos')"), "(0, 0)") << "still readable until deleted";
    EXPECT_EQ(eval("wb() is None"), "False");
    frame();
    EXPECT_EQ(eval("worldtest.attr(7, 'get_pos')"), "None") << "deleted after the frame";
    EXPECT_EQ(eval("wb() is None"), "True") << "the engine's reference is dropped";
    EXPECT_EQ(take_log(), "[]") << "told once only";

    // A new object under a taken id: the old one is told and goes; its
    // queued commands are dropped.
    ASSERT_TRUE(run("worldtest.command(1, 'set_pos', 'X=5 Y=5')\n"
                    "a2 = worldtest.create('ID=1 X=1 Y=1', O('a2'))\n"));
    EXPECT_EQ(take_log(), "['a:release']");
    frame();
    EXPECT_EQ(eval("worldtest.attr(1, 'get_pos')"), "(1, 1)");
    // The id 1 is in use again, but the old handle does not lead to the new object: handles tell
    // apart two objects that had the same id.
    EXPECT_EQ(eval("worldtest.object(a[0])"), "<error>");
    EXPECT_EQ(eval("worldtest.object(a2[0])"), "1");
    EXPECT_EQ(eval("worldtest.object(12345)"), "<error>") << "a forged handle";
    // The two left are a2 under id 1 and the hidden object under id 2.
    EXPECT_EQ(g_Group->size(), 2u);
    EXPECT_EQ(g_Group->release_list_size(), 0u);

    // Released by the empty command from the script: on the frame it runs.
    ASSERT_TRUE(run("worldtest.command(1, '', '')\n"));
    frame();
    EXPECT_EQ(take_log(), "['a2:release']");
    EXPECT_EQ(eval("worldtest.attr(1, 'get_pos')"), "None");
}

TEST_F(ScriptWorld, MouseOverOverlappingObjectsOfEveryDepth) {
    // Four boxes over one another, each drawn on its own column of the top
    // half; the draw order is front (10000), twice-drawn (1234), mid (0),
    // back (-10000).
    ASSERT_TRUE(run("ids = {}\n"
                    "for name, z, col in (('front', 10000, 0), ('twice', 1234, 25), ('mid', 0, 50),"
                    " ('back', -10000, 75)):\n"
                    "    h, i = worldtest.create('X=0 Y=0 W=100 H=100 PX0=%d PX1=%d PY0=0 PY1=50'"
                    " % (col, col + 25), O(name))\n"
                    "    ids[name] = i\n"
                    "    worldtest.command(i, 'set_z', 'Z=%d' % z)\n"));
    // This frame applies the queued depths with the mouse nowhere, so the rows below start from
    // the final order and with nothing hovered.
    frame();
    ASSERT_EQ(take_log(), "[]");
    struct row {
        const char* what;
        const char* before;  // script run before the frame, or null
        int x, y, buttons, ms;
        const char* log;     // callbacks of the frame
    };
    // The rows share one world and one clock, so their order matters. Buttons is a mask: 1 is
    // left, 2 is right. The hold adds up over rows: pressed at time t, the next frames come at t +
    // 300 and t + 601, and the push shows in the frame after that.
    const row rows[] = {
        {"enter the front one", nullptr, 10, 10, 0, 0, "['front:enter']"},
        {"still over it: no second enter", nullptr, 12, 10, 0, 0, "[]"},
        {"the twice-drawn one's column", nullptr, 30, 10, 0, 0, "['front:leave', 'twice:enter']"},
        {"press over the middle one", nullptr, 60, 10, 1, 10, "['twice:leave', 'mid:enter']"},
        {"release: the click is queued", nullptr, 60, 10, 0, 10, "[]"},
        {"the click runs in the next frame", nullptr, 60, 10, 0, 10, "['mid:click']"},
        {"press over the back one", nullptr, 80, 10, 1, 10, "['mid:leave', 'back:enter']"},
        {"held 300 ms", nullptr, 80, 10, 1, 300, "[]"},
        {"held 601 ms: the push is queued", nullptr, 80, 10, 1, 301, "[]"},
        {"the push runs", nullptr, 80, 10, 1, 10, "['back:push']"},
        {"release after the push: no click", nullptr, 80, 10, 0, 10, "[]"},
        {"nor in the next frame", nullptr, 80, 10, 0, 10, "[]"},
        {"right press", nullptr, 80, 10, 2, 10, "[]"},
        {"right release: queued", nullptr, 80, 10, 0, 10, "[]"},
        {"right click runs", nullptr, 80, 10, 0, 10, "['back:right']"},
        {"no pixel hit: the first rectangle hit", nullptr, 80, 70, 0, 10, "['back:leave', 'front:enter']"},
        {"off every object", nullptr, 200, 10, 0, 10, "['front:leave']"},
        {"a disabled object is never hovered", "worldtest.command(ids['mid'], 'disable', 'Disable=1')", 60, 10, 0,
         10, "['front:enter']"},
        {"a hidden one neither", "worldtest.command(ids['front'], 'hide', 'Hide=1')", 60, 10, 0, 10,
         "['front:leave', 'twice:enter']"},
        {"the hovered object released: no leave", "worldtest.release(ids['twice'])", 200, 10, 0, 10,
         "['twice:release']"},
        {"the back one released and deleted while not hovered", "worldtest.release(ids['back'])", 80, 10, 0, 10,
         "['back:release']"},
        {"where it stood: the disabled one's rectangle is skipped, nothing hovered", nullptr, 80, 10, 0, 10, "[]"},
    };
    for (const row& r : rows) {
        if (r.before) {
            ASSERT_TRUE(run(r.before)) << r.what;
        }
        // The clock moves before the frame, so ms is the time since the previous row's frame.
        g_ms += r.ms;
        frame(r.x, r.y, r.buttons);
        EXPECT_EQ(take_log(), r.log) << r.what;
    }
    // One of the objects hovered earlier has been deleted by now, so this also shows that no
    // pointer to it was kept.
    EXPECT_EQ(hovered_object(), nullptr);
}

}  // namespace
}  // namespace vell_test
