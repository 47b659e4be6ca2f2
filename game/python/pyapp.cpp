// The module pyapp: the scripts' window onto the engine as a whole. Program
// control, screen and window sizes, hot keys, the world mouse cursor, frame
// rates and timers, memory checkpoints and diagnostic texts, pack files,
// fonts and colour codes, scene snapshots, the war map, background downloads
// and the in-game update. Almost every method binds to a service of another
// module; what needs the frame loop or the window goes through the table of
// app_host.h.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "download/download_service.h"
#include "download/in_game_update.h"
#include "engine/gfx/fontres.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxfilex.h"
#include "engine/sprite/furniture.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/sptcache.h"
#include "engine/sprite/wsprite.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/main.h"
#include "engine/win32/screen_modes.h"
#include "engine/zek/file/pack_manager.h"
#include "engine/zek/game_utility.h"
#include "game/gui/exedit.h"
#include "game/gui/root_panels.h"
#include "game/gui/text_code.h"
#include "game/gui/text_layout.h"
#include "game/gui/uiobject.h"
#include "game/map/gamemap.h"
#include "game/map/warmap.h"
#include "game/misc/frame_pacing.h"
#include "game/misc/frame_rates.h"
#include "game/misc/input.h"
#include "game/misc/logs.h"
#include "game/misc/resource_info.h"
#include "game/misc/trace_time.h"
#include "game/net/connection.h"
#include "game/python/app_host.h"
#include "game/python/gamepy.h"
#include "game/python/modules.h"
#include "game/python/os_host.h"
#include "game/world/wcreature.h"
#include "game/world/wmouse.h"
#include "game/world/world_view.h"
#include "platform/crash.h"
#include "platform/time.h"
#include "platform/window.h"

// pyapp.get_autoupdate_status (pyapp_update.cpp: the update engine's headers
// name the launcher's utility interface, which this file must not see).
PyObject* pyapp_autoupdate_status(PyObject*, PyObject*);

