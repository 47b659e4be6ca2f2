#pragma once
// Shared set-up of the script host tests: a scratch folder made current with
// the scripts in its folder "script", the packs under "data/", the host
// started and torn down around each test, and the console lines it prints.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "engine/zek/file/pack_manager.h"
#include "engine/zek/file/pack_write.h"
#include "game/misc/logs.h"
#include "game/python/gamepy.h"
#include <marshal.h>
#include "game/python/handles.h"
#include "platform/crash.h"
#include "platform/process.h"
#include "tests/support/scratch.h"

namespace vell_test {

// A module the tests add to the interpreter: engine-side checks and a fault.
inline PyObject* enginetest_lookup_panel(PyObject*, PyObject* args) {
    long long h = 0;
    if (!PyArg_ParseTuple(args, "L", &h)) return nullptr;
    if (gamepy::object_from_script(h, gamepy::object_kind::root_panel) == nullptr) return nullptr;
    Py_RETURN_TRUE;
}
inline PyObject* enginetest_fault(PyObject*, PyObject*) {
    platform::crash::write_to_address_zero();
    Py_RETURN_NONE;
}
inline PyMethodDef k_enginetest_methods[] = {
    {"lookup_panel", enginetest_lookup_panel, METH_VARARGS, nullptr},
    {"fault", enginetest_fault, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
inline PyModuleDef k_enginetest = {PyModuleDef_HEAD_INIT, "enginetest", nullptr, -1, k_enginetest_methods,
                                   nullptr, nullptr, nullptr, nullptr};
inline PyObject* PyInit_enginetest() { return PyModule_Create(&k_enginetest); }

// Root panels for the host's own tests: a name only (the toolkit's tests
// use the real ones).
struct test_root_panel {
    std::string name;
};
inline void* create_test_root(const char* name) { return new test_root_panel{name}; }
inline void release_test_root(void* root) { delete static_cast<test_root_panel*>(root); }
inline const gamepy::root_panel_calls k_test_root_calls{create_test_root, release_test_root};

// The modules every start needs, as small as they can be.
inline const std::map<std::string, std::string> k_base_scripts = {
    {"init", "started = 0\ndef init_system():\n    global started\n    started += 1\n"},
    {"log", "flushed = 0\ndef flush_log():\n    global flushed\n    flushed += 1\n"},
    {"procerror",
     "texts = []\nsent = 0\nftp = 0\n"
     "def add_error_text(t):\n    texts.append(t)\n"
     "def send_error():\n    global sent\n    sent += 1\n"
     "def send_error_ftp():\n    global ftp\n    ftp += 1\n"},
    {"game", "panel = 0\ndef init_game_panel(p):\n    global panel\n    panel = p\n"},
    {"login",
     "panel = 0\nfirst = -1\ndef init_login_panel(p, f):\n    global panel, first\n    panel = p\n    first = f\n"},
};

class ScriptHost : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        std::filesystem::create_directories(dir_ / "script");
        std::filesystem::create_directories(dir_ / "log");
        g_ClientNumber = 3;
        gamepy::set_root_panel_calls(&k_test_root_calls);
        zek::get_game_packmanager()->set_root("data/");
        zek::get_packmanager()->set_root("data/");
        for (const auto& [name, source] : k_base_scripts) write_script(name, source);
    }
    void TearDown() override {
        stop();
        set_script_canvas(nullptr);
        zek::get_game_packmanager()->close();
        platform::set_current_dir(old_cwd_);
    }

    void write_script(const std::string& name, const std::string& source) {
        write_text(dir_ / "script" / (name + ".py"), source);
    }
    // The interpreter alone, with the tests' module.
    void start_interpreter_only() {
        ASSERT_EQ(PyImport_AppendInittab("enginetest", PyInit_enginetest), 0);
        ASSERT_TRUE(start_interpreter());
    }
    // The interpreter and init_gamepy; its result.
    int start() {
        PyImport_AppendInittab("enginetest", PyInit_enginetest);
        if (!start_interpreter()) return -100;
        started_ = true;
        return init_gamepy();
    }
    void stop() {
        if (interpreter_running()) {
            end_gamepy();
            finalize_interpreter();
        }
        started_ = false;
    }
    // Runs script source in __main__; false when it raised.
    bool run(const std::string& source) { return PyRun_SimpleString(source.c_str()) == 0; }
    // What script source prints to the console (it must not raise).
    std::string console_of(const std::string& source) {
        testing::internal::CaptureStdout();
        const bool ok = run(source);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << source;
        return out;
    }
    // The value of a script expression as text ("<error>" when it raised).
    std::string eval(const std::string& expression) {
        PyObject* main = PyImport_AddModule("__main__");
        PyObject* globals = PyModule_GetDict(main);
        PyObject* value = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
        if (value == nullptr) {
            PyErr_Clear();
            return "<error>";
        }
        PyObject* text = PyObject_Str(value);
        std::string out = text ? PyUnicode_AsUTF8(text) : "<error>";
        Py_XDECREF(text);
        Py_DECREF(value);
        return out;
    }
    // The result's repr, or the name of the exception it raised.
    std::string outcome(const std::string& expression) {
        PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyObject* value = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
        if (value == nullptr) {
            PyObject *type = nullptr, *v = nullptr, *tb = nullptr;
            PyErr_Fetch(&type, &v, &tb);
            std::string name = type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "?";
            Py_XDECREF(type);
            Py_XDECREF(v);
            Py_XDECREF(tb);
            return name;
        }
        PyObject* text = PyObject_Repr(value);
        std::string out = PyUnicode_AsUTF8(text);
        Py_DECREF(text);
        Py_DECREF(value);
        return out;
    }
    std::string pylog() const {
        const auto p = dir_ / "log" / "pylog3.log";
        return std::filesystem::exists(p) ? read_text(p) : std::string();
    }
    // A pack "data/<name>" holding the given members, written by the pack writer.
    void write_pack(const std::string& pack, const std::map<std::string, std::string>& members) {
        const auto stage = dir_ / "stage";
        std::filesystem::remove_all(stage);
        std::filesystem::create_directories(stage);
        std::vector<std::string> names;
        for (const auto& [member, bytes] : members) {
            write_text(stage / member, bytes);
            names.push_back(member);
        }
        std::filesystem::create_directories(dir_ / "data");
        ASSERT_TRUE(zek::pack_create(pack, 0, 0, ""));
        std::uint32_t count = 0;
        ASSERT_TRUE(zek::pack_insert_files(pack, names, (stage.string() + "/"), "", count));
        ASSERT_EQ(count, names.size());
    }
    // Marshalled code of a script, compiled by the running interpreter.
    static std::string marshalled(const std::string& source, const std::string& file_name) {
        PyObject* code = Py_CompileString(source.c_str(), file_name.c_str(), Py_file_input);
        EXPECT_NE(code, nullptr);
        if (code == nullptr) {
            PyErr_Print();
            return {};
        }
        PyObject* bytes = PyMarshal_WriteObjectToString(code, Py_MARSHAL_VERSION);
        Py_DECREF(code);
        std::string out(PyBytes_AsString(bytes), static_cast<size_t>(PyBytes_Size(bytes)));
        Py_DECREF(bytes);
        return out;
    }

    ScratchDir dir_;
    std::string old_cwd_;
    bool started_ = false;
};

}  // namespace vell_test
