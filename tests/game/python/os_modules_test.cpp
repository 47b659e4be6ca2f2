// pyos and pywin32 from embedded Python: every method with good and bad
// arguments, against a shell table the test fills in, a real window on a
// private X server, fake /sys and /proc trees, a stand-in file chooser and a
// stand-in video player that record their arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "game/misc/machine_info.h"
#include "game/python/modules.h"
#include "game/python/os_host.h"
#include "platform/dialogs.h"
#include "platform/window.h"
#include "tests/game/python/script_fixture.h"
#include "tests/support/xserver.h"

namespace vell_test {
namespace {

namespace fs = std::filesystem;

// One display server serves the whole suite, because starting one for each test would be slow. The
// pointer stays null when the server cannot start, and g_why then holds the reason that skipped
// tests print. Tests which need no window still run in that case.
std::unique_ptr<PrivateXServer> g_x;
std::string g_why;

// What the shell's operations were asked.
struct host_calls {
    // Kept as a number and read through the window_active lambda at call time, so a test can
    // change it after the table is installed.
    std::uint8_t active = 1;
    std::uint8_t looping = 0;
    // Null without a display server, and also when a test clears it to play the time before the
    // window exists. TearDown destroys whatever stands here, so a test that clears it has to put
    // the window back.
    platform::WindowHandle window = nullptr;
    bool no_opengl = false;  // the window has no OpenGL 2.0
    // Records in call order. The tests compare the whole vector, so an operation called too often,
    // too seldom or out of turn fails just like a wrong argument.
    std::vector<std::string> seen;
};
host_calls g_calls;

void note(const std::string& s) { g_calls.seen.push_back(s); }

// The lambdas capture nothing and work on g_calls, so the table can be installed once in SetUp
// while a test goes on changing the answers. Operations that are not set here keep the defaults of
// script_os_host.
script_os_host test_host() {
    script_os_host h;
    h.main_window = [] { return g_calls.window; };
    h.window_active = [] { return g_calls.active != 0; };
    h.set_looping_sound = [](bool on) { g_calls.looping = on ? 1 : 0; };
    h.command_line = [] { return std::string("vell.exe -console"); };
    h.toggle_fullscreen = [] {
        note("toggle_fullscreen");
        return true;
    };
    // std::to_string turns the bool into a number, so switch_screen(2, 1) is recorded as
    // "switch_screen 2 1".
    h.switch_screen = [](int p, bool f) { note("switch_screen " + std::to_string(p) + " " + std::to_string(f)); };
    h.shake_window = [](int a) { note("shake_window " + std::to_string(a)); };
    h.save_screenshot = [](int l, int t, int r, int b) {
        note("save_screenshot " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(r) + " " +
             std::to_string(b));
    };
    h.check_opengl = [] { return true; };
    // The shell's switch: it sets the flag itself, or refuses OpenGL on a
    // window without it.
    h.switch_canvas = [](bool opengl) {
        // Recorded before the refusal below, so a switch that was asked for but turned down still
        // leaves its line. A call that the binding answers by itself leaves none.
        note("switch_canvas " + std::to_string(opengl));
        if (opengl && g_calls.no_opengl) return false;
        g_OpenGLCanvas = opengl ? 1 : 0;
        return true;
    };
    h.show_chat_window = [](bool s) { note(std::string("chat ") + (s ? "shown" : "hidden")); };
    h.chat_window_size = [](int* w, int* hgt) {
        *w = 320;
        *hgt = 600;
    };
    return h;
}

// Creates the parent folders first, so the fake trees can be written file by file in any order.
void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    write_text(file, bytes);
}

// The kernel starts a script through its first line only when the file is executable. The
// permissions are replaced rather than added to, so just the owner can read, write and run it.
void put_program(const fs::path& file, const std::string& source) {
    put(file, source);
    fs::permissions(file, fs::perms::owner_all);
}

// Named ahead so that the fixture can declare run_rows. The body, which reads the fields, comes
// after the full definition.
struct call_row;

class OsModules : public ScriptHost {
protected:
    // Runs once before the first test. The server has to be in use before SetUp creates a window,
    // since that window must open on the private display.
    static void SetUpTestSuite() {
        g_x = PrivateXServer::start(&g_why);
        if (g_x) g_x->use();
    }
    static void TearDownTestSuite() {
        // The window system is shut down while its server still runs. The other order would leave
        // the client side talking to a display that has gone.
        platform::window_system_quit();
        g_x.reset();
    }
    // Everything the scripts can reach is put in place before start(): the shell table, the fake
    // machine and the cb module. The records are reset first, so nothing noted by an earlier test
    // shows up in this one.
    void SetUp() override {
        ScriptHost::SetUp();
        g_calls = host_calls();
        g_OpenGLCanvas = 0;
        if (g_x) {
            g_calls.window = platform::create_window("Vellmar 0.0.0.0", 40, 30, 640, 480);
            platform::show_window(g_calls.window, true);
        }
        set_script_os_host(test_host());
        // The machine: a disk, a physical adapter, a few processes and modules.
        platform::machine::roots roots;
        roots.sys = (dir_ / "sys").string();
        roots.proc = (dir_ / "proc").string();
        put(dir_ / "sys" / "block" / "sda" / "removable", "0\n");
        // The blanks around the serial are deliberate. The tests expect 'SERIAL1', so the reader
        // has to trim them.
        put(dir_ / "sys" / "block" / "sda" / "device" / "serial", "  SERIAL1  \n");
        const fs::path eth = dir_ / "sys" / "class" / "net" / "eth0";
        put(eth / "ifindex", "2\n");
        // The scripts get this address without colons and in capitals: 3c:7c:3f:00:00:01 becomes
        // 3C7C3F000001, alone from get_mac and as the middle part of the machine id.
        put(eth / "address", "3c:7c:3f:00:00:01\n");
        fs::create_directories(dir_ / "sys" / "drivers" / "e1000e");
        fs::create_directories(eth / "device");
        // Follows the layout of the real /sys, where device/driver is a link to the driver's
        // folder. This adapter has no wireless entries, and is_wifi is expected to answer 0.
        fs::create_directory_symlink(dir_ / "sys" / "drivers" / "e1000e", eth / "device" / "driver");
        fs::create_directories(dir_ / "proc" / "1");
        // Process 1 has just an exe link and process 42 just a comm file. The listing test expects
        // 'init' and 'vell', so both sources of a process name are covered.
        fs::create_symlink("/sbin/init", dir_ / "proc" / "1" / "exe");
        put(dir_ / "proc" / "42" / "comm", "vell\n");
        put(dir_ / "proc" / "self" / "maps",
            "1000-2000 r-xp 00000000 08:01 1 /opt/game/vell\n"
            "3000-4000 r-xp 00000000 08:01 2 /usr/lib/libLumrend.so\n");
        set_machine_roots(roots);
        // The callbacks append to lists in the module, which a test reads back with eval. The
        // lists grow over all calls of one test, so a later length check also covers the calls in
        // between.
        write_script("cb",
                     "procs = []\nmods = []\n"
                     "def proc(name):\n    procs.append(name)\n"
                     "def mod(name, path):\n    mods.append((name, path))\n");
        ASSERT_EQ(start(), 0);
        ASSERT_TRUE(run("import pyos, pywin32, cb"));
    }
    // The base class is torn down first, while the shell table and the window are still valid.
    // After that the process-wide settings are emptied, so the next test does not inherit fake
    // roots or a player from a deleted folder. The window goes last.
    void TearDown() override {
        ScriptHost::TearDown();
        set_machine_roots({});
        set_script_os_host({});
        platform::set_file_chooser_program("");
        set_video_player_program("");
        if (g_calls.window) platform::destroy_window(g_calls.window);
        g_calls.window = nullptr;
    }
    template <size_t N>
    void run_rows(const call_row (&rows)[N]);
};

// The two kinds of expectation cannot be confused: a text result carries its Python quotes, as in
// "'win32'", while an exception's name stands bare, as in "TypeError".
struct call_row {
    const char* call;
    const char* want;  // the result's repr, or the exception's type name
};

// Has to be a macro: GTEST_SKIP returns from the function it is written in, so inside a helper
// function it would leave the helper and let the test go on.
#define REQUIRE_DISPLAY() \
    if (!g_x) GTEST_SKIP() << g_why

// N is deduced from the array, so a table can grow without a count to maintain. The rows run in
// order in one interpreter, and later rows may rely on what earlier ones did.
template <size_t N>
void OsModules::run_rows(const call_row (&rows)[N]) {
    for (const call_row& r : rows) {
        SCOPED_TRACE(r.call);
        EXPECT_EQ(outcome(r.call), r.want);
        // An exception left pending by a binding would surface in some unrelated later call, so it
        // is checked right after the row that caused it.
        EXPECT_FALSE(PyErr_Occurred());
    }
}

TEST_F(OsModules, PyosMethodsWithGoodAndBadArguments) {
    REQUIRE_DISPLAY();
    // The clipboard rows come in pairs, a set and then the get that reads it back, so their order
    // matters. Two bytes that are not UTF-8 come back as two question marks, and the backslash
    // between them keeps the literal from forming a trigraph. The first part of the machine id
    // depends on the processor, so its row cuts it off with [1:].
    const call_row rows[] = {
        {"pyos.get_name()", "'win32'"},
        {"pyos.get_name(1)", "TypeError"},
        {"pyos.is_opengl()", "0"},
        {"pyos.is_opengl(0)", "TypeError"},
        {"pyos.get_mac()", "'3C7C3F000001'"},
        {"pyos.get_mac(1, 'any', key=2)", "'3C7C3F000001'"},
        {"pyos.get_machine_id('ignored').split('-')[1:]", "['3C7C3F000001', 'SERIAL1']"},
        {"pyos.is_wifi()", "0"},
        {"pyos.is_wifi(1)", "TypeError"},
        {"pyos.set_clipboard('h\\u00e9llo \\u4e2d')", "1"},
        {"pyos.get_clipboard()", "'héllo 中'"},
        {"pyos.set_clipboard(b'bytes too')", "1"},
        {"pyos.get_clipboard(1, 2)", "'bytes too'"},
        {"pyos.set_clipboard(b'\\xff\\xfe')", "1"},  // not UTF-8: shown with '?'
        {"pyos.get_clipboard()", "'?\?'"},
        {"pyos.set_clipboard('')", "1"},
        {"pyos.get_clipboard()", "None"},  // no text on it
        {"pyos.set_clipboard()", "TypeError"},
        {"pyos.set_clipboard(5)", "TypeError"},
        {"pyos.set_clipboard('a', 'b')", "TypeError"},
    };
    run_rows(rows);
    // The full id is built from the same signature the engine reads, in hexadecimal without
    // leading zeros. The longest text takes 39 characters and the closing zero, so 64 bytes are
    // enough.
    std::uint64_t signature = 0;
    platform::machine::processor_signature(&signature);
    char hex[64];
    std::snprintf(hex, sizeof hex, "'%llx-3C7C3F000001-SERIAL1'", static_cast<unsigned long long>(signature));
    EXPECT_EQ(outcome("pyos.get_machine_id()"), hex);
}

TEST_F(OsModules, Pywin32MethodsWithGoodAndBadArguments) {
    REQUIRE_DISPLAY();
    // Rows that pass extra or odd arguments and still succeed, such as get_hdd(1, 2, 3), belong to
    // methods that ignore their arguments. The others must refuse a wrong count or type before the
    // shell is asked anything.
    const call_row rows[] = {
        {"pywin32.getFilesDir()", "''"},
        {"pywin32.getFilesDir(1)", "TypeError"},
        {"pywin32.print_screen(1, 2, 300, 400)", "None"},
        {"pywin32.print_screen(1, 2, 3)", "TypeError"},
        {"pywin32.print_screen('a', 2, 3, 4)", "TypeError"},
        {"pywin32.toggle_fullscreen('anything', 3)", "1"},
        {"pywin32.show_chat_wnd(1)", "None"},
        {"pywin32.show_chat_wnd(0)", "None"},
        {"pywin32.show_chat_wnd()", "TypeError"},
        {"pywin32.show_chat_wnd('x')", "TypeError"},
        {"pywin32.get_chat_wnd_size(1, 2)", "(320, 600)"},
        {"pywin32.switch_screen(2, 1)", "None"},
        {"pywin32.switch_screen(2)", "TypeError"},
        {"pywin32.is_window_iconic()", "0"},
        {"pywin32.is_window_iconic(1)", "TypeError"},
        {"pywin32.is_window_active()", "1"},
        {"pywin32.is_window_active(1)", "TypeError"},
        {"pywin32.active_window()", "None"},
        {"pywin32.active_window(1)", "TypeError"},
        {"pywin32.shake_window(6)", "None"},
        {"pywin32.shake_window('a')", "TypeError"},
        {"pywin32.play_wave('SystemAsterisk')", "None"},
        {"pywin32.play_wave(1)", "TypeError"},
        {"pywin32.play_wave_loop()", "TypeError"},
        {"pywin32.get_cmd_line()", "'vell.exe -console'"},
        {"pywin32.get_cmd_line(1)", "TypeError"},
        {"pywin32.get_caps_state()", "0"},
        {"pywin32.get_caps_state(1)", "TypeError"},
        {"pywin32.get_system_process_info('cb')", "TypeError"},
        {"pywin32.get_dll_info(1, 2)", "TypeError"},
        {"pywin32.get_hdd(1, 2, 3)", "'SERIAL1'"},
        {"pywin32.yy_login('a', b=1)", "0"},
        {"pywin32.play_video()", "TypeError"},
        {"pywin32.play_video(3)", "TypeError"},
        {"pywin32.check_opengl()", "1"},
        {"pywin32.check_opengl(1)", "TypeError"},
        {"pywin32.switch_opengl('a')", "TypeError"},
        {"pywin32.get_file_dialog(0)", "TypeError"},
        {"pywin32.get_file_dialog('0', 'py')", "TypeError"},
    };
    run_rows(rows);
    // Six records for the whole table: the refused calls left none. The four numbers of
    // print_screen arrive unchanged as left, top, right and bottom, and show_chat_wnd turns 1 and
    // 0 into shown and hidden.
    const std::vector<std::string> want = {"save_screenshot 1 2 300 400", "toggle_fullscreen", "chat shown",
                                           "chat hidden", "switch_screen 2 1", "shake_window 6"};
    EXPECT_EQ(g_calls.seen, want);
}

TEST_F(OsModules, WindowTitleFromUtf8OrError) {
    REQUIRE_DISPLAY();
    const call_row rows[] = {
        {"pywin32.set_window_text('Vellmar\\u5fae\\u7aef3')", "None"},
        {"pywin32.set_window_text(3)", "TypeError"},
        {"pywin32.set_window_text()", "TypeError"},
    };
    run_rows(rows);
    EXPECT_EQ(platform::window_title(g_calls.window), "Vellmar微端3");
    struct bad_title {
        const char* call;
        const char* title;
    };
    // A text that cannot be a title still answers None but leaves "Error" in the title bar: a lone
    // surrogate has no UTF-8 form, the bytes ff fe are not UTF-8, and the last one holds a zero
    // character. The good bytes before the last row change the title, so its "Error" has to be
    // written anew.
    for (const bad_title& b : {bad_title{"pywin32.set_window_text('\\udc80')", "Error"},
                               bad_title{"pywin32.set_window_text(b'\\xff\\xfe')", "Error"},
                               bad_title{"pywin32.set_window_text(b'ok bytes')", "ok bytes"},
                               bad_title{"pywin32.set_window_text('a\\x00b')", "Error"}}) {
        SCOPED_TRACE(b.call);
        EXPECT_EQ(outcome(b.call), "None");
        EXPECT_EQ(platform::window_title(g_calls.window), b.title);
    }
}

TEST_F(OsModules, ActiveFlagFollowsTheShell) {
    REQUIRE_DISPLAY();
    EXPECT_EQ(outcome("pywin32.is_window_active()"), "1");
    g_calls.active = 0;
    EXPECT_EQ(outcome("pywin32.is_window_active()"), "0");
    EXPECT_EQ(outcome("pywin32.active_window()"), "None");  // asks for attention
    platform::WindowHandle window = g_calls.window;
    g_calls.window = nullptr;  // no window yet: nothing to flash or ask
    EXPECT_EQ(outcome("pywin32.active_window()"), "None");
    EXPECT_EQ(outcome("pywin32.is_window_iconic()"), "0");
    EXPECT_EQ(outcome("pywin32.set_window_text('x')"), "None");
    // Put back so that TearDown finds the window and destroys it.
    g_calls.window = window;
}

TEST_F(OsModules, LoopingSoundFlagAndOpenGlSwitch) {
    REQUIRE_DISPLAY();
    EXPECT_EQ(outcome("pywin32.play_wave_loop('MailBeep')"), "None");
    EXPECT_EQ(g_calls.looping, 1);
    EXPECT_EQ(outcome("pywin32.play_wave_loop('')"), "None");  // stops what the loop started
    EXPECT_EQ(g_calls.looping, 0);

    EXPECT_EQ(outcome("pywin32.switch_opengl(0)"), "0");  // the current state: nothing happens
    EXPECT_TRUE(g_calls.seen.empty());
    // A number other than 0 counts as on, so 7 reaches the shell as 1. The call with 1 that
    // follows finds the canvas already there and asks nothing, which is why four switch calls
    // leave just two records.
    EXPECT_EQ(outcome("pywin32.switch_opengl(7)"), "1");
    EXPECT_EQ(outcome("pywin32.switch_opengl(1)"), "1");
    EXPECT_EQ(outcome("pyos.is_opengl()"), "1");
    EXPECT_EQ(outcome("pywin32.switch_opengl(0)"), "0");
    const std::vector<std::string> want = {"switch_canvas 1", "switch_canvas 0"};
    EXPECT_EQ(g_calls.seen, want);

    // A window that cannot draw through OpenGL: the switch is refused and
    // answers the canvas that stays.
    g_calls.no_opengl = true;
    // Emptied so that the refused switch is compared alone. Its record shows that the shell was
    // asked, and the 0 that comes back shows the canvas that stayed.
    g_calls.seen.clear();
    EXPECT_EQ(outcome("pywin32.switch_opengl(1)"), "0");
    EXPECT_EQ(outcome("pyos.is_opengl()"), "0");
    EXPECT_EQ(g_calls.seen, std::vector<std::string>{"switch_canvas 1"});
}

TEST_F(OsModules, ProcessAndModuleListingsReachTheScripts) {
    EXPECT_EQ(outcome("pywin32.get_system_process_info('cb', 'proc')"), "None");
    EXPECT_EQ(eval("cb.procs"), "['init', 'vell']");
    EXPECT_EQ(outcome("pywin32.get_dll_info('cb', 'mod')"), "None");
    EXPECT_EQ(eval("cb.mods"), "[('vell', '/opt/game/vell'), ('libLumrend.so', '/usr/lib/libLumrend.so')]");
    // A callback that is missing or raises ends nothing: every name is offered.
    EXPECT_EQ(outcome("pywin32.get_system_process_info('cb', 'nothing')"), "None");
    EXPECT_EQ(outcome("pywin32.get_dll_info('no_module', 'mod')"), "None");
    EXPECT_FALSE(PyErr_Occurred());
    // With no callback named, the walk still takes place and the result says whether the process
    // list could be read.
    EXPECT_EQ(enum_processes(), 1);
    EXPECT_TRUE(enum_modules("cb", "mod"));
    // A copy of the current roots with just proc changed. The folder does not exist, so both
    // listings have to report failure instead of an empty success.
    platform::machine::roots none = machine_roots();
    none.proc = (dir_ / "no_proc").string();
    set_machine_roots(none);
    EXPECT_EQ(enum_processes(), 0);
    EXPECT_FALSE(enum_modules("cb", "mod"));
    // Still the two names of the first call: the run with an unknown function, the run without a
    // callback and the run without a proc folder added nothing.
    EXPECT_EQ(eval("len(cb.procs)"), "2");
}

// The chooser records its arguments next to itself and answers a path, or
// cancels when a file "cancel" lies beside it.
TEST_F(OsModules, FileDialogThroughTheChooser) {
    const fs::path chooser = dir_ / "bin" / "chooser";
    // The arguments are written before the cancel check, so a cancelled dialog is recorded too. It
    // exits with 1 and prints nothing, which the binding turns into None. Otherwise the answer is
    // the printed line without its line end.
    put_program(chooser,
                "#!/usr/bin/python3\n"
                "import os, sys\n"
                "here = os.path.dirname(sys.argv[0])\n"
                "open(os.path.join(here, 'args'), 'a').write(repr(sys.argv[1:]) + '\\n')\n"
                "if os.path.exists(os.path.join(here, 'cancel')): sys.exit(1)\n"
                "print('/home/player/scripts/t\\u00e9st.py' if '--save' in sys.argv else '/home/player/a b.txt')\n");
    platform::set_file_chooser_program(chooser.string());
    EXPECT_EQ(outcome("pywin32.get_file_dialog(1, 'py')"), "'/home/player/scripts/tést.py'");
    EXPECT_EQ(outcome("pywin32.get_file_dialog(0, 'txt')"), "'/home/player/a b.txt'");
    put(dir_ / "bin" / "cancel", "");
    EXPECT_EQ(outcome("pywin32.get_file_dialog(0, 'py')"), "None");
    // A first argument of 1 adds --save. The kind 'py' adds the filter for Python files, while
    // 'txt' adds none. The three lines stand in the order of the three calls.
    EXPECT_EQ(read_text(dir_ / "bin" / "args"),
              "['--file-selection', '--save', '--file-filter=(*.py) | *.py']\n"
              "['--file-selection']\n"
              "['--file-selection', '--file-filter=(*.py) | *.py']\n");
}

// The player records its arguments, shows a window titled "Rirevi" and
// waits until it has been moved over the game window at 1024 x 768.
constexpr const char* k_stand_in_player = R"(#!/usr/bin/python3
import ctypes, os, sys, time
here = os.path.dirname(sys.argv[0])
with open(os.path.join(here, 'args'), 'a') as f:
    f.write(repr(sys.argv[1:]) + '\n')
x = ctypes.cdll.LoadLibrary('libX11.so.6')
vp, ul, i, u = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
x.XOpenDisplay.restype = vp
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ul
x.XDefaultRootWindow.argtypes = [vp]
x.XCreateSimpleWindow.restype = ul
x.XCreateSimpleWindow.argtypes = [vp, ul, i, i, u, u, u, ul, ul]
x.XStoreName.argtypes = [vp, ul, ctypes.c_char_p]
x.XMapWindow.argtypes = [vp, ul]
x.XSync.argtypes = [vp, i]
P = ctypes.POINTER
x.XGetGeometry.argtypes = [vp, ul, P(ul), P(i), P(i), P(u), P(u), P(u), P(u)]
d = x.XOpenDisplay(None)
w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 5, 5, 100, 100, 0, 0, 0)
x.XStoreName(d, w, b'Rirevi')
x.XMapWindow(d, w)
x.XSync(d, 0)
root, gx, gy, gw, gh, b, depth = ul(), i(), i(), u(), u(), u(), u()
for _ in range(500):
    x.XSync(d, 0)
    x.XGetGeometry(d, w, ctypes.byref(root), ctypes.byref(gx), ctypes.byref(gy), ctypes.byref(gw), ctypes.byref(gh), ctypes.byref(b), ctypes.byref(depth))
    if gw.value == 1024 and gh.value == 768:
        break
    time.sleep(0.01)