namespace {

// The source name given to log_trace and assert_report_num. The numbers beside it are written out
// in the calls, so moving code in this file does not change them.
constexpr const char* k_source = "python\\pyapp";
// trace_pack's longest text.
constexpr int k_trace_pack_max = 10240;
// Largest side of a micro-client screen the scripts may give.
constexpr int k_screen_side_max = 16384;

// Values only pyapp writes.
std::string g_current_func;
// Stored by set_clientip and read back through script_client_ip; nothing in this file interprets
// it.
std::string g_client_ip;
// Fallbacks of the shell's values while the shell has not given its own.
int g_local_game_mode = 1;
// Written by game_restart only while the host has no set_soft_restart; script_soft_restart_request
// reads this copy alone.
bool g_local_soft_restart = false;
// timeGetTime at start-up (static initialisation).
const std::uint32_t g_start_tick = platform::tick_ms();

// A static inside the function is built on first use, so the table exists however early another
// file's start-up code asks for it. Its entries may be null, and the methods here test an entry
// before they call it.
script_app_host& host_store() {
    static script_app_host host;
    return host;
}

// Reading and writing test their host entries separately, so a host should give both or neither.
// With set_game_mode alone, a switch would reach the shell while this still answered the local
// value, 1.
int game_mode() { return script_app().game_mode ? script_app().game_mode() : g_local_game_mode; }
void set_game_mode(int mode) {
    if (script_app().set_game_mode)
        script_app().set_game_mode(mode);
    else
        g_local_game_mode = mode;
}

// A flag text is off only when its first character is '0'. "0" and "01" are off; "1", "no" and the
// empty text are on, since the terminating zero is not the digit.
bool text_on(const char* text) { return text[0] != '0'; }

// Methods that take no arguments at all.
#define NOARGS(f) f, METH_NOARGS
// Methods that take any arguments and do not look at them.
#define IGNORED(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)), METH_VARARGS | METH_KEYWORDS

PyObject* int_result(long v) { return PyLong_FromLong(v); }

// ---- program control ---------------------------------------------------------

PyObject* py_get_mutex(PyObject*, PyObject*) { return int_result(g_ClientNumber); }

PyObject* py_game_quit(PyObject*, PyObject* args) {
    // The line comes first, so a call that fails to parse is still seen.
    log_memory(0, "game_quit");
    log_trace(k_source, 96, "game_quit");
    int value = 0;
    if (!PyArg_ParseTuple(args, "i", &value)) return nullptr;
    // 0 clears both flags, 1 asks for a plain exit and 2 for an exit with a restart; another
    // non-zero value, such as 3, is a plain exit too. Both are written on each successful call, so
    // the last one decides.
    g_ExitRequest = value != 0;
    // A withdrawn quit takes its restart with it; 2 quits and starts again.
    g_RestartAfterExit = value == 2;
    Py_RETURN_NONE;
}

// Asks for a soft restart (non-zero) or withdraws it (0). It does not touch the exit flags that
// game_quit sets.
PyObject* py_game_restart(PyObject*, PyObject* args) {
    int value = 0;
    if (!PyArg_ParseTuple(args, "i", &value)) return nullptr;
    if (script_app().set_soft_restart)
        script_app().set_soft_restart(value != 0);
    else
        g_local_soft_restart = value != 0;
    Py_RETURN_NONE;
}

PyObject* py_write_crash_log(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    log_trace(k_source, 125, text);
    Py_RETURN_NONE;
}

PyObject* py_set_current_func(PyObject*, PyObject* args) {
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s", &name)) return nullptr;
    // The former name is moved out before the new one is stored, and is the return value. A script
    // can set its name on entry and put back the returned one on leaving.
    std::string before = std::move(g_current_func);
    g_current_func = name;
    return PyUnicode_DecodeUTF8(before.data(), static_cast<Py_ssize_t>(before.size()), "replace");
}

PyObject* py_set_clientip(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    g_client_ip = text;
    Py_RETURN_NONE;
}

PyObject* py_set_base_data(PyObject*, PyObject* args) {
    const char* t[5] = {};
    if (!PyArg_ParseTuple(args, "sssss", &t[0], &t[1], &t[2], &t[3], &t[4])) return nullptr;
    // The first two texts are used for this line alone, where base_data_line masks them. The other
    // three are flags read by text_on: downloads, then the two for the shell's micro client.
    const std::string line = gamepy::base_data_line(t[0], t[1], t[2], t[3], t[4]);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    // On-demand downloads: the download service fetches, the file layer
    // keeps quiet about missing files and tracks the bad ones.
    const bool download = text_on(t[2]);
    set_download_enabled(download);
    gfx::set_bad_file_tracking(download);
    zek::get_game_packmanager()->set_download_enabled(download);
    if (download) gfx::remove_bad_files();
    // The same text quiets the figures' reports of mismatched files: a
    // micro client shows placeholders until the real files arrive.
    game::world::set_quiet_resource_mode(download);
    // Comes last, so the download settings above are already in force when the shell sets up its
    // micro client. Without this entry the two flags have no effect beyond the printed line.
    if (script_os().init_micro_client) script_os().init_micro_client(text_on(t[3]), text_on(t[4]));
    Py_RETURN_NONE;
}

PyObject* py_enable_bosskey(PyObject*, PyObject* args) {
    int value = 0;
    if (!PyArg_ParseTuple(args, "i", &value)) return nullptr;
    g_BossKey = value;
    Py_RETURN_NONE;
}

PyObject* py_gamepanel_togglehide(PyObject*, PyObject*) {
    if (gamengine::gui::panel_top* root = gamengine::gui::game_root()) root->set_hide(root->hidden() ? 0 : 1);
    Py_RETURN_NONE;
}

PyObject* py_is_pack(PyObject*, PyObject*) { return int_result(g_is_pack); }

PyObject* py_get_python_mem(PyObject*, PyObject*) { return int_result(0); }

// Ends in the crash guard as an unhandled processor fault does: the fault
// trap's line, the dump, the log copy and the report.
PyObject* py_crash(PyObject*, PyObject* args) {
    int value = 0;
    if (!PyArg_ParseTuple(args, "i", &value)) return nullptr;
    // Logged first because the next call is not expected to come back. The argument must be an
    // int, but its value is not looked at.
    log_trace(k_source, 180, "pyapp.crash");
    platform::crash::write_to_address_zero();
    Py_RETURN_NONE;
}

// ---- screen, window and input ------------------------------------------------

PyObject* py_get_resolution(PyObject*, PyObject*) { return Py_BuildValue("(ii)", g_CanvasWidth, g_CanvasHeight); }

PyObject* py_get_screensize(PyObject*, PyObject*) {
    // A micro client answers with the size the scripts gave through set_screensize, not with that
    // of the real screen.
    if (g_MicroClient) return Py_BuildValue("(ii)", g_MicroDisplayWidth, g_MicroDisplayHeight);
    int w = 0, h = 0;
    platform::screen_size(&w, &h);
    return Py_BuildValue("(ii)", w, h);
}

PyObject* py_set_screensize(PyObject*, PyObject* args) {
    int w = 0, h = 0;
    if (!PyArg_ParseTuple(args, "ii", &w, &h)) return nullptr;
    // The size becomes a canvas: no negative side, nothing no screen has.
    if (w < 0 || h < 0 || w > k_screen_side_max || h > k_screen_side_max) {
        // Raised before either side is stored, so a refused call keeps the former size. 0 and
        // 16384 are accepted; -1 and 16385 are not.
        PyErr_Format(PyExc_ValueError, "screen size %d x %d outside 0..%d", w, h, k_screen_side_max);
        return nullptr;
    }
    g_MicroDisplayWidth = w;
    g_MicroDisplayHeight = h;
    Py_RETURN_NONE;
}

// The third parameter is the keyword dict. IGNORED registers the method with flags that make
// Python pass three arguments, and its cast keeps the compiler from checking this, so the
// signature and the table entry must change together.
PyObject* py_switch_screen_game(PyObject*, PyObject*, PyObject*) {
    SwitchScreenMobile(false);
    Py_RETURN_NONE;
}

PyObject* py_switch_screen_login(PyObject*, PyObject*, PyObject*) {
    SwitchScreenMobile(true);
    Py_RETURN_NONE;
}

PyObject* py_get_mouse_position(PyObject*, PyObject*) {
    const auto& mouse = gamengine::input::mouse_device::instance();
    return Py_BuildValue("(ii)", mouse.x, mouse.y);
}

PyObject* py_read_key(PyObject*, PyObject* args) {
    int vk = 0;
    if (!PyArg_ParseTuple(args, "i", &vk)) return nullptr;
    // Answers 128 for a held key and 0 otherwise, so scripts should test for non-zero rather than
    // for 1. A code outside 0..255 counts as not held and never reaches key_held.
    return int_result(vk >= 0 && vk < 256 && platform::key_held(vk) ? 0x80 : 0);
}

PyObject* py_regist_hotkey(PyObject*, PyObject* args) {
    int index = 0, key = 0;
    if (!PyArg_ParseTuple(args, "ii", &index, &key)) return nullptr;
    gamengine::input::register_hotkey(index, key);
    Py_RETURN_NONE;
}

PyObject* py_unregist_hotkey(PyObject*, PyObject* args) {
    int index = 0;
    if (!PyArg_ParseTuple(args, "i", &index)) return nullptr;
    // A slot is cleared by registering key 0 in it. An index out of range is ignored, and the
    // script gets None without an error.
    if (index >= 0 && index < gamengine::input::hotkey_number) gamengine::input::register_hotkey(index, 0);
    Py_RETURN_NONE;
}

// ---- world mouse cursor ------------------------------------------------------

PyObject* py_set_cursor(PyObject*, PyObject* args) {
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s", &name)) return nullptr;
    // There may be no world mouse, for instance while no world exists. This setter and the three
    // after it then do nothing and still return None, so scripts need not check first.
    if (auto* mouse = game::world::world_mouse()) mouse->set_cursor(name);
    Py_RETURN_NONE;
}

PyObject* py_set_attach(PyObject*, PyObject* args) {
    const char* name = nullptr;
    int mode = 0;
    if (!PyArg_ParseTuple(args, "si", &name, &mode)) return nullptr;
    if (auto* mouse = game::world::world_mouse()) mouse->set_attach(name, mode);
    Py_RETURN_NONE;
}

PyObject* py_set_attach_image(PyObject*, PyObject* args) {
    const char* folder = nullptr;
    const char* name = nullptr;
    int mode = 0;
    if (!PyArg_ParseTuple(args, "ssi", &folder, &name, &mode)) return nullptr;
    if (auto* mouse = game::world::world_mouse()) mouse->set_attach_image(folder, name, mode);
    Py_RETURN_NONE;
}

PyObject* py_set_cursor_direction(PyObject*, PyObject* args) {
    int direction = 0;
    if (!PyArg_ParseTuple(args, "i", &direction)) return nullptr;
    // The direction becomes the frame of the attached sprite; get_furniture_poly looks at that
    // frame and takes 1 as mirrored.
    if (auto* mouse = game::world::world_mouse()) mouse->set_attach_frame(direction);
    Py_RETURN_NONE;
}

// Gives the outline of the furniture attached to the cursor as eight numbers, x0, y0 to x3, y3.
// Mode 1 takes the edge points, 2 the corners and 3 the box. The answer is None for another mode,
// or when there is no attached sprite or its first frame has no pixels.
PyObject* py_get_furniture_poly(PyObject*, PyObject* args) {
    int mode = 0;
    if (!PyArg_ParseTuple(args, "i", &mode)) return nullptr;
    if (mode < 1 || mode > 3) Py_RETURN_NONE;
    const game::world::wmouse* mouse = game::world::world_mouse();
    // Any link from the mouse to the frame may be missing; a null passes down the chain, so the
    // one test of frame covers them all. After it, mouse and node are known to be set.
    const sprite::WSpriteCharNode* node = mouse ? mouse->attached_sprite() : nullptr;
    sprite::WSpriteChar* set = node ? node->Char() : nullptr;
    sprite::WSprite* frame = set ? set->GetFrameSprite(0) : nullptr;
    if (frame == nullptr || frame->frame() == nullptr) Py_RETURN_NONE;
    const bool mirrored = mouse->attached_frame() == 1;
    const int kx = node->key_x(), ky = node->key_y();
    sprite::furniture_poly p{};
    if (mode == 1) {
        p = sprite::GetFurniturePolyEdges(*frame->frame());
        if (mirrored) {
            // Mirrors about the middle: points 0 and 2 keep x and flip y, points 1 and 3 keep y
            // and flip x. The halving is done in integers, so an odd sum loses one. With x0 = 10
            // and x2 = 31, mx is 40, and an x1 of 25 becomes 15.
            const int mx = ((p.x0 + p.x2) / 2) * 2;
            const int my = ((p.y1 + p.y3) / 2) * 2;
            p = {p.x0, my - p.y0, mx - p.x1, p.y1, p.x2, my - p.y2, mx - p.x3, p.y3};
        }
    } else if (mode == 2) {
        // The corners are returned the same way for both directions; the mirrored flag plays no
        // part in this mode.
        p = sprite::GetFurniturePolyCorners(*frame->frame());
    } else {
        p = sprite::GetFurniturePolyBox(*frame->frame());
        if (mirrored) sprite::MirrorFurniturePoly(p);
        // The box leaves here without the key point taken off, so its coordinates have another
        // origin than those of modes 1 and 2.
        return Py_BuildValue("(iiiiiiii)", p.x0, p.y0, p.x1, p.y1, p.x2, p.y2, p.x3, p.y3);
    }
    // Taking off the key point makes the points relative to it. With kx = 20, an x of 50 is
    // returned as 30.
    return Py_BuildValue("(iiiiiiii)", p.x0 - kx, p.y0 - ky, p.x1 - kx, p.y1 - ky, p.x2 - kx, p.y2 - ky, p.x3 - kx,
                         p.y3 - ky);
}

PyObject* py_get_active_edit(PyObject*, PyObject*) {
    gamengine::gui::exedit* box = gamengine::gui::exedit::active_edit;
    PyObject* object = box ? box->script_object() : nullptr;
    if (object == nullptr) Py_RETURN_NONE;
    // The edit box keeps its own reference to the object, and Python drops the one a method
    // returns. Without this increment each call would take a reference away from the box.
    Py_INCREF(object);
    return object;
}

// ---- frame rates, timers and the game mode -----------------------------------

PyObject* set_int(int* target, PyObject* args) {
    // Parsed into a local first, so a call with a bad argument leaves the target as it was.
    int value = 0;
    if (!PyArg_ParseTuple(args, "i", &value)) return nullptr;
    *target = value;
    Py_RETURN_NONE;
}

PyObject* py_set_org_fps(PyObject*, PyObject* args) { return set_int(&org_fps, args); }
PyObject* py_get_org_fps(PyObject*, PyObject*) { return int_result(org_fps); }

PyObject* py_replay_speed_up(PyObject*, PyObject*, PyObject*) {
    // The limit is tested before doubling: 30 goes to 60 and then 120, where it stops, but 100
    // still goes to 200. Only org_fps changes; the current rate is left alone.
    if (org_fps < 120) org_fps *= 2;
    Py_RETURN_NONE;
}

PyObject* py_replay_speed_down(PyObject*, PyObject*, PyObject*) {
    // Halves in integers while the rate is at least 9, so 30 goes to 15 and then 7, where it
    // stops. Speeding up does not always undo this: 15 halves to 7, which doubles to 14.
    if (org_fps >= 9) org_fps /= 2;
    Py_RETURN_NONE;
}

PyObject* py_set_cur_fps(PyObject*, PyObject* args) {
    int value = 0;
    if (!PyArg_ParseTuple(args, "i", &value)) return nullptr;
    set_fps(value);
    Py_RETURN_NONE;
}

PyObject* py_get_cur_fps(PyObject*, PyObject*) { return int_result(cur_fps); }

PyObject* py_set_normal_fps(PyObject*, PyObject* args) {
    // The rate is parsed straight into the global and kept in any mode. It takes effect at once
    // unless the mode is 3 (war); there it waits until switch_game_func enters mode 2.
    if (!PyArg_ParseTuple(args, "i", &normal_fps)) return nullptr;
    if (game_mode() != 3) set_fps(normal_fps);
    Py_RETURN_NONE;
}

PyObject* py_set_war_fps(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, "i", &war_fps)) return nullptr;
    // The counterpart of set_normal_fps: outside mode 3 the rate is just stored, and
    // switch_game_func applies it when the war starts.
    if (game_mode() == 3) set_fps(war_fps);
    Py_RETURN_NONE;
}

