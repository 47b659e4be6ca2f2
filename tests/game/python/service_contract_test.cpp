// What the rest of the game relies on of the script bridge and of the
// shell's services, call by call, through the real subsystems: the call
// formats the shell's callers use, the start and stop of the script side,
// the log lines, the frame-rate values and the input ring.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/gfx/gxcanvas.h"
#include "game/audio/audio_engine.h"
#include "platform/console.h"
#include "game/misc/frame_pacing.h"
#include "game/misc/frame_rates.h"
#include "game/misc/input.h"
#include "game/misc/logs.h"
#include "game/misc/trace_time.h"
#include "game/python/handles.h"
#include "game/python/pydebug.h"
#include "tests/game/python/script_fixture.h"

namespace vell_test {
namespace {

class ServiceContract : public ScriptHost {
protected:
    void SetUp() override {
        ScriptHost::SetUp();
        // One module per caller, each recording what arrives.
        const char* record = "calls = []\ndef f(*a):\n    calls.append(a)\n";
        for (const char* m : {"quit", "hotkey", "system", "chatwnd", "proclist", "download"})
            write_script(m, std::string(record));
        write_script("game",
                     "panel = 0\ncalls = []\ndef init_game_panel(p):\n    global panel\n    panel = p\n"
                     "def process_timer():\n    calls.append('timer')\n"
                     "def process_rightclick_ctrl():\n    calls.append('rightclick')\n"
                     "def switch_screen():\n    calls.append('switch')\n");
        write_script("login",
                     "panel = 0\nfirst = -1\ncalls = []\n"
                     "def init_login_panel(p, f):\n    global panel, first\n    panel = p\n    first = f\n"
                     "def aftercreated(v):\n    calls.append(v)\n");
        write_script("world",
                     "class Obj:\n    def __init__(self):\n        self.left = 0\n"
                     "    def on_mouse_leave(self):\n        self.left += 1\nobj = Obj()\n");
    }
};

TEST_F(ServiceContract, EveryCallFormatTheShellUses) {
    ASSERT_EQ(start(), 0);
    const long long handle = 1LL << 40;  // engine objects travel as 64-bit handles
    EXPECT_EQ(run_function("quit", "f", "", nullptr, "()"), 0);
    EXPECT_EQ(run_function("game", "process_timer", "", nullptr, "()"), 0);
    EXPECT_EQ(run_function("game", "process_rightclick_ctrl", "", nullptr, "()"), 0);
    EXPECT_EQ(run_function("game", "switch_screen", "", nullptr, "()"), 0);
    EXPECT_EQ(run_function("hotkey", "f", "", nullptr, "(i)", 1688), 0);
    EXPECT_EQ(run_function("system", "f", "", nullptr, "(s)", "shot/0001.jpg"), 0);
    EXPECT_EQ(run_function("login", "aftercreated", "", nullptr, "(l)", handle), 0);
    EXPECT_EQ(run_function("chatwnd", "f", "", nullptr, "(l)", handle), 0);
    EXPECT_EQ(run_function("chatwnd", "f", "", nullptr, "(ii)", 320, 600), 0);
    EXPECT_EQ(run_function("proclist", "f", "", nullptr, "(s)", "vell"), 0);
    EXPECT_EQ(run_function("proclist", "f", "", nullptr, "(ss)", "libc.so.6", "/usr/lib/libc.so.6"), 0);
    EXPECT_EQ(run_function("download", "f", "", nullptr, "(is)", 1, "data/scene.pak"), 0);
    EXPECT_EQ(eval("__import__('quit').calls"), "[()]");
    EXPECT_EQ(eval("__import__('game').calls"), "['timer', 'rightclick', 'switch']");
    EXPECT_EQ(eval("__import__('hotkey').calls"), "[(1688,)]");
    EXPECT_EQ(eval("__import__('system').calls"), "[('shot/0001.jpg',)]");
    EXPECT_EQ(eval("__import__('login').calls"), "[1099511627776]");
    EXPECT_EQ(eval("__import__('chatwnd').calls"), "[(1099511627776,), (320, 600)]");
    EXPECT_EQ(eval("__import__('proclist').calls"), "[('vell',), ('libc.so.6', '/usr/lib/libc.so.6')]");
    EXPECT_EQ(eval("__import__('download').calls"), "[(1, 'data/scene.pak')]");
    // Missing callbacks answer -1 and leave no error behind.
    EXPECT_EQ(run_function("quit", "os_game_quit_missing", "", nullptr, "()"), -1);
    EXPECT_EQ(run_function("no_module", "f", "", nullptr, "(s)", "x"), -1);
    EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(ServiceContract, CallsRefusedWhileTheCanvasRendersThenPostedOnesRun) {
    ASSERT_EQ(start(), 0);
    PyObject* obj = nullptr;
    ASSERT_EQ(get_global("world", "obj", "O", &obj), 0);
    gfx::WCanvas canvas(8, 8);
    set_script_canvas(&canvas);
    canvas.BeginRender();
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_function("hotkey", "f", "", nullptr, "(i)", 1), -1);
    EXPECT_EQ(run_method(obj, "on_mouse_leave", "", nullptr, "()"), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(eval("__import__('hotkey').calls"), "[]");
    canvas.DropFrame();
    EXPECT_EQ(run_method(obj, "on_mouse_leave", "", nullptr, "()"), 0);
    EXPECT_EQ(eval("__import__('world').obj.left"), "1");
    run_posted_methods();  // nothing queued: nothing runs
    EXPECT_EQ(eval("__import__('world').obj.left"), "1");
    Py_DECREF(obj);
    set_script_canvas(nullptr);
}

TEST_F(ServiceContract, StartPanelsAndStopOfTheScriptSide) {
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(eval("__import__('init').started"), "1");
    EXPECT_EQ(eval("sorted(m for m in ('pyapp', 'pyos', 'pywin32', 'pydebug') if __import__(m))"),
              "['pyapp', 'pydebug', 'pyos', 'pywin32']");
    EXPECT_GE(init_panel(1), 0);
    EXPECT_EQ(eval("__import__('login').first"), "1");
    const std::int64_t game_panel = gamepy::game_root_panel();
    EXPECT_NE(game_panel, 0);
    EXPECT_EQ(eval("__import__('game').panel"), std::to_string(game_panel));
    EXPECT_TRUE(gamepy::engine_handles().live(game_panel));
    // No console was opened: the console step does nothing.
    process_console_cmd();
    end_gamepy();
    EXPECT_FALSE(gamepy::engine_handles().live(game_panel));  // nothing of this interpreter reaches the engine
    finalize_interpreter();
    // A soft restart: the table is added again and the start runs as the first.
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(eval("__import__('pywin32').getFilesDir()"), "");
}

TEST_F(ServiceContract, TraceAndAssertionLines) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(log_trace("game", 810, "crashed"), 0);  // a fault filter returns it: the fault goes on
    EXPECT_EQ(log_trace_num("gamepy", 12, "hotkey", 1688), 0);
    assert_report("no panel", "0", "game", 195, "p != 0");
    assert_report_num("bad index", 300, "input", 7, "i < 256");
    assert_report_counts("sizes", "rows", 3, 4, "table", 9, "n1 == n2");
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"game(810):crashed\n", "gamepy(12):hotkey 1688\n",
                             "game(195):p != 0 err: no panel [code] 0\n", "input(7):i < 256 err: bad index [code] 300\n",
                             "table(9):n1 == n2 err: sizes [code] rows n1 3 n2 4\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
    }
}

TEST_F(ServiceContract, FrameRateValuesAndTheirScale) {
    reset_fps();
    set_fps(40);
    EXPECT_EQ(cur_fps, 40);
    EXPECT_EQ(render_fps, 40);
    EXPECT_EQ(pacing().period, 1000 / 40);
    set_fps(0);
    EXPECT_EQ(pacing().period, 0);  // no pacing
    struct row {
        int org, cur, render;
        float scale;
    };
    const row rows[] = {
        {30, 60, 10, 30.0f / 30},  // render below cur / 2: d = cur / 2
        {30, 60, 90, 30.0f / 60},  // above cur: d = cur
        {30, 60, 44, 30.0f / 45},  // between: d = render + 1
        {30, 60, 30, 30.0f / 31},  // exactly cur / 2 is not below it
        {30, 0, 0, 30.0f / 1},     // no rate yet: d = render + 1, never 0
    };
    const int saved[3] = {org_fps, cur_fps, render_fps};
    for (const row& r : rows) {
        org_fps = r.org;
        cur_fps = r.cur;
        render_fps = r.render;
        EXPECT_FLOAT_EQ(get_fps_scale(), r.scale) << r.cur << " " << r.render;
    }
    org_fps = saved[0];
    cur_fps = saved[1];
    render_fps = saved[2];
    reset_fps();
}

TEST_F(ServiceContract, InputRingAndHotKeySlots) {
    using namespace gamengine::input;
    input_reset();
    EXPECT_EQ(input_pop_char(), 0);  // empty
    push_char(0x4E2D);
    push_char(-525);  // Ctrl+Enter
    EXPECT_EQ(input_pop_char(), 0x4E2D);
    EXPECT_EQ(input_pop_char(), -525);
    EXPECT_EQ(input_pop_char(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(register_hotkey(3, 112), 0);
    EXPECT_EQ(register_hotkey(3, 113), 112);  // answers the key held before
    EXPECT_EQ(register_hotkey(256, 5), 0);    // a bad slot is reported
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("register_hotkey index 256 wrong key 5"), std::string::npos) << out;
    register_hotkey(3, 0);
    input_reset();
}

// The memory log of the client's slot, the console's empty read and the
// audio engine's file ids.
TEST_F(ServiceContract, MemoryLogConsoleAndEffectIds) {
    reset_memory_checkpoints();
    open_logs();
    const std::uint64_t now = log_memory(0, "contract");
    EXPECT_GT(now, 0u);
    const memory_scope scope = log_memory_begin("scope", true);
    log_memory_end(scope);
    close_logs();
    EXPECT_EQ(memory_log_name(), "log/memory_3.log");
    const std::string text = read_text(dir_ / "log" / "memory_3.log");
    for (const char* piece : {"contract: ", "scope start", "scope end"}) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece << " in:\n" << text;
    }

    char line[platform::console_line_max + 1] = "unchanged";
    EXPECT_EQ(platform::console_read_line(line), 0);  // no console, no line

    // h = h * 16777619 xor the upper-case byte, from 0.
    std::uint32_t h = 0;
    for (char c : std::string("SOUND/HIT.WAV")) h = (h * 16777619u) ^ static_cast<unsigned char>(c);
    EXPECT_EQ(hash_name_nocase("sound/Hit.wav"), h);
    EXPECT_EQ(hash_name_nocase("SOUND/HIT.WAV"), h);
    EXPECT_EQ(hash_name_nocase(""), 0u);
}

}  // namespace
}  // namespace vell_test