with open(os.path.join(here, 'placed'), 'w') as f:
    f.write('%d %d %d %d' % (gx.value, gy.value, gw.value, gh.value))
)";

TEST_F(OsModules, VideoPlayerStartedWithAnArgumentVectorAndPlaced) {
    REQUIRE_DISPLAY();
    const fs::path player = dir_ / "bin" / "player";
    put_program(player, k_stand_in_player);
    set_video_player_program(player.string());
    // The name holds a blank, a semicolon and a tilde. A shell would split or expand them; the
    // argument list below has to show the whole path as one item.
    put(dir_ / "video" / "intro; rm -rf ~.mp4", "not really a video");
    // Measured before the call, since the player has to be placed at the corner the game window
    // had when the video started.
    const platform::Rect main = platform::window_rect(g_calls.window);

    EXPECT_EQ(outcome("pywin32.play_video('video/intro; rm -rf ~.mp4')"), "None");
    // The player receives the full path with its links resolved, not the relative text the script
    // gave.
    const std::string real = fs::canonical(dir_ / "video" / "intro; rm -rf ~.mp4").string();
    EXPECT_EQ(read_text(dir_ / "bin" / "args"),
              "['-i', '" + real +
                  "', '-autoexit', '-x', '1024', '-y', '768', '-exitonmousedown', '-loglevel', '0', "
                  "'-window_title', 'Rirevi']\n");
    EXPECT_EQ(read_text(dir_ / "bin" / "placed"),
              std::to_string(main.left) + " " + std::to_string(main.top) + " 1024 768");
    EXPECT_TRUE(platform::is_window_visible(g_calls.window));  // shown again after the player
}