PyObject* py_get_render_fps(PyObject*, PyObject*) { return int_result(render_fps); }
PyObject* py_get_real_fps(PyObject*, PyObject*) { return int_result(gamepy::real_fps(cur_fps, render_fps)); }
PyObject* py_get_render_sleep(PyObject*, PyObject*) { return int_result(pacing().sleeps_this_frame); }

PyObject* py_switch_game_func(PyObject*, PyObject* args) {
    int mode = 0;
    if (!PyArg_ParseTuple(args, "i", &mode)) return nullptr;
    // Modes 2 and 3 also apply their stored frame rate, while mode 1 keeps the rate in force.
    // Another number changes nothing and raises no error.
    switch (mode) {
    case 1:
        set_game_mode(1);
        log_trace(k_source, 400, "Mainmenu");
        break;
    case 2:
        set_game_mode(2);
        set_fps(normal_fps);
        log_trace(k_source, 405, "Game");
        break;
    case 3:
        set_game_mode(3);
        set_fps(war_fps);
        log_trace(k_source, 410, "War");
        break;
    default: break;
    }
    Py_RETURN_NONE;
}

PyObject* py_get_game_func(PyObject*, PyObject*) { return int_result(game_mode()); }

// Answers 0 while there is no application object.
PyObject* py_get_frame(PyObject*, PyObject*) { return PyLong_FromUnsignedLong(g_App ? g_App->m_frameCounter : 0u); }

