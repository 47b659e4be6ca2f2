// pyapp from embedded Python: a table over every method (good arguments,
// wrong types, values out of range) against a shell table the test fills in,
// then the rules that live in the bindings themselves: quit flags, replay
// speed, the shown frame rate, the game mode and its rates, the base-data
// line, memory checkpoints, the colour codes, snapshot bitmaps, the
// furniture polygon of the cursor's attachment and the crash path.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "download/download_service.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxfilex.h"
#include "engine/sprite/furniture.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/wsprite.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/main.h"
#include "engine/win32/screen_modes.h"
#include "game/gui/exedit.h"
#include "game/map/warmap.h"
#include "game/misc/frame_pacing.h"
#include "game/misc/frame_rates.h"
#include "game/misc/input.h"
#include "game/misc/logs.h"
#include "game/misc/resource_info.h"
#include "game/misc/trace_time.h"
#include "game/python/app_host.h"
#include "game/python/os_host.h"
#include "game/world/wmouse.h"
#include "platform/window.h"
#include "tests/game/python/script_fixture.h"
#include "tests/support/fault_filter.h"
#include "tools/zgp/zgp_writer.h"

namespace vell_test {
namespace {

namespace fs = std::filesystem;

// What the shell's operations were asked, and what they answer.
struct app_calls {
    // Game mode 1 is the main menu, where the normal frame rate applies. A fresh fixture starts
    // there, and the rate tests count on it.
    int mode = 1;
    bool soft_restart = false;
    int replay = 0;
    // Owned here and lent to the engine as a plain pointer through the canvas lambda. The fixture
    // replaces it for each test and frees it at the end of TearDown.
    std::unique_ptr<gfx::WCanvas> canvas;
    std::vector<std::string> seen;
};
app_calls g_app;

void note(const std::string& s) { g_app.seen.push_back(s); }

// The snapshot: a canvas of the game canvas's size whose pixel (x, y) holds
// x + 64 * y, so a copied rectangle shows where it came from.
gfx::WCanvas* snapshot(bool panel, bool objects, bool others, bool hero) {
    // The four switches are written as digits in parameter order: panel, objects, others, hero. A
    // snapshot with panel and objects alone is noted as "snapshot 1100".
    note("snapshot " + std::to_string(panel) + std::to_string(objects) + std::to_string(others) +
         std::to_string(hero));
    // Nothing here keeps the new canvas, so it passes to the caller together with the duty to free
    // it.
    auto* c = new gfx::WCanvas(g_app.canvas->GetW(), g_app.canvas->GetH());
    // Rows are stepped in bytes by the pitch, which may be larger than the width times two. On a
    // canvas of 64 x 48 the values are unique and end at 63 + 64 * 47 = 3071, well within 16 bits;
    // pixel (5, 3) holds 197.
    const gfx::BitmapData* d = c->bmp();
    for (int y = 0; y < d->h; ++y)
        for (int x = 0; x < d->w; ++x)
            reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(d->pixels) + y * d->pitch)[x] =
                static_cast<std::uint16_t>(x + 64 * y);
    return c;
}

// As with the record it works on, the lambdas hold no state of their own: a test changes g_app and
// the next call sees it. The table can also be taken away whole, which the quit test does to reach
// the module's own defaults.
script_app_host test_host() {
    script_app_host h;
    h.game_mode = [] { return g_app.mode; };
    h.set_game_mode = [](int m) { g_app.mode = m; };
    h.set_soft_restart = [](bool on) { g_app.soft_restart = on; };
    h.canvas = [] { return g_app.canvas.get(); };
    h.render_scene_snapshot = snapshot;
    h.replay_frame = [] { return g_app.replay; };
    // Nine different numbers, so that the text of get_render_log(5) shows which count went to
    // which place: "stuff 1 2 3 createure 4 5 walker 6 7 warrior 8 9".
    h.world_counts = [](int out[9]) {
        for (int i = 0; i < 9; ++i) out[i] = i + 1;
    };
    return h;
}

struct call_row {
    const char* call;
    const char* want;  // the result's repr, or the exception's type name
};

// Data files by path, held in memory. Tests that need a sprite put it here and install read_file
// as the engine's reader, so no real file has to exist.
std::map<std::string, std::vector<std::uint8_t>> g_files;

bool read_file(const char* path, std::vector<std::uint8_t>* out) {
    const auto it = g_files.find(path);
    if (it == g_files.end()) return false;
    *out = it->second;
    return true;
}

class PyApp : public ScriptHost {
protected:
    // The order matters: the shell tables, the resource lists and the packed file are in place
    // before start(), so the scripts find them from their first call. The global flags are cleared
    // here as well as in TearDown, so a test does not depend on what ran before.
    void SetUp() override {
        ScriptHost::SetUp();
        g_app = app_calls();
        // Small on purpose. A rectangle 100 pixels wide is already too large for it, and a width
        // of 64 makes the pixel formula of the snapshot unique.
        g_app.canvas = std::make_unique<gfx::WCanvas>(64, 48);
        sprite::graph_cache().Clear();  // render bitmap numbers start at 1
        set_script_app_host(test_host());
        script_os_host os;
        os.init_micro_client = [](bool m, bool s) { note("micro " + std::to_string(m) + " " + std::to_string(s)); };
        set_script_os_host(os);
        // The five rates are process globals. TearDown puts them back by index, so the order here
        // and there has to stay the same.
        saved_rates_ = {org_fps, cur_fps, render_fps, normal_fps, war_fps};
        g_ExitRequest = false;
        g_RestartAfterExit = false;
        g_MicroClient = false;
        fs::create_directories(dir_ / "init");
        // The two lists are written before they are loaded below. They let find_file_jpg and
        // find_file_zgp find names for which no picture exists, and get_zgpinfo answers (64, 96)
        // from the third and fourth number of the hero line.
        write_text(dir_ / "init" / "jpg_info.ini", "scene/far.jpg 640 480\n");
        write_text(dir_ / "init" / "zgp_info.ini", "shape/hero.zgp 8 4 64 96 32 90\n");
        ASSERT_TRUE(init_jpg_info());
        ASSERT_TRUE(init_zgp_info());
        write_pack("gui", {{"a.txt", "hello"}});
        write_script("cb", "got = []\ndef done(result, path):\n    got.append((result, path))\n");
        ASSERT_EQ(start(), 0);
        ASSERT_TRUE(run("import pyapp"));
    }
    // The base class goes first, while the shell tables still answer. The bitmaps and registries
    // follow, then the globals the tests may have changed. The record is reset last, which also
    // frees the canvas that the table lent out.
    void TearDown() override {
        ScriptHost::TearDown();
        sprite::release_render_bitmaps();
        reset_resource_registries();
        set_script_app_host({});
        set_script_os_host({});
        set_screen_hooks({});
        // The micro client test moves the canvas to other sizes, and the method table expects
        // get_resolution to answer 1024 x 768 again.
        g_CanvasWidth = 1024;
        g_CanvasHeight = 768;
        g_BossKey = 0;
        org_fps = saved_rates_[0], cur_fps = saved_rates_[1], render_fps = saved_rates_[2];
        normal_fps = saved_rates_[3], war_fps = saved_rates_[4];
        reset_fps();
        g_ExitRequest = false;
        g_RestartAfterExit = false;
        g_MicroClient = false;
        g_MicroDisplayWidth = g_MicroDisplayHeight = 0;
        gamengine::input::input_reset();
        // Downloading has two switches, one in the download service and one in the pack manager
        // below. set_base_data raises both, so both have to be lowered.
        set_download_enabled(false);
        gfx::set_bad_file_tracking(false);
        zek::get_game_packmanager()->set_download_enabled(false);
        download_set_url("");
        g_app = app_calls();
    }
    // The rows share one interpreter and run in order, so a row may read what the row before it
    // set. The check for a pending exception keeps one row's failure from showing up in the next.
    template <size_t N>
    void run_rows(const call_row (&rows)[N]) {
        for (const call_row& r : rows) {
            SCOPED_TRACE(r.call);
            EXPECT_EQ(outcome(r.call), r.want);
            EXPECT_FALSE(PyErr_Occurred());
        }
    }
    std::array<int, 5> saved_rates_{};
};

// Every method of the module, each with a good call and with the arguments
// it refuses; the table must name every method the module has.
TEST_F(PyApp, EveryMethodWithGoodAndBadArguments) {
    gamengine::input::mouse_device::instance().x = 12;
    gamengine::input::mouse_device::instance().y = 34;
    g_app.replay = 7;
    // Several results depend on the rows above them. set_current_func answers the previous name,
    // so '' comes first and then 'a'. In mode 1 set_normal_fps(50) applies at once, giving a
    // render rate of 50 and a shown rate of 51. The bitmap numbers run from 1, and releasing 2
    // works once. Colours are hexadecimal: FF8000 is 16744448, and the short 12 is 18.
    const call_row rows[] = {
        // program control
        {"pyapp.get_mutex()", "3"},
        {"pyapp.get_mutex(1)", "TypeError"},
        {"pyapp.game_quit(1)", "None"},
        {"pyapp.game_quit(0)", "None"},
        {"pyapp.game_quit('1')", "TypeError"},
        {"pyapp.game_restart(1)", "None"},
        {"pyapp.game_restart()", "TypeError"},
        {"pyapp.write_crash_log('line')", "None"},
        {"pyapp.write_crash_log(1)", "TypeError"},
        {"pyapp.set_current_func('a')", "''"},
        {"pyapp.set_current_func('b')", "'a'"},
        {"pyapp.set_current_func(None)", "TypeError"},
        {"pyapp.set_clientip('10.0.0.8')", "None"},
        {"pyapp.set_clientip(10)", "TypeError"},
        {"pyapp.set_base_data('acct', 'key', '0', '0', '1')", "None"},
        {"pyapp.set_base_data('acct', 'key', '0', '0')", "TypeError"},
        {"pyapp.enable_bosskey(1)", "None"},
        {"pyapp.enable_bosskey('1')", "TypeError"},
        {"pyapp.gamepanel_togglehide()", "None"},  // no game root panel: nothing
        {"pyapp.gamepanel_togglehide(1)", "TypeError"},
        {"pyapp.is_pack()", "0"},
        {"pyapp.is_pack(1)", "TypeError"},
        {"pyapp.get_python_mem()", "0"},
        {"pyapp.get_python_mem(0)", "TypeError"},
        {"pyapp.crash()", "TypeError"},
        {"pyapp.crash('x')", "TypeError"},
        // screen, window and input
        {"pyapp.get_resolution()", "(1024, 768)"},
        {"pyapp.get_resolution(0)", "TypeError"},
        {"pyapp.set_screensize(800, 600)", "None"},
        {"pyapp.set_screensize(-1, 600)", "ValueError"},
        {"pyapp.set_screensize(800, 100000)", "ValueError"},
        {"pyapp.set_screensize('800', 600)", "TypeError"},
        {"pyapp.get_screensize(1)", "TypeError"},
        {"pyapp.switch_screen_game(1, 'x', k=2)", "None"},
        {"pyapp.switch_screen_login()", "None"},
        {"pyapp.get_mouse_position()", "(12, 34)"},
        {"pyapp.get_mouse_position(1)", "TypeError"},
        {"pyapp.read_key(65)", "0"},
        {"pyapp.read_key(300)", "0"},
        {"pyapp.read_key(-5)", "0"},
        {"pyapp.read_key('a')", "TypeError"},
        {"pyapp.regist_hotkey(3, 112)", "None"},
        {"pyapp.regist_hotkey(256, 5)", "None"},  // reported, nothing stored
        {"pyapp.regist_hotkey(3)", "TypeError"},
        {"pyapp.unregist_hotkey(3)", "None"},
        {"pyapp.unregist_hotkey(256)", "None"},
        {"pyapp.unregist_hotkey(-1)", "None"},
        {"pyapp.unregist_hotkey('3')", "TypeError"},
        // world mouse cursor (no cursor made: nothing happens)
        {"pyapp.set_cursor('gui/cur.zgp')", "None"},
        {"pyapp.set_cursor(1)", "TypeError"},
        {"pyapp.set_attach('gui/att.zgp', 2)", "None"},
        {"pyapp.set_attach('gui/att.zgp')", "TypeError"},
        {"pyapp.set_attach_image('gui', 'pic.bmp', 2)", "None"},
        {"pyapp.set_attach_image('gui', 2)", "TypeError"},
        {"pyapp.set_cursor_direction(1)", "None"},
        {"pyapp.set_cursor_direction('1')", "TypeError"},
        {"pyapp.get_furniture_poly(1)", "None"},
        {"pyapp.get_furniture_poly(4)", "None"},
        {"pyapp.get_furniture_poly('1')", "TypeError"},
        {"pyapp.get_active_edit()", "None"},
        {"pyapp.get_active_edit(1)", "TypeError"},
        // frame rates, timers and the game mode
        {"pyapp.set_org_fps(30)", "None"},
        {"pyapp.set_org_fps(30.5)", "TypeError"},
        {"pyapp.get_org_fps()", "30"},
        {"pyapp.get_org_fps(1)", "TypeError"},
        {"pyapp.replay_speed_up('any', 1)", "None"},
        {"pyapp.replay_speed_down(k=1)", "None"},
        {"pyapp.set_cur_fps(40)", "None"},
        {"pyapp.set_cur_fps()", "TypeError"},
        {"pyapp.get_cur_fps()", "40"},
        {"pyapp.get_cur_fps(1)", "TypeError"},
        {"pyapp.set_normal_fps(50)", "None"},
        {"pyapp.set_normal_fps('50')", "TypeError"},
        {"pyapp.set_war_fps(20)", "None"},
        {"pyapp.set_war_fps(None)", "TypeError"},
        {"pyapp.get_render_fps()", "50"},
        {"pyapp.get_render_fps(1)", "TypeError"},
        {"pyapp.get_real_fps()", "51"},
        {"pyapp.get_real_fps(1)", "TypeError"},
        {"pyapp.get_render_sleep()", "0"},
        {"pyapp.get_render_sleep(1)", "TypeError"},
        {"pyapp.switch_game_func(2)", "None"},
        {"pyapp.switch_game_func(9)", "None"},  // changes nothing
        {"pyapp.switch_game_func('2')", "TypeError"},
        {"pyapp.get_game_func()", "2"},
        {"pyapp.get_game_func(1)", "TypeError"},
        {"pyapp.get_frame()", "0"},
        {"pyapp.get_frame(1)", "TypeError"},
        {"type(pyapp.get_time_ms()).__name__", "'int'"},
        {"pyapp.get_time_ms(1)", "TypeError"},
        {"pyapp.get_int_time() >= 0", "True"},
        {"pyapp.get_int_time(1)", "TypeError"},
        {"pyapp.get_replay_frame()", "7"},
        {"pyapp.get_replay_frame(1)", "TypeError"},
        // memory checkpoints and diagnostic texts
        {"pyapp.trace_memory('here')", "None"},
        {"pyapp.trace_memory(1)", "TypeError"},
        {"type(pyapp.trace_memory_start('scope')).__name__", "'int'"},
        {"pyapp.trace_memory_start()", "TypeError"},
        {"type(pyapp.trace_memory_end('scope', 5)).__name__", "'int'"},
        {"pyapp.trace_memory_end('scope', -1)", "OverflowError"},
        {"pyapp.trace_memory_end('scope', '5')", "TypeError"},
        {"pyapp.trace_memory_clear()", "None"},
        {"pyapp.trace_memory_clear(1)", "TypeError"},
        {"type(pyapp.get_net_log()).__name__", "'str'"},
        {"pyapp.get_net_log(1)", "TypeError"},
        {"pyapp.get_render_log(0)", "'draw 0-0'"},
        {"pyapp.get_render_log(3).split()[0]", "'sprite'"},
        {"pyapp.get_render_log(4)[:3]", "'ui '"},
        {"pyapp.get_render_log(5)", "'stuff 1 2 3 createure 4 5 walker 6 7 warrior 8 9'"},
        {"pyapp.get_render_log(9)", "''"},
        {"pyapp.get_render_log(-1)", "''"},
        {"pyapp.get_render_log('3')", "TypeError"},
        // files, fonts and colours
        {"pyapp.get_file('a.txt', 'gui')", "b'hello'"},
        {"pyapp.get_file('none.txt', 'gui')", "None"},
        {"pyapp.get_file('a.txt')", "TypeError"},
        {"pyapp.find_file('a.txt', 'gui')", "True"},
        {"pyapp.find_file('none.txt', 'gui')", "None"},
        {"pyapp.find_file('a.txt', 'nopack')", "None"},
        {"pyapp.find_file(1, 'gui')", "TypeError"},
        {"pyapp.find_file_jpg('a.txt', 'gui')", "True"},
        {"pyapp.find_file_jpg('far.jpg', 'scene')", "True"},
        {"pyapp.find_file_jpg('near.jpg', 'scene')", "None"},
        {"pyapp.find_file_jpg('far.jpg')", "TypeError"},
        {"pyapp.find_file_zgp('hero.zgp', 'shape')", "True"},
        {"pyapp.find_file_zgp('far.jpg', 'scene')", "None"},
        {"pyapp.find_file_zgp(None, 'shape')", "TypeError"},
        {"pyapp.get_zgpinfo('hero.zgp', 'shape')", "(64, 96)"},
        {"pyapp.get_zgpinfo('villain.zgp', 'shape')", "(0, 0)"},
        {"pyapp.get_zgpinfo('hero.zgp')", "TypeError"},
        {"type(pyapp.trace_pack(0)).__name__", "'str'"},
        {"len(pyapp.trace_pack(1)) <= 10240", "True"},
        {"pyapp.trace_pack('0')", "TypeError"},
        {"pyapp.regist_font('font/none.ttf', 14, 400, 1, 0)", "0"},  // no face at all
        {"pyapp.regist_font('font/none.ttf', 14, 400, 1)", "TypeError"},
        {"pyapp.get_text_color('#cFF8000fire')", "('fire', 16744448)"},
        {"pyapp.get_text_color('plain')", "('plain', 0)"},
        {"pyapp.get_text_color('#c12')", "('', 18)"},
        {"pyapp.get_text_color(1)", "TypeError"},
        {"pyapp.get_color_by_str('#c00FF00')", "65280"},
        {"pyapp.get_color_by_str('x')", "0"},
        {"pyapp.get_color_by_str()", "TypeError"},
        // snapshot bitmaps
        {"pyapp.create_renderbmp(4, 2, 8, 8, 1, 1, 0, 0)", "1"},
        {"pyapp.create_renderbmp(0, 0, 100, 8, 1, 1, 0, 0)", "-1"},  // wider than the canvas
        {"pyapp.create_renderbmp(0, 0, -8, 8, 1, 1, 0, 0)", "-1"},
        {"pyapp.create_renderbmp(0, 0, 8, 8)", "TypeError"},
        {"pyapp.find_renderbmp(1)", "1"},
        {"pyapp.find_renderbmp(99)", "0"},
        {"pyapp.find_renderbmp('1')", "TypeError"},
        {"pyapp.sub_renderbmp(1, 2, 2, 4, 4)", "2"},
        {"pyapp.sub_renderbmp(1, 0, 0, 9, 4)", "-1"},  // larger than its source
        {"pyapp.sub_renderbmp(99, 0, 0, 4, 4)", "-1"},
        {"pyapp.sub_renderbmp(1, 0, 0, 4)", "TypeError"},
        {"pyapp.release_renderbmp(2)", "1"},
        {"pyapp.release_renderbmp(2)", "0"},
        {"pyapp.release_renderbmp(None)", "TypeError"},
        // war map, downloads and the update engine
        {"pyapp.create_war_map(0, 5)", "None"},
        {"pyapp.create_war_map(0)", "TypeError"},
        {"pyapp.download_by_thread('127.0.0.1:9/x', 'a', 'b', 'cb')", "TypeError"},
        {"pyapp.download_set_url('127.0.0.1:9/velltest/full')", "None"},
        {"pyapp.download_set_url(9)", "TypeError"},
        {"pyapp.start_autoupdate('main')", "TypeError"},
        {"pyapp.start_download()", "None"},  // no engine: nothing
        {"pyapp.start_download(1)", "TypeError"},
        {"pyapp.get_autoupdate_status()", "None"},
        {"pyapp.get_autoupdate_status(1)", "TypeError"},
    };
    // The rows print trace and error lines as they run. They are caught here and searched further
    // down.
    testing::internal::CaptureStdout();
    run_rows(rows);
    const std::string console = testing::internal::GetCapturedStdout();

    // Collects the method names out of the call texts, so the table itself is the list of what is
    // covered. For "type(pyapp.get_time_ms()).__name__" the module name starts at 5 and the
    // bracket stands at 22, so the 11 characters from 11 on are taken: get_time_ms.
    std::set<std::string> named;
    for (const call_row& r : rows) {
        const std::string call = r.call;
        const size_t at = call.find("pyapp.");
        const size_t open = call.find('(', at);
        named.insert(call.substr(at + 6, open - at - 6));
    }
    named.insert("download_by_thread");  // fetched for real in the pyaudio tests
    std::string missing;
    // The import gives a reference that is released after the loop. The dictionary and the keys
    // and values walked from it are borrowed, so they must not be released, and they are used
    // while the module is still held.
    PyObject* module = PyImport_ImportModule("pyapp");
    PyObject* dict = PyModule_GetDict(module);
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    int methods = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        const std::string name = PyUnicode_AsUTF8(key);
        // Skips entries such as __name__ and __doc__, which Python itself adds to a module.
        if (name.rfind("__", 0) == 0) continue;
        ++methods;
        if (!named.count(name)) missing += name + " ";
    }
    Py_DECREF(module);
    EXPECT_EQ(missing, "");
    // A new method needs a row in the table above and a new count here. The name check finds the
    // missing row, while the count also notices a method that has disappeared.
    EXPECT_EQ(methods, 69);  // the whole table of the module