TEST_F(OsModules, VideoPathsOutsideTheInstallationStartNothing) {
    const fs::path player = dir_ / "bin" / "player";
    // This player leaves a mark as soon as it runs, so the absence of the args file proves that
    // nothing was started.
    put_program(player, "#!/usr/bin/python3\nimport os, sys\nopen(os.path.join(os.path.dirname(sys.argv[0]), 'args'), 'a').write('started\\n')\n");
    set_video_player_program(player.string());
    ScratchDir outside;
    put(outside / "movie.mp4", "x");
    fs::create_directories(dir_ / "video");
    fs::create_symlink(outside / "movie.mp4", dir_ / "video" / "link.mp4");
    put(dir_ / "video" / "ok.mp4", "x");
    const std::string rows[] = {
        (outside / "movie.mp4").string(),  // an absolute path elsewhere
        "../" + outside.path().filename().string() + "/movie.mp4",
        "video/link.mp4",                   // a link that leads out
        "video/missing.mp4",
        "video",                            // a folder
        "http://example.invalid/a.mp4",
        "-f lavfi",
        "",
    };
    for (const std::string& path : rows) {
        SCOPED_TRACE(path);
        EXPECT_EQ(outcome("pywin32.play_video(" + std::string("'") + path + "')"), "None");
        EXPECT_FALSE(fs::exists(dir_ / "bin" / "args"));
    }
    EXPECT_EQ(gamepy::local_video_path("video\\ok.mp4", dir_.str()), fs::canonical(dir_ / "video" / "ok.mp4").string());
    // The good path comes last, with the same player. It shows that the silence before came from
    // refusing the paths and not from a player that cannot run, and the single line shows one
    // start.
    EXPECT_EQ(outcome("pywin32.play_video('video/ok.mp4')"), "None");
    EXPECT_EQ(read_text(dir_ / "bin" / "args"), "started\n");
}