PyObject* py_get_time_ms(PyObject*, PyObject*) { return int_result(static_cast<long>(ms_since_start())); }

PyObject* py_get_int_time(PyObject*, PyObject*) {
    // The unsigned 32-bit difference stays right when the tick counter wraps: from 0xFFFFFF00 to
    // 0x100 gives 0x200, or 512 ms. The result itself starts again from 0 after about 49.7 days.
    return PyLong_FromUnsignedLong(static_cast<std::uint32_t>(platform::tick_ms() - g_start_tick));
}

PyObject* py_get_replay_frame(PyObject*, PyObject*) {
    return int_result(script_app().replay_frame ? script_app().replay_frame() : 0);
}

// ---- memory checkpoints and diagnostic texts ---------------------------------

PyObject* py_trace_memory(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    log_memory(0, text);
    Py_RETURN_NONE;
}

// The checkpoint values are a 64-bit process's private bytes: they travel
// whole (a value above 2 GiB stays exact).
PyObject* py_trace_memory_start(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    // Logged before the depth goes up, while trace_memory_end lowers the depth before it logs, so
    // both lines of a pair stand at the same depth. Each start needs its end, or later lines stay
    // too deep. The script keeps the returned value and passes it to that end.
    const std::uint64_t value = log_memory(0, text);
    memory_depth_step(+1);
    return PyLong_FromUnsignedLongLong(value);
}

