#pragma once
// The running game inside a test: the real start steps on a scratch
// program folder (scripts in "script", the server key in "init"), the game's
// application object without a window, an OS layer that records what the
// frame asks of it, and a fake clock for the pacing and the housekeeping.
// Scripts and engine code note what happened into one event list.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/gfx/gxcanvas.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/game_steps.h"
#include "engine/win32/main.h"
#include "engine/win32/vlos.h"
#include "game/frame.h"
#include "game/game.h"
#include "game/gui/label.h"
#include "game/gui/root_panels.h"
#include "game/misc/frame_pacing.h"
#include "game/misc/input.h"
#include "game/misc/logs.h"
#include "game/python/gamepy.h"
#include "game/python/os_host.h"
#include "game/world/stuff.h"
#include "platform/process.h"
#include "platform/window.h"
#include "tests/game/world/world_fixture.h"
#include "tests/support/scratch.h"

namespace shell_test {

inline std::vector<std::string>& events() {
    static std::vector<std::string> e;
    return e;
}

// The fake clock: sleeping advances it.
inline double& now_ms() {
    static double t = 0;
    return t;
}
inline std::int64_t& wall_seconds() {
    static std::int64_t s = 1000;
    return s;
}
inline const pacing_clock k_fake_clock = {
    [] { return now_ms(); },
    [] { return wall_seconds(); },
    [](std::uint32_t ms) {
        now_ms() += ms;
        // One entry for a run of sleeps.
        if (events().empty() || events().back() != "sleep") events().push_back("sleep");
    },
};

// The scripts' way to the engine: notes, the frame number, the hot key that
// runs, and the quit and restart requests.
inline PyObject* st_note(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    events().push_back(text);
    Py_RETURN_NONE;
}
inline PyObject* st_frame(PyObject*, PyObject*) { return PyLong_FromUnsignedLong(frame_number()); }
inline PyObject* st_hotkey(PyObject*, PyObject*) { return PyLong_FromLong(current_hotkey()); }
inline PyObject* st_quit(PyObject*, PyObject*) {
    request_game_quit();
    Py_RETURN_NONE;
}
inline PyObject* st_restart(PyObject*, PyObject*) {
    request_soft_restart();
    Py_RETURN_NONE;
}
inline PyMethodDef k_methods[] = {
    {"note", st_note, METH_VARARGS, nullptr},     {"frame", st_frame, METH_NOARGS, nullptr},
    {"hotkey", st_hotkey, METH_NOARGS, nullptr},  {"quit", st_quit, METH_NOARGS, nullptr},
    {"restart", st_restart, METH_NOARGS, nullptr}, {nullptr, nullptr, 0, nullptr},
};
inline PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "shelltest", nullptr, -1, k_methods,
                               nullptr, nullptr, nullptr, nullptr};
inline PyObject* init_module() { return PyModule_Create(&k_module); }

// The game's scripts for these tests.
inline const std::map<std::string, std::string> k_scripts = {
    {"init", "import shelltest\ndef init_system():\n    shelltest.note('init_system')\n"},
    {"log", "def flush_log():\n    pass\ndef write(t):\n    pass\n"},
    {"procerror", "def add_error_text(t):\n    pass\ndef send_error():\n    pass\ndef send_error_ftp():\n    pass\n"},
    {"game",
     "import shelltest\n"
     "on_timer = None\n"
     "def init_game_panel(p):\n    pass\n"
     "def process_timer():\n"
     "    shelltest.note('timer %d' % shelltest.frame())\n"
     "    if on_timer: on_timer()\n"},
    {"login",
     "import shelltest\n"
     "def init_login_panel(p, first):\n    shelltest.note('init_login_panel %d' % first)\n"
     "def aftercreated(p):\n    shelltest.note('aftercreated')\n"},
    {"hotkey",
     "import shelltest\n"
     "def process_hotkey(i):\n    shelltest.note('hotkey %d current %d' % (i, shelltest.hotkey()))\n"},
    {"quit",
     "import shelltest\n"
     "def os_game_quit():\n    shelltest.note('os_game_quit')\n    shelltest.quit()\n"},
};