TEST_F(OsModules, PlayerThatCannotStartOnlyWritesItsLine) {
    REQUIRE_DISPLAY();
    set_video_player_program((dir_ / "bin" / "no_player").string());
    put(dir_ / "video" / "ok.mp4", "x");
    testing::internal::CaptureStdout();
    EXPECT_EQ(outcome("pywin32.play_video('video/ok.mp4')"), "None");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("play_video video/ok.mp4\n"), std::string::npos) << out;
    // The printed command line names ffplay.exe whatever program is set, and the slash after -i
    // shows that the path had already been made absolute.
    EXPECT_NE(out.find("ffplay.exe -i /"), std::string::npos) << out;
    EXPECT_NE(out.find("PlayVideo error 2\n"), std::string::npos) << out;  // no such file
    EXPECT_TRUE(platform::is_window_visible(g_calls.window));
}

TEST_F(OsModules, ModulesRegisteredRightAfterPyapp) {
    std::size_t n = 0;
    const gamepy::script_module* table = gamepy::script_modules(&n);
    // An assertion that ends the test, because the lines below index the table up to 2.
    ASSERT_GE(n, 3u);
    EXPECT_STREQ(table[0].name, "pyapp");
    EXPECT_STREQ(table[1].name, "pyos");
    EXPECT_STREQ(table[2].name, "pywin32");
}

}  // namespace
}  // namespace vell_test