PyObject* py_trace_memory_end(PyObject*, PyObject* args) {
    const char* text = nullptr;
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "sO!", &text, &PyLong_Type, &value)) return nullptr;
    // The O! check has already refused anything but an int. The error value of this call is also a
    // possible number, so the pending exception has to be asked. A refused call returns before the
    // depth step and does not close its start.
    const unsigned long long start = PyLong_AsUnsignedLongLong(value);  // a negative value raises
    if (PyErr_Occurred()) return nullptr;
    memory_depth_step(-1);
    return PyLong_FromUnsignedLongLong(log_memory(start, text));
}

PyObject* py_trace_memory_clear(PyObject*, PyObject*) {
    memory_checkpoint_clock_now();
    Py_RETURN_NONE;
}

// Bytes that are not valid UTF-8 become replacement characters instead of an exception. Diagnostic
// texts need this, since a text cut at its buffer's end may stop inside a character.
PyObject* text_result(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* py_get_net_log(PyObject*, PyObject*) { return text_result(gamengine::net::net_traffic_text()); }

// Builds the text for one kind of report: 0 to 2 drawing, 3 caches and packs, 4 interface objects,
// 5 world objects. An unknown kind, or kind 0 without a canvas, gives an empty text rather than an
// error.
std::string render_log(int kind) {
    gfx::WCanvas* canvas = script_app().canvas ? script_app().canvas() : nullptr;
    char text[256];
    switch (kind) {
    case 0: return canvas ? canvas->GetDrawInfo(0) : "";
    case 1:
    case 2:
        // The canvas answers kinds 1 and 2 only while drawing through OpenGL. Otherwise the texts
        // come from the trace timer: the last function for 1, the last frame for 2.
        if (g_OpenGLCanvas && canvas) return canvas->GetDrawInfo(kind);
        return kind == 1 ? trace_time_fps::instance().last_function_text()
                         : trace_time_fps::instance().last_frame_text();
    case 3: {
        const sprite::SpriteCache& sprites = sprite::sprite_cache();
        int fonts = 0, glyphs = 0;
        gfx::get_font_cache_count(&fonts, &glyphs);
        const gamengine::gui::text_counts& atoms = gamengine::gui::text_object_counts();
        int in_use = 0, held = 0, loaded = 0;
        zek_dll::get_game_utility()->get_memory_info(&in_use, &held, &loaded);
        // Bytes in use and held are cut down to whole MiB, so 7864320 (7.5 MiB) prints as 7M; the
        // last number is printed as it came. snprintf cuts a longer text to the buffer, and the
        // return copies it into a string before the buffer goes.
        std::snprintf(text, sizeof text, "sprite %d %d %d loadobj %d font %d %d textatom %d %d pack %dM %dM %d",
                      static_cast<int>(sprites.entry_count()), sprites.live_nodes(), sprites.created_nodes(),
                      static_cast<int>(sprite::graph_cache().entry_count()), fonts, glyphs, atoms.live_atoms,
                      atoms.created_atoms, in_use / (1024 * 1024), held / (1024 * 1024), loaded);
        return text;
    }
    case 4: return gamengine::gui::ui_count_text();
    case 5: {
        // The order of the nine counts is an agreement with the host's world_counts: 0 to 2 stuff,
        // 3 and 4 creatures, 5 and 6 walkers, 7 and 8 warriors. Without that entry only 3 and 4
        // are filled from here, and the rest print as 0.
        int c[9] = {};
        if (script_app().world_counts) {
            script_app().world_counts(c);
        } else {
            c[3] = game::world::creature_counts().live;
            c[4] = game::world::creature_counts().created;
        }
        std::snprintf(text, sizeof text, "stuff %d %d %d createure %d %d walker %d %d warrior %d %d", c[0], c[1],
                      c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
        return text;
    }
    default: return "";
    }
}

PyObject* py_get_render_log(PyObject*, PyObject* args) {
    int kind = 0;
    if (!PyArg_ParseTuple(args, "i", &kind)) return nullptr;
    return text_result(render_log(kind));
}

// ---- files, fonts and colours ------------------------------------------------

PyObject* py_get_file(PyObject*, PyObject* args) {
    const char* name = nullptr;
    const char* pack = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &name, &pack)) return nullptr;
    int size = 0;
    // The buffer comes from new[] and belongs to this function. It is copied into the bytes object
    // and freed before the return, even if that object could not be made. A file that cannot be
    // read gives None and a console line, not an exception.
    char* data = read_game_file(name, pack, &size);
    if (data == nullptr) {
        std::printf("error! py.get_file %s %s\n", name, pack);
        std::fflush(stdout);
        Py_RETURN_NONE;
    }
    PyObject* bytes = PyBytes_FromStringAndSize(data, size);
    delete[] data;
    return bytes;
}

// Scripts give the name first and the pack second, while file_exists takes them the other way
// round.
bool member_exists(const char* name, const char* pack) { return zek_dll::get_game_utility()->file_exists(pack, name); }

// The negative answer is None, not False, so a script must test the result for truth and not
// compare it with False.
PyObject* true_or_none(bool v) {
    if (v) Py_RETURN_TRUE;
    Py_RETURN_NONE;
}

PyObject* py_find_file(PyObject*, PyObject* args) {
    const char* name = nullptr;
    const char* pack = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &name, &pack)) return nullptr;
    return true_or_none(member_exists(name, pack));
}

// The resource lists are searched by pack and name joined with a slash: pack "ui" and name "a.jpg"
// give "ui/a.jpg".
std::string listed_path(const char* pack, const char* name) { return std::string(pack) + "/" + name; }

