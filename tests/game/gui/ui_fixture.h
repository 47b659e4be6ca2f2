#pragma once
// The widget tests' set-up: the script host running with a module "uitest"
// through which scripts release widgets by handle, script objects that log
// every code they receive, and a clock the tests move by hand.
#include <string>

#include "game/gui/panel.h"
#include "game/gui/root_panels.h"
#include "game/python/handles.h"
#include "tests/game/python/script_fixture.h"

namespace vell_test {

inline double& fake_now() {
    static double t = 1000;
    return t;
}
inline double read_fake_now() { return fake_now(); }

// uitest.release(handle): releases the widget behind the handle.
inline PyObject* uitest_release(PyObject*, PyObject* args) {
    long long h = 0;
    if (!PyArg_ParseTuple(args, "L", &h)) return nullptr;
    auto* w = static_cast<gamengine::gui::uiobject*>(gamepy::object_from_script(h, gamepy::object_kind::widget));
    if (!w) return nullptr;
    w->release(0);
    Py_RETURN_NONE;
}
inline PyObject* uitest_hide(PyObject*, PyObject* args) {
    long long h = 0;
    int state = 0;
    if (!PyArg_ParseTuple(args, "Li", &h, &state)) return nullptr;
    auto* w = static_cast<gamengine::gui::uiobject*>(gamepy::object_from_script(h, gamepy::object_kind::widget));
    if (!w) return nullptr;
    w->set_hide(state);
    Py_RETURN_NONE;
}
inline PyMethodDef k_uitest_methods[] = {
    {"release", uitest_release, METH_VARARGS, nullptr},
    {"hide", uitest_hide, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
inline PyModuleDef k_uitest = {PyModuleDef_HEAD_INIT, "uitest", nullptr, -1, k_uitest_methods,
                               nullptr, nullptr, nullptr, nullptr};
inline PyObject* PyInit_uitest() { return PyModule_Create(&k_uitest); }

// A script object "name" logs "name:code"; actions[(name, code)] runs
// script source when that code arrives.
inline const char k_recorder[] =
    "import uitest\n"
    "log = []\n"
    "tips = []\n"
    "raised = []\n"
    "actions = {}\n"
    "class W:\n"
    "    def __init__(self, name):\n"
    "        self.name = name\n"
    "        self.handle = 0\n"
    "    def on_message(self, code):\n"
    "        log.append('%s:%d' % (self.name, code))\n"
    "        a = actions.get((self.name, code))\n"
    "        if a: exec(a, globals(), {'me': self})\n";

class UiTest : public ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        write_script("game",
                     "panel = 0\ndef init_game_panel(p):\n    global panel\n    panel = p\n"
                     "def show_tips(kind, text):\n    import recorder\n    recorder.tips.append((kind, text))\n");
        write_script("dialog_manager",
                     "def raise_top_dlg(o):\n    import recorder\n    recorder.raised.append(o.name)\n");
        write_script("recorder", k_recorder);
        gamengine::gui::install_root_panels();
        PyImport_AppendInittab("uitest", PyInit_uitest);
        ASSERT_EQ(start(), 0);
        ASSERT_TRUE(run("import recorder"));
        gamengine::gui::set_ui_clock(read_fake_now);
        fake_now() = 1000;
    }
    void TearDown() override {
        gamengine::gui::clear_posted_messages();
        gamengine::gui::clear_leave_object();
        gamengine::gui::clear_modal_list();
        gamengine::gui::set_ui_clock(nullptr);
        ScriptHost::TearDown();
    }
    // Gives the widget a logging script object and a script handle.
    template <class T>
    T* scripted(T* w, const std::string& name) {
        PyObject* o = eval_object("recorder.W('" + name + "')");
        w->set_dispatch(o);
        const auto h = gamepy::engine_handles().add(static_cast<gamengine::gui::uiobject*>(w),
                                                    gamepy::object_kind::widget);
        PyObject_SetAttrString(o, "handle", PyLong_FromLongLong(h));
        Py_DECREF(o);
        return w;
    }
    PyObject* eval_object(const std::string& expression) {
        PyObject* main = PyImport_AddModule("__main__");
        PyObject* globals = PyModule_GetDict(main);
        PyObject* v = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
        EXPECT_NE(v, nullptr);
        return v;
    }
    // Runs source when the widget named `name` gets `code` (`me` is its object).
    void on(const std::string& name, int code, const std::string& source) {
        ASSERT_TRUE(run("recorder.actions[('" + name + "', " + std::to_string(code) + ")] = " + quoted(source)));
    }
    static std::string quoted(const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            if (c == '\n') out += "\\n";
            else if (c == '\'') out += "\\'";
            else out += c;
        }
        return out + "'";
    }
    // Codes received since the last call, "a:0 a:12 b:3".
    std::string codes() {
        const std::string out = eval("' '.join(recorder.log)");
        run("recorder.log.clear()");
        return out;
    }
};

}  // namespace vell_test