// An OS layer that records what the frame asks of it. Presenting renders
// the canvas (no window: nothing is shown).
class test_os final : public vlos {
public:
    void sleep(int) override {}
    void present() override {
        events().push_back(skip ? "present skipped" : "present");
        if (on_present)
            on_present();
        else if (g_Canvas)
            gfx::PresentCanvas(g_Canvas, nullptr, skip);
    }
    void reset_screen(bool, bool) override {}
    bool skip_render() override { return skip; }
    int init_chat_window() override {
        events().push_back("init_chat_window");
        return 0;
    }
    void disable_ime(bool off) override { events().push_back(off ? "disable_ime on" : "disable_ime off"); }
    void destroy_chat_window() override { events().push_back("destroy_chat_window"); }
    bool skip = false;
    std::function<void()> on_present;  // in place of the canvas's own present
};

class GameShell : public ::testing::Test {
public:
    void SetUp() override { start_game(); }
    // The start steps on the scratch folder, after `prepare` (files the
    // start needs beside the scripts).
    void start_game(const std::function<void()>& prepare = {}) {
        setenv("LP_NUM_THREADS", "0", 0);
        old_cwd_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        namespace fs = std::filesystem;
        fs::create_directories(dir_ / "script");
        fs::create_directories(dir_ / "log");
        fs::create_directories(dir_ / "init");
        for (const auto& [name, source] : k_scripts) write_script(name, source);
        write_key();
        if (prepare) prepare();
        reset_frame_state();
        events().clear();
        now_ms() = 0;
        wall_seconds() = 1000;
        set_pacing_clock(&k_fake_clock);
        set_frame_wall_clock([] { return wall_seconds(); });
        set_restart_failure_hook([](const char* m) { events().push_back(std::string("failure ") + m); });
        static bool module_added = false;
        if (!module_added) PyImport_AppendInittab("shelltest", init_module);
        module_added = true;
        ASSERT_TRUE(platform::window_system_init());
        win32shell::set_game_hooks(&game_shell_hooks());
        g_Os = &os_;
        g_ClientNumber = 4;
        g_OpenGLCanvas = 0;
        ASSERT_TRUE(game_init(true));
        app_ = std::make_unique<GameApp>(nullptr);
        g_App = app_.get();
        ASSERT_TRUE(game_beforecreate(true));
        init_canvas();
        ASSERT_NE(g_Canvas, nullptr);
        game_aftercreated();
    }
    void TearDown() override {
        game_beforeexit();  // skips what a test took down already
        game_close(true);
        g_App = nullptr;
        app_.reset();
        g_Os = nullptr;
        set_pacing_clock(nullptr);
        set_frame_wall_clock(nullptr);
        set_restart_failure_hook(nullptr);
        win32shell::set_game_hooks(nullptr);
        platform::set_current_dir(old_cwd_);
    }

    void write_script(const std::string& name, const std::string& source) {
        vell_test::write_text(dir_ / "script" / (name + ".py"), source);
    }
    void write_key() {
        EVP_PKEY* key = EVP_RSA_gen(1024);
        BIO* pem = BIO_new_file((dir_ / "init" / "pub.pem").c_str(), "w");
        PEM_write_bio_PUBKEY(pem, key);
        BIO_free(pem);
        EVP_PKEY_free(key);
    }
    bool run(const std::string& source) { return PyRun_SimpleString(source.c_str()) == 0; }

    // One frame as the message loop runs it; the events it made.
    std::vector<std::string> frame() {
        events().clear();
        app_->Idle();
        return events();
    }
    static bool has(const std::vector<std::string>& e, const std::string& what) {
        return std::find(e.begin(), e.end(), what) != e.end();
    }
    static long index_of(const std::vector<std::string>& e, const std::string& what) {
        auto it = std::find(e.begin(), e.end(), what);
        return it == e.end() ? -1 : static_cast<long>(it - e.begin());
    }

    // A world object of the registry at (x, y), w x h, all of it solid.
    vell_test::probe* place(int id, int x, int y, int w, int h, int depth = 0) {
        auto* o = static_cast<vell_test::probe*>(
            gamengine::world::g_Group->add(new vell_test::probe(&probes_), id, argument("")));
        o->x = x, o->y = y, o->w = w, o->h = h, o->depth = depth;
        o->px0 = x, o->py0 = y, o->px1 = x + w, o->py1 = y + h;
        return o;
    }

    vell_test::ScratchDir dir_;
    std::string old_cwd_;
    test_os os_;
    std::unique_ptr<GameApp> app_;
    vell_test::probe_log probes_;
};

}  // namespace shell_test