    // What the shell was asked, in order.
    const std::vector<std::string> want = {"micro 0 1", "snapshot 1100", "snapshot 1100", "snapshot 1100"};
    EXPECT_EQ(g_app.seen, want);
    EXPECT_TRUE(g_app.soft_restart);
    EXPECT_EQ(g_BossKey, 1);
    EXPECT_EQ(script_current_func(), "b");
    EXPECT_EQ(script_client_ip(), "10.0.0.8");
    EXPECT_EQ(g_MicroDisplayWidth, 800);
    EXPECT_EQ(g_MicroDisplayHeight, 600);
    EXPECT_EQ(download_base_url(), "127.0.0.1:9/velltest/full");
    EXPECT_FALSE(gamengine::input::queues().hotkey_registered(112));  // registered, then freed
    // Each of these lines belongs to a row above: a file that is not in the pack, a hotkey index
    // out of range, the crash log line with its source, and the base data with its first two texts
    // masked.
    for (const char* line : {"error! py.get_file none.txt gui\n", "register_hotkey index 256 wrong key 5",
                             "python\\pyapp(125):line\n", "py_set_base_data *** *** 0 0 1\n"}) {
        EXPECT_NE(console.find(line), std::string::npos) << line << " in:\n" << console;
    }
    EXPECT_EQ(console.find("acct"), std::string::npos);
}