PyObject* py_find_file_jpg(PyObject*, PyObject* args) {
    const char* name = nullptr;
    const char* pack = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &name, &pack)) return nullptr;
    // A picture also counts as found when it is merely listed, so True does not promise that
    // get_file can read it now. The list is searched only if the pack lacks the file.
    return true_or_none(member_exists(name, pack) || find_jpg_info(listed_path(pack, name).c_str()) != nullptr);
}

PyObject* py_find_file_zgp(PyObject*, PyObject* args) {
    const char* name = nullptr;
    const char* pack = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &name, &pack)) return nullptr;
    return true_or_none(member_exists(name, pack) || find_zgp_info(listed_path(pack, name).c_str()) != nullptr);
}

PyObject* py_get_zgpinfo(PyObject*, PyObject* args) {
    const char* name = nullptr;
    const char* pack = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &name, &pack)) return nullptr;
    const zgp_info* info = find_zgp_info(listed_path(pack, name).c_str());
    // An unlisted picture gives (0, 0) rather than None, so the script can always unpack two
    // numbers.
    return Py_BuildValue("(ii)", info ? info->width : 0, info ? info->height : 0);
}

PyObject* py_trace_pack(PyObject*, PyObject* args) {
    int kind = 0;
    if (!PyArg_ParseTuple(args, "i", &kind)) return nullptr;
    // One byte more than the longest text, for the closing zero. That byte is set again after the
    // call, so the text ends inside the buffer even if trace filled it completely.
    auto buffer = std::make_unique<char[]>(k_trace_pack_max + 1);
    zek_dll::get_game_utility()->trace(buffer.get(), k_trace_pack_max + 1, kind);
    buffer[k_trace_pack_max] = '\0';
    return text_result(buffer.get());
}

PyObject* py_regist_font(PyObject*, PyObject* args) {
    const char* file = nullptr;
    int size = 0, weight = 0, edge = 0, unused = 0;
    // The fifth number must be passed, or parsing fails, but it is not used.
    if (!PyArg_ParseTuple(args, "siiii", &file, &size, &weight, &edge, &unused)) return nullptr;
    return int_result(gfx::create_font(file, size, weight, edge));
}

PyObject* py_get_text_color(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    std::uint32_t color = 0;
    const char* rest = gamengine::gui::parse_text_color_code(&color, text);
    // The colour leaves as a signed 32-bit number, so one with its top bit set is negative in the
    // script: 0xFFFF0000 arrives as -65536. When the parser returns no rest, the text is empty.
    return Py_BuildValue("(si)", rest ? rest : "", static_cast<int>(color));
}

PyObject* py_get_color_by_str(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    return int_result(static_cast<long>(gamengine::gui::text_color_from_code(text)));
}

// ---- snapshot bitmaps --------------------------------------------------------

// A copy of the rectangle registered as a render bitmap; -1 when the
// rectangle is empty or larger than the source, or the copy has no pixels.
int register_copy(const gfx::WBitmap& source, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || w > source.GetW() || h > source.GetH()) return -1;
    gfx::WBitmap* copy = source.CopyRect(x, y, w, h);
    if (copy == nullptr) return -1;
    // A bitmap object can exist without pixels. It is still ours at this point, so it is deleted.
    if (copy->data == nullptr) {
        delete copy;
        return -1;
    }
    // A positive id means the registry has taken the copy, which then lives until
    // release_render_bitmap. With any other result it still belongs to this function and is
    // deleted below.
    const int id = sprite::add_render_bitmap(copy);
    if (id <= 0) {
        delete copy;
        return -1;
    }
    return id;
}

PyObject* py_create_renderbmp(PyObject*, PyObject* args) {
    int x = 0, y = 0, w = 0, h = 0, f[4] = {};
    if (!PyArg_ParseTuple(args, "iiiiiiii", &x, &y, &w, &h, &f[0], &f[1], &f[2], &f[3])) return nullptr;
    // Needs both a live canvas and the host's snapshot function; without them the script gets -1
    // and no exception.
    if (script_app().canvas == nullptr || script_app().canvas() == nullptr || !script_app().render_scene_snapshot)
        return int_result(-1);
    // The snapshot is a temporary canvas owned here and freed on return. That is fine for the
    // result, because register_copy registers a copy of the rectangle and not the snapshot. The
    // four flags go to the host as they are, with any non-zero value as true.
    std::unique_ptr<gfx::WCanvas> snapshot(script_app().render_scene_snapshot(f[0] != 0, f[1] != 0, f[2] != 0, f[3] != 0));
    if (!snapshot || snapshot->data == nullptr) return int_result(-1);
    return int_result(register_copy(*snapshot, x, y, w, h));
}

PyObject* py_release_renderbmp(PyObject*, PyObject* args) {
    int id = 0;
    if (!PyArg_ParseTuple(args, "i", &id)) return nullptr;
    return int_result(sprite::release_render_bitmap(id) ? 1 : 0);
}

PyObject* py_find_renderbmp(PyObject*, PyObject* args) {
    int id = 0;
    if (!PyArg_ParseTuple(args, "i", &id)) return nullptr;
    const gfx::WBitmap* bitmap = sprite::render_bitmap(id);
    return int_result(bitmap && bitmap->data ? 1 : 0);
}