TEST_F(PyApp, QuitRestartAndTheirLines) {
    testing::internal::CaptureStdout();
    // The value 2 raises both flags, 0 clears both, and another value such as 5 asks for the exit
    // alone. The steps run in that order so that clearing the restart flag can be seen.
    EXPECT_EQ(outcome("pyapp.game_quit(2)"), "None");
    EXPECT_TRUE(g_ExitRequest);
    EXPECT_TRUE(g_RestartAfterExit);  // quits and starts the program again
    EXPECT_EQ(outcome("pyapp.game_quit(0)"), "None");
    EXPECT_FALSE(g_ExitRequest);  // withdrawn, with its restart
    EXPECT_FALSE(g_RestartAfterExit);
    EXPECT_EQ(outcome("pyapp.game_quit(5)"), "None");
    EXPECT_TRUE(g_ExitRequest);
    EXPECT_FALSE(g_RestartAfterExit);
    EXPECT_EQ(outcome("pyapp.game_quit()"), "TypeError");
    const std::string console = testing::internal::GetCapturedStdout();
    // The trace line comes even when the arguments are refused.
    size_t lines = 0;
    // The search moves on by one character after each hit, so it counts all the lines: three
    // accepted calls and the refused one make 4. The capture ended above, so later calls do not
    // count.
    for (size_t at = console.find(":game_quit\n"); at != std::string::npos; at = console.find(":game_quit\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 4u) << console;

    EXPECT_EQ(outcome("pyapp.game_restart(7)"), "None");
    EXPECT_TRUE(g_app.soft_restart);
    EXPECT_EQ(outcome("pyapp.game_restart(0)"), "None");
    EXPECT_FALSE(g_app.soft_restart);
    // Without the shell's own flags the module keeps them.
    set_script_app_host({});
    // With an empty table the bindings fall back on their own answers: a restart flag kept in the
    // module, game mode 1, -1 for a bitmap without a canvas, an empty canvas text and counts of
    // zero.
    EXPECT_EQ(outcome("pyapp.game_restart(1)"), "None");
    EXPECT_TRUE(script_soft_restart_request());
    EXPECT_EQ(outcome("pyapp.game_restart(0)"), "None");
    EXPECT_FALSE(script_soft_restart_request());
    EXPECT_EQ(outcome("pyapp.get_game_func()"), "1");
    EXPECT_EQ(outcome("pyapp.create_renderbmp(0, 0, 8, 8, 1, 1, 1, 1)"), "-1");  // no canvas
    EXPECT_EQ(outcome("pyapp.get_render_log(0)"), "''");
    EXPECT_EQ(outcome("pyapp.get_render_log(5)"), "'stuff 0 0 0 createure 0 0 walker 0 0 warrior 0 0'");
    EXPECT_EQ(outcome("pyapp.get_replay_frame()"), "0");
}

TEST_F(PyApp, ReplaySpeedAndShownRate) {
    struct speed_row {
        const char* call;
        int from, to;
    };
    // Doubling goes by the rate before the step: 119 is still doubled, to 238, while 128 stays.
    // Halving works on whole numbers, so 9 becomes 4, while 8 stays. A result may therefore lie
    // beyond the value at which the next step stops.
    for (const speed_row& r : {speed_row{"pyapp.replay_speed_up()", 64, 128}, {"pyapp.replay_speed_up()", 128, 128},
                               {"pyapp.replay_speed_up()", 119, 238}, {"pyapp.replay_speed_down()", 8, 8},
                               {"pyapp.replay_speed_down()", 9, 4}, {"pyapp.replay_speed_down()", 30, 15}}) {
        SCOPED_TRACE(std::string(r.call) + " from " + std::to_string(r.from));
        org_fps = r.from;
        EXPECT_EQ(outcome(r.call), "None");
        EXPECT_EQ(org_fps, r.to);
    }
    struct real_row {
        int cur, render, shown;
    };
    // The shown rate is the measured one plus 1, held between half the wanted rate and the wanted
    // rate. With 30 wanted, 10 measured shows 15, 20 shows 21 and 40 shows 30. A measured 30 is
    // not above the limit and shows 31, and with both at 0 the answer is 1.
    for (const real_row& r : {real_row{30, 10, 15}, {30, 20, 21}, {30, 40, 30}, {30, 15, 16}, {30, 30, 31},
                              {31, 14, 15}, {0, 0, 1}}) {
        SCOPED_TRACE(std::to_string(r.cur) + " " + std::to_string(r.render));
        cur_fps = r.cur;
        render_fps = r.render;
        EXPECT_EQ(outcome("pyapp.get_real_fps()"), std::to_string(r.shown));
    }
}

// The game mode decides which rate applies when, and each switch has its line.
TEST_F(PyApp, GameModeAndItsRates) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(run("pyapp.set_normal_fps(50)\npyapp.set_war_fps(25)"));
    EXPECT_EQ(cur_fps, 50);  // mode 1: the normal rate applies at once, the war rate waits
    ASSERT_TRUE(run("pyapp.switch_game_func(3)"));
    EXPECT_EQ(g_app.mode, 3);
    EXPECT_EQ(cur_fps, 25);
    // The pacing has to follow the switch, not just the rate variable: 25 frames a second make a
    // period of 40 milliseconds.
    EXPECT_EQ(pacing().period, 1000 / 25);
    ASSERT_TRUE(run("pyapp.set_normal_fps(45)"));
    EXPECT_EQ(cur_fps, 25);  // not applied in the war mode
    ASSERT_TRUE(run("pyapp.set_war_fps(20)"));
    EXPECT_EQ(cur_fps, 20);
    // Mode 2 picks up the 45 that was set during the war mode. The value was stored then and is
    // applied now.
    ASSERT_TRUE(run("pyapp.switch_game_func(2)"));
    EXPECT_EQ(cur_fps, 45);
    ASSERT_TRUE(run("pyapp.set_cur_fps(33)\npyapp.switch_game_func(1)"));
    EXPECT_EQ(cur_fps, 33);  // the main menu leaves the rate alone
    EXPECT_EQ(g_app.mode, 1);
    // Modes 0 and 4 are outside the three that exist, so the call returns as usual and leaves the
    // mode at 1.
    ASSERT_TRUE(run("pyapp.switch_game_func(0)\npyapp.switch_game_func(4)"));
    EXPECT_EQ(g_app.mode, 1);
    const std::string console = testing::internal::GetCapturedStdout();
    // Each find gives the first place of its line, and the comparisons below check that the lines
    // came in the order of the switches: 3, 2, 1.
    const size_t war = console.find(":War\n"), game = console.find(":Game\n"), menu = console.find(":Mainmenu\n");
    ASSERT_NE(war, std::string::npos) << console;
    ASSERT_NE(game, std::string::npos) << console;
    ASSERT_NE(menu, std::string::npos) << console;
    EXPECT_LT(war, game);
    EXPECT_LT(game, menu);
}

// The base data: a line without the scripts' own texts, the on-demand flag
// (with the bad-file list removed first when it comes on) and the micro
// client's two flags.
TEST_F(PyApp, BaseDataHidesTheScriptTextsAndSetsTheFlags) {
    fs::create_directories(dir_ / "shape");
    // A file named in the bad-file list. It must survive the first call, which leaves downloading
    // off, and be gone together with the list after the second.
    write_text(dir_ / "shape" / "bad.zgp", "x");
    write_text(dir_ / "init" / "exception_zgp.txt", "shape/bad.zgp\n");
    testing::internal::CaptureStdout();
    // The texts are not plain numbers on purpose: '0abc' counts as 0 and 'x' as 1, and the line
    // shows the values after that reading.
    EXPECT_EQ(outcome("pyapp.set_base_data('player7', 's3cret-token', '0abc', '1', 'x')"), "None");
    EXPECT_FALSE(download_enabled());
    EXPECT_TRUE(fs::exists(dir_ / "shape" / "bad.zgp"));
    EXPECT_FALSE(gfx::bad_file_tracking());
    EXPECT_EQ(outcome("pyapp.set_base_data('', 's3cret-token', '1', '0', '0')"), "None");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(download_enabled());
    EXPECT_TRUE(gfx::bad_file_tracking());
    EXPECT_TRUE(zek::get_game_packmanager()->download_enabled());
    EXPECT_FALSE(fs::exists(dir_ / "shape" / "bad.zgp"));
    EXPECT_FALSE(fs::exists(dir_ / "init" / "exception_zgp.txt"));
    // A text that was given is masked by three stars, while an empty one stays empty, hence the
    // two blanks in the second line. The last three places are the flags.
    EXPECT_NE(console.find("py_set_base_data *** *** 0 1 1\n"), std::string::npos) << console;
    EXPECT_NE(console.find("py_set_base_data  *** 1 0 0\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("s3cret"), std::string::npos) << console;
    EXPECT_EQ(console.find("player7"), std::string::npos) << console;
    const std::vector<std::string> want = {"micro 1 1", "micro 0 0"};
    EXPECT_EQ(g_app.seen, want);
}

// The micro client's screens: the size the scripts give picks the canvas of
// the login and the game screen, which get_resolution then answers.
TEST_F(PyApp, MicroClientScreensFollowTheGivenSize) {
    // The hooks replace the shell's side of the screen change: the canvas counts as OpenGL, and
    // the console lines go into the record instead of onto the screen.
    screen_hooks hooks;
    hooks.opengl_canvas = [] { return true; };
    hooks.console = [](const char* line) { note(line); };
    set_screen_hooks(hooks);
    ASSERT_TRUE(run("pyapp.set_screensize(800, 600)"));
    EXPECT_EQ(outcome("pyapp.switch_screen_login()"), "None");
    EXPECT_EQ(outcome("pyapp.get_resolution()"), "(1024, 768)");  // not a micro client: nothing
    g_MicroClient = true;
    EXPECT_EQ(outcome("pyapp.switch_screen_login()"), "None");
    // A given size of 800 x 600 leads to a login canvas of 960 x 720, and 1600 x 900 leads to a
    // game canvas of 1280 x 720. The canvas is thus chosen from the size and is not a copy of it.
    EXPECT_EQ(outcome("pyapp.get_resolution()"), "(960, 720)");
    ASSERT_TRUE(run("pyapp.set_screensize(1600, 900)"));
    EXPECT_EQ(outcome("pyapp.switch_screen_game('ignored')"), "None");
    EXPECT_EQ(outcome("pyapp.get_resolution()"), "(1280, 720)");
    ASSERT_EQ(g_app.seen.size(), 2u);
    // Searching backwards from position 0 is a test for the beginning of the line; what follows is
    // left open. Two lines in all, because the first call, made before the micro client flag was
    // set, did nothing.
    EXPECT_EQ(g_app.seen[0].rfind("select_solution_login display 800x600", 0), 0u) << g_app.seen[0];
    EXPECT_EQ(g_app.seen[1].rfind("select_solution_game 1600x900", 0), 0u) << g_app.seen[1];
}

TEST_F(PyApp, ScreenSizeOfTheMicroClient) {
    // The size is stored even while the micro client flag is off. The flag decides whether
    // get_screensize answers it.
    ASSERT_TRUE(run("pyapp.set_screensize(480, 800)"));
    g_MicroClient = true;
    EXPECT_EQ(outcome("pyapp.get_screensize()"), "(480, 800)");
    EXPECT_EQ(outcome("pyapp.set_screensize(0, 16385)"), "ValueError");
    EXPECT_EQ(outcome("pyapp.get_screensize()"), "(480, 800)");  // a refused size changes nothing
    g_MicroClient = false;
    EXPECT_EQ(outcome("len(pyapp.get_screensize())"), "2");  // the desktop's (0, 0 without a display)
    platform::window_system_quit();
}

// Checkpoints nest one tab per level, the value travels whole, and the end
// line measures against the value the script gives.
TEST_F(PyApp, MemoryCheckpointsNestAndMeasure) {
    // This is 6442450944 bytes, or 6144 MiB. Cut to 32 bits it would be 2147483648, so the
    // returned value and the first log line would both be wrong.
    std::uint64_t bytes = 3ull << 31;  // above 2 GiB: must not be cut to 32 bits
    // The lambda below captures nothing and so cannot reach a local variable. The static pointer
    // gives it the value that the test changes between the calls.
    static std::uint64_t* s_bytes = &bytes;
    // A copy of the current sources with just the memory reading replaced, so the log keeps its
    // other inputs. The sources are set back to null before this local object goes away.
    log_sources sources = get_log_sources();
    sources.private_bytes = [] { return *s_bytes; };
    set_log_sources(&sources);
    reset_memory_checkpoints();
    open_logs();
    EXPECT_EQ(outcome("pyapp.trace_memory_start('outer')"), std::to_string(bytes));
    EXPECT_EQ(memory_depth(), 1);
    bytes += 1048576;
    ASSERT_TRUE(run("pyapp.trace_memory('inside')"));
    // The script hands back the value it got at the start. The call answers the current reading, 1
    // MiB higher, and logs the difference to the value it was given.
    EXPECT_EQ(outcome("pyapp.trace_memory_end('outer done', " + std::to_string(3ull << 31) + ")"),
              std::to_string(bytes));
    EXPECT_EQ(memory_depth(), 0);
    ASSERT_TRUE(run("pyapp.trace_memory_end('unbalanced', 1)"));
    EXPECT_EQ(memory_depth(), 0);  // never below 0
    ASSERT_TRUE(run("pyapp.trace_memory_clear()"));
    // Closed before the file is read, so that the lines are complete on disk.
    close_logs();
    set_log_sources(nullptr);
    const std::string text = read_text(dir_ / "log" / "memory_3.log");
    EXPECT_NE(text.find("] outer: 6144.00(M)"), std::string::npos) << text;
    // The tab is the one open level, and the 1.00 is the growth since the start of 'outer'. The
    // start and end lines stand at the outer level and have no tab.
    EXPECT_NE(text.find("] \tinside: 6145.00(M) -> 1.00(M)"), std::string::npos) << text;
    EXPECT_NE(text.find("] outer done: 6145.00(M) -> 1.00(M)"), std::string::npos) << text;
}

TEST_F(PyApp, SnapshotsCopyTheirRectangle) {
    // The call answers the bitmap's number as text. The numbers are taken relative to this one
    // from here on, so the test does not depend on where counting begins.
    const int first = std::stoi(outcome("pyapp.create_renderbmp(5, 3, 10, 6, 0, 1, 1, 0)"));
    ASSERT_GT(first, 0);
    const gfx::WBitmap* shot = sprite::render_bitmap(first);
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(shot->GetW(), 10);
    ASSERT_EQ(shot->GetH(), 6);
    const auto pixel = [](const gfx::WBitmap* b, int x, int y) {
        const gfx::BitmapData* d = b->bmp();
        return reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(d->pixels) + y * d->pitch)[x];
    };
    // The first pixel comes from (5, 3) of the canvas, so it holds 197. The last one, (9, 5),
    // comes from (14, 8) and holds 526. Checking both corners catches a wrong offset as well as a
    // wrong row length.
    EXPECT_EQ(pixel(shot, 0, 0), 5 + 64 * 3);
    EXPECT_EQ(pixel(shot, 9, 5), 14 + 64 * 8);
    const std::string sub = outcome("pyapp.sub_renderbmp(" + std::to_string(first) + ", 2, 1, 3, 3)");
    ASSERT_EQ(sub, std::to_string(first + 1));
    // The offset of the second cut is counted within the first bitmap: 5 + 2 and 3 + 1 lead to
    // canvas pixel (7, 4), which holds 263.
    EXPECT_EQ(pixel(sprite::render_bitmap(first + 1), 0, 0), 7 + 64 * 4);
    // The cache holds them under their names until released.
    const std::string name = "_render/" + sub + ".jpg";
    EXPECT_NE(sprite::graph_cache().Find(name), nullptr);
    EXPECT_EQ(outcome("pyapp.release_renderbmp(" + sub + ")"), "1");
    EXPECT_EQ(sprite::graph_cache().Find(name), nullptr);
    // The second bitmap has its own entry, so releasing it leaves the one it was cut from.
    EXPECT_EQ(outcome("pyapp.find_renderbmp(" + std::to_string(first) + ")"), "1");
    // One snapshot for two bitmaps: the second was copied from the first without rendering again.
    // The digits are the last four arguments of the create call.
    EXPECT_EQ(g_app.seen, (std::vector<std::string>{"snapshot 0110"}));
}

// Kinds 1 and 2: the last second's timing lines of the trace service with
// the software canvas, the canvas's own texts with the OpenGL one.
TEST_F(PyApp, RenderLogTimingTexts) {
    write_text(dir_ / "log" / "trace.log", "");
    trace_time_fps& fps = trace_time_fps::instance();
    fps.start_fps(3);
    EXPECT_EQ(outcome("pyapp.get_render_log(1)"), "''");  // no second closed yet
    // Times are added in two ways: by section name with number 0, or without a name under a
    // registered number. Kind 2 lists the sections and kind 1 the functions, so each text has to
    // hold its own entry.
    fps.register_function(0x40, "_blit16_rq");
    fps.add("draw_sort()", 0, 12.0);
    fps.add(nullptr, 0x40, 9.0);
    // The texts describe the last closed second. Without this call the added times would not show,
    // as the empty answer above proves.
    fps.flush_second();
    const std::string sections = outcome("pyapp.get_render_log(2)");
    const std::string functions = outcome("pyapp.get_render_log(1)");
    fps.end_fps();
    EXPECT_NE(sections.find("] draw_sort():12 1 '"), std::string::npos) << sections;
    EXPECT_NE(functions.find("] _blit16_rq:9 "), std::string::npos) << functions;
    EXPECT_EQ(functions.find("draw_sort"), std::string::npos) << functions;
    g_OpenGLCanvas = 1;
    EXPECT_EQ(outcome("pyapp.get_render_log(1)"), "'draw 0-0'");  // the canvas's own text
    // TearDown does not touch this flag, so it has to be put back here or the following tests
    // would run with the OpenGL canvas.
    g_OpenGLCanvas = 0;
}

TEST_F(PyApp, WarMapIdAboveTheWorldRangeIsReportedAndStillMade) {
    // The war map lives on the stack and the global is a plain pointer to it. The pointer is
    // cleared below, before the map goes out of scope.
    game::map::warmap war(64, 48);
    game::map::g_WarMap = &war;
    // A wanted rate of 40 and a measured rate of 12 play the stall of a long load. Making the map
    // sets the measured rate back to the wanted one.
    set_fps(40);
    render_fps = 12;
    testing::internal::CaptureStdout();
    EXPECT_EQ(outcome("pyapp.create_war_map(0, 1000)"), "None");
    const std::string console = testing::internal::GetCapturedStdout();
    game::map::g_WarMap = nullptr;
    EXPECT_NE(console.find("wmap_id<1000 err: 1000 [code] 1000"), std::string::npos) << console;
    EXPECT_EQ(war.id(), 1000);
    EXPECT_EQ(render_fps, 40);  // the load's stall does not count
}

TEST_F(PyApp, ActiveEditBoxIsTheScriptObject) {
    ASSERT_TRUE(run("class Box:\n    codes = []\n    def on_message(self, code):\n        self.codes.append(code)\n"
                    "box = Box()\n"));
    // AddModule gives a borrowed reference, but the attribute fetched from it is a new one. It is
    // held over the whole test and released at the end.
    PyObject* box = PyObject_GetAttrString(PyImport_AddModule("__main__"), "box");
    {
        // The block limits the life of the edit box. It is left while the box is active, so the
        // last call checks that a destroyed box no longer counts as the active one.
        gamengine::gui::ui_ref<gamengine::gui::exedit> edit(new gamengine::gui::exedit(100, 0, 0xFFFF, 0, 0));
        edit->set_dispatch(box);
        edit->set_active(true);
        EXPECT_EQ(outcome("pyapp.get_active_edit() is box"), "True");
        edit->set_active(false);
        EXPECT_EQ(outcome("pyapp.get_active_edit()"), "None");
        edit->set_active(true);
    }  // the last reference: the box goes, and the keyboard with it
    EXPECT_EQ(outcome("pyapp.get_active_edit()"), "None");
    Py_DECREF(box);
}

// A sprite of one frame, opaque in its lower-left triangle, with its key point.
std::vector<std::uint8_t> furniture_file(int w, int h, int kx, int ky) {
    zgpw::GzSprite s;
    s.header.frames = 1;
    s.header.width = static_cast<std::int16_t>(w);
    s.header.height = static_cast<std::int16_t>(h);
    s.header.key_x = static_cast<std::int16_t>(kx);
    s.header.key_y = static_cast<std::int16_t>(ky);
    s.header.delays.assign(1, 1);
    // The highest entry is 255 * 97 = 24735, so the palette fits into 16 bits without wrapping.
    for (int i = 0; i < 256; ++i) s.palette[static_cast<size_t>(i)] = static_cast<std::uint16_t>(i * 97);
    zgpw::GzFrame fr;
    fr.present = true;
    fr.w = w, fr.h = h;
    // The frame starts fully transparent, and the loop below lays the opaque triangle over it.
    fr.pixels.assign(static_cast<size_t>(w * h), zgpw::Pixel{0, 0, 0, 0});
    // The opaque part grows from row to row. In a sprite of 40 x 30, row 0 has one pixel, row 15
    // reaches x = 20 and row 29 reaches x = 38. Since y stays below h, x stays below w, so the
    // inner loop needs no bound of its own.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x * h <= y * w; ++x) fr.pixels[static_cast<size_t>(y * w + x)] = zgpw::Pixel{1, 0, 5, 0};
    s.frames.push_back(fr);
    return zgpw::write_gz(s);
}

// There is always a pointer over the window: the game's cursor once its
// picture is there, else the system pointer; an empty cursor set on purpose
// leaves none.
TEST_F(PyApp, TheSystemPointerShowsWhileTheGameCursorHasNoPicture) {
    g_files["gui/cur.zgp"] = furniture_file(8, 8, 0, 0);
    gfx::set_data_file_reader(read_file);
    game::world::wmouse mouse;
    game::world::set_world_mouse(&mouse);
    // The steps build on each other with the same mouse object. A name without a file shows the
    // system pointer at first, but later, once a picture has been loaded, the same name changes
    // nothing.
    const struct {
        const char* call;  // null: nothing set yet
        bool hides;
    } steps[] = {
        {nullptr, false},
        {"pyapp.set_cursor('gui/missing.zgp')", false},
        {"pyapp.set_cursor('gui/cur.zgp')", true},
        {"pyapp.set_cursor('gui/missing.zgp')", true},  // the picture it had stays
        {"pyapp.set_cursor('')", true},
        {"pyapp.set_cursor('gui/cur.zgp')", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.call ? step.call : "nothing set");
        if (step.call) {
            ASSERT_TRUE(run(step.call));
        }
        EXPECT_EQ(mouse.hides_system_pointer(), step.hides);
    }
    // A second mouse without any history: the empty name has to hide the pointer by itself, not
    // because a picture was loaded earlier.
    game::world::wmouse fresh;
    game::world::set_world_mouse(&fresh);
    ASSERT_TRUE(run("pyapp.set_cursor('')"));
    EXPECT_TRUE(fresh.hides_system_pointer()) << "no cursor wanted: none at all";
    game::world::set_world_mouse(nullptr);
}

TEST_F(PyApp, FurniturePolygonOfTheCursorAttachment) {
    // The key point (17, 25) is neither a corner nor the middle of the 40 x 30 sprite, so a
    // missing subtraction or a swap of x and y changes the numbers.
    g_files["gui/sofa.zgp"] = furniture_file(40, 30, 17, 25);
    gfx::set_data_file_reader(read_file);
    game::world::wmouse mouse;
    game::world::set_world_mouse(&mouse);
    ASSERT_TRUE(run("pyapp.set_attach('gui/sofa.zgp', 0)"));
    ASSERT_NE(mouse.attached_sprite(), nullptr);
    sprite::WSpriteChar* set = mouse.attached_sprite()->Char();
    ASSERT_NE(set, nullptr);
    const sprite::SpriteFrameData& frame = *set->GetFrameSprite(0)->frame();
    // Writes the numbers the way Python shows a tuple. A comma goes in front once the text is
    // longer than the opening bracket, so the first number gets none.
    const auto text = [](std::initializer_list<int> v) {
        std::string s = "(";
        for (int x : v) s += (s.size() > 1 ? ", " : "") + std::to_string(x);
        return s + ")";
    };
    // The expected corners come from the engine's own functions on the same frame. The test thus
    // checks what the binding adds to them: the choice of the mode, the key point and the
    // mirroring.
    const sprite::furniture_poly e = sprite::GetFurniturePolyEdges(frame);
    const sprite::furniture_poly c = sprite::GetFurniturePolyCorners(frame);
    sprite::furniture_poly b = sprite::GetFurniturePolyBox(frame);
    testing::internal::CaptureStdout();
    const std::string plain = outcome("pyapp.get_furniture_poly(1)");
    // Modes 1 and 2 relative to the key point; mode 3 as it comes.
    EXPECT_EQ(outcome("pyapp.get_furniture_poly(1)"),
              text({e.x0 - 17, e.y0 - 25, e.x1 - 17, e.y1 - 25, e.x2 - 17, e.y2 - 25, e.x3 - 17, e.y3 - 25}));
    EXPECT_EQ(outcome("pyapp.get_furniture_poly(2)"),
              text({c.x0 - 17, c.y0 - 25, c.x1 - 17, c.y1 - 25, c.x2 - 17, c.y2 - 25, c.x3 - 17, c.y3 - 25}));
    EXPECT_EQ(outcome("pyapp.get_furniture_poly(3)"), text({b.x0, b.y0, b.x1, b.y1, b.x2, b.y2, b.x3, b.y3}));
    // Mirrored: mode 1 about the polygon's own middle, mode 3 by the mirror,
    // mode 2 never.
    ASSERT_TRUE(run("pyapp.set_cursor_direction(1)"));
    // Twice the middle, halved in whole numbers first, so an odd sum loses 1: 5 + 8 gives 12.
    // Mirroring subtracts from this value, and it changes just the x of corners 1 and 3 and the y
    // of corners 0 and 2. The key point is taken off afterwards.
    const int mx = ((e.x0 + e.x2) / 2) * 2, my = ((e.y1 + e.y3) / 2) * 2;
    EXPECT_EQ(outcome("pyapp.get_furniture_poly(1)"),
              text({e.x0 - 17, my - e.y0 - 25, mx - e.x1 - 17, e.y1 - 25, e.x2 - 17, my - e.y2 - 25, mx - e.x3 - 17,
                    e.y3 - 25}));
    EXPECT_EQ(outcome("pyapp.get_furniture_poly(2)"),
              text({c.x0 - 17, c.y0 - 25, c.x1 - 17, c.y1 - 25, c.x2 - 17, c.y2 - 25, c.x3 - 17, c.y3 - 25}));
    // Changes the polygon in place, which is why b is not const like the other two.
    sprite::MirrorFurniturePoly(b);
    EXPECT_EQ(outcome("pyapp.get_furniture_poly(3)"), text({b.x0, b.y0, b.x1, b.y1, b.x2, b.y2, b.x3, b.y3}));
    EXPECT_NE(outcome("pyapp.get_furniture_poly(1)"), plain);  // the fixture's triangle is not symmetric
    EXPECT_EQ(outcome("pyapp.get_furniture_poly(0)"), "None");
    ASSERT_TRUE(run("pyapp.set_attach('', 0)"));
    EXPECT_EQ(outcome("pyapp.get_furniture_poly(1)"), "None");  // nothing attached
    // Ends the capture and drops the text, since the lines printed by these calls are not part of
    // the test.
    testing::internal::GetCapturedStdout();
    // The mouse is a local object and the reader works on g_files, so both are taken out of the
    // engine before the test ends.
    game::world::set_world_mouse(nullptr);
    gfx::set_data_file_reader(nullptr);
    g_files.clear();
}

using PyAppDeath = PyApp;

TEST_F(PyAppDeath, CrashEndsInAProcessorFault) {
    // In this style the child process starts the test program anew and runs this test from its
    // beginning, so it has its own fixture and interpreter. The fault filter is installed inside
    // the statement and therefore affects just the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::crash::set_unhandled_filter(report_fault_filter);
            run("pyapp.crash(0)");
            std::_Exit(0);  // never resumes
        },
        testing::KilledBySignal(SIGSEGV), k_guard_saw_null_write);
}

}  // namespace
}  // namespace vell_test