PyObject* py_sub_renderbmp(PyObject*, PyObject* args) {
    int id = 0, x = 0, y = 0, w = 0, h = 0;
    if (!PyArg_ParseTuple(args, "iiiii", &id, &x, &y, &w, &h)) return nullptr;
    const gfx::WBitmap* source = sprite::render_bitmap(id);
    // The source has to be registered and have pixels. The new bitmap has its own id and pixels,
    // so the two are released separately.
    if (source == nullptr || source->data == nullptr) return int_result(-1);
    return int_result(register_copy(*source, x, y, w, h));
}

// ---- war map, downloads and the update engine --------------------------------

PyObject* py_create_war_map(PyObject*, PyObject* args) {
    const memory_scope scope = log_memory_begin("game::pyapp::create_war_map", false);
    int value = 0, id = 0;
    // The result is kept instead of returning at once, because the memory scope opened above must
    // be closed on the failing path too. The exception stays pending until the null return after
    // log_memory_end.
    const bool parsed = PyArg_ParseTuple(args, "ii", &value, &id) != 0;
    if (parsed) {
        // The largest id that passes without a report is 999.
        if (id > 999) assert_report_num(std::to_string(id).c_str(), id, k_source, 640, "wmap_id<1000");
        hold_render_fps();
        if (game::map::g_WarMap) game::map::g_WarMap->create(game::map::g_map, value, id);
    }
    log_memory_end(scope);
    if (!parsed) return nullptr;
    Py_RETURN_NONE;
}

// download_by_thread(base url, path, local file, module, function): fetches
// the file in the background; module.function(result, path) is called in the
// frame once it has ended.
PyObject* py_download_by_thread(PyObject*, PyObject* args) {
    const char* base = nullptr;
    const char* path = nullptr;
    const char* local = nullptr;
    const char* module = nullptr;
    const char* function = nullptr;
    if (!PyArg_ParseTuple(args, "sssss", &base, &path, &local, &module, &function)) return nullptr;
    // The callback runs in a later frame, when the argument tuple that owns these texts may be
    // gone, so it holds the module and function names as its own strings.
    post_script_download(base, path, local, [m = std::string(module), f = std::string(function)](int result,
                                                                                               const char* done) {
        run_function(m.c_str(), f.c_str(), "", nullptr, "(is)", result, done);
    });
    Py_RETURN_NONE;
}

PyObject* py_download_set_url(PyObject*, PyObject* args) {
    const char* url = nullptr;
    if (!PyArg_ParseTuple(args, "s", &url)) return nullptr;
    download_set_url(url);
    Py_RETURN_NONE;
}

PyObject* py_start_autoupdate(PyObject*, PyObject* args) {
    const char* section = nullptr;
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &section, &name)) return nullptr;
    start_autoupdate(section, name);
    Py_RETURN_NONE;
}

PyObject* py_start_download(PyObject*, PyObject*) {
    // Despite its script name, start_download fetches no file of the script's choosing: it lets
    // the in-game update go ahead. Script downloads go through download_by_thread.
    give_autoupdate_go_ahead();
    Py_RETURN_NONE;
}

// The names are what the scripts call, so renaming one breaks them. NOARGS and IGNORED each expand
// to a function and its flags, and those flags must fit the function's signature. Python reads up
// to the null entry, so new methods go above it.
PyMethodDef k_methods[] = {
    // program control
    {"get_mutex", NOARGS(py_get_mutex), nullptr},
    {"game_quit", py_game_quit, METH_VARARGS, nullptr},
    {"game_restart", py_game_restart, METH_VARARGS, nullptr},
    {"write_crash_log", py_write_crash_log, METH_VARARGS, nullptr},
    {"set_current_func", py_set_current_func, METH_VARARGS, nullptr},
    {"set_clientip", py_set_clientip, METH_VARARGS, nullptr},
    {"set_base_data", py_set_base_data, METH_VARARGS, nullptr},
    {"enable_bosskey", py_enable_bosskey, METH_VARARGS, nullptr},
    {"gamepanel_togglehide", NOARGS(py_gamepanel_togglehide), nullptr},
    {"is_pack", NOARGS(py_is_pack), nullptr},
    {"get_python_mem", NOARGS(py_get_python_mem), nullptr},
    {"crash", py_crash, METH_VARARGS, nullptr},
    // screen, window and input
    {"get_resolution", NOARGS(py_get_resolution), nullptr},
    {"get_screensize", NOARGS(py_get_screensize), nullptr},
    {"set_screensize", py_set_screensize, METH_VARARGS, nullptr},
    {"switch_screen_game", IGNORED(py_switch_screen_game), nullptr},
    {"switch_screen_login", IGNORED(py_switch_screen_login), nullptr},
    {"get_mouse_position", NOARGS(py_get_mouse_position), nullptr},
    {"read_key", py_read_key, METH_VARARGS, nullptr},
    {"regist_hotkey", py_regist_hotkey, METH_VARARGS, nullptr},
    {"unregist_hotkey", py_unregist_hotkey, METH_VARARGS, nullptr},
    // world mouse cursor
    {"set_cursor", py_set_cursor, METH_VARARGS, nullptr},
    {"set_attach", py_set_attach, METH_VARARGS, nullptr},
    {"set_attach_image", py_set_attach_image, METH_VARARGS, nullptr},
    {"set_cursor_direction", py_set_cursor_direction, METH_VARARGS, nullptr},
    {"get_furniture_poly", py_get_furniture_poly, METH_VARARGS, nullptr},
    {"get_active_edit", NOARGS(py_get_active_edit), nullptr},
    // frame rates, timers and the game mode
    {"set_org_fps", py_set_org_fps, METH_VARARGS, nullptr},
    {"get_org_fps", NOARGS(py_get_org_fps), nullptr},
    {"replay_speed_up", IGNORED(py_replay_speed_up), nullptr},
    {"replay_speed_down", IGNORED(py_replay_speed_down), nullptr},
    {"set_cur_fps", py_set_cur_fps, METH_VARARGS, nullptr},
    {"get_cur_fps", NOARGS(py_get_cur_fps), nullptr},
    {"set_normal_fps", py_set_normal_fps, METH_VARARGS, nullptr},
    {"set_war_fps", py_set_war_fps, METH_VARARGS, nullptr},
    {"get_render_fps", NOARGS(py_get_render_fps), nullptr},
    {"get_real_fps", NOARGS(py_get_real_fps), nullptr},
    {"get_render_sleep", NOARGS(py_get_render_sleep), nullptr},
    {"switch_game_func", py_switch_game_func, METH_VARARGS, nullptr},
    {"get_game_func", NOARGS(py_get_game_func), nullptr},
    {"get_frame", NOARGS(py_get_frame), nullptr},
    {"get_time_ms", NOARGS(py_get_time_ms), nullptr},
    {"get_int_time", NOARGS(py_get_int_time), nullptr},
    {"get_replay_frame", NOARGS(py_get_replay_frame), nullptr},
    // memory checkpoints and diagnostic texts
    {"trace_memory", py_trace_memory, METH_VARARGS, nullptr},
    {"trace_memory_start", py_trace_memory_start, METH_VARARGS, nullptr},
    {"trace_memory_end", py_trace_memory_end, METH_VARARGS, nullptr},
    {"trace_memory_clear", NOARGS(py_trace_memory_clear), nullptr},
    {"get_net_log", NOARGS(py_get_net_log), nullptr},
    {"get_render_log", py_get_render_log, METH_VARARGS, nullptr},
    // files, fonts and colours
    {"get_file", py_get_file, METH_VARARGS, nullptr},
    {"find_file", py_find_file, METH_VARARGS, nullptr},
    {"find_file_jpg", py_find_file_jpg, METH_VARARGS, nullptr},
    {"find_file_zgp", py_find_file_zgp, METH_VARARGS, nullptr},
    {"get_zgpinfo", py_get_zgpinfo, METH_VARARGS, nullptr},
    {"trace_pack", py_trace_pack, METH_VARARGS, nullptr},
    {"regist_font", py_regist_font, METH_VARARGS, nullptr},
    {"get_text_color", py_get_text_color, METH_VARARGS, nullptr},
    {"get_color_by_str", py_get_color_by_str, METH_VARARGS, nullptr},
    // snapshot bitmaps
    {"create_renderbmp", py_create_renderbmp, METH_VARARGS, nullptr},
    {"release_renderbmp", py_release_renderbmp, METH_VARARGS, nullptr},
    {"find_renderbmp", py_find_renderbmp, METH_VARARGS, nullptr},
    {"sub_renderbmp", py_sub_renderbmp, METH_VARARGS, nullptr},
    // war map, downloads and the update engine
    {"create_war_map", py_create_war_map, METH_VARARGS, nullptr},
    {"download_by_thread", py_download_by_thread, METH_VARARGS, nullptr},
    {"download_set_url", py_download_set_url, METH_VARARGS, nullptr},
    {"start_autoupdate", py_start_autoupdate, METH_VARARGS, nullptr},
    {"start_download", NOARGS(py_start_download), nullptr},
    {"get_autoupdate_status", NOARGS(pyapp_autoupdate_status), nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef NOARGS
#undef IGNORED

// The -1 says that the module keeps its state in globals, so it cannot be set up separately for
// several interpreters. Python keeps pointers to this definition and its table, so both must be
// static.
PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pyapp", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Copies the whole table over the old one. An entry left null in the new table is gone, even if an
// earlier call had set it.
void set_script_app_host(const script_app_host& host) { host_store() = host; }
const script_app_host& script_app() { return host_store(); }

const std::string& script_current_func() { return g_current_func; }
const std::string& script_client_ip() { return g_client_ip; }
bool script_soft_restart_request() { return g_local_soft_restart; }
int script_game_mode() { return game_mode(); }

namespace gamepy {

// Holds the measured rate r between half of the wanted rate c and just above it. With c = 60, r =
// 10 gives 30, r = 45 gives 46, r = 60 gives 61 and r = 75 gives 60.
int real_fps(int c, int r) {
    const int half = c / 2;
    if (r < half) return half;
    return r <= c ? r + 1 : c;
}


std::string base_data_line(const char* t1, const char* t2, const char* t3, const char* t4, const char* t5) {
    // An empty text stays empty and any other becomes three stars, so the line shows whether a
    // value was given but neither the value nor its length.
    const auto hidden = [](const char* t) { return t[0] == '\0' ? "" : "***"; };
    // The same rule as text_on, so the printed flags agree with what set_base_data does: an empty
    // text prints as 1.
    const auto flag = [](const char* t) { return t[0] != '0' ? "1" : "0"; };
    // Masking bounds the length: at most 31 characters with the newline, whatever the scripts
    // pass, so 64 bytes are enough.
    char line[64];
    std::snprintf(line, sizeof line, "py_set_base_data %s %s %s %s %s\n", hidden(t1), hidden(t2), flag(t3), flag(t4),
                  flag(t5));
    return line;
}

}  // namespace gamepy

PyObject* PyInit_pyapp() { return PyModule_Create(&k_module); }
