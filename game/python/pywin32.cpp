// The module pywin32: the desktop side of the platform (window size and
// title, chat window, full screen, flashing and shaking, sounds, screenshots,
// file dialogs, process and module lists, the disk serial, video playback
// through an outside player, the OpenGL switch).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/misc/logs.h"
#include "game/misc/machine_info.h"
#include "game/python/gamepy.h"
#include "game/python/modules.h"
#include "game/python/os_host.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window.h"

PyObject* gamepy_zero(PyObject*, PyObject*);
// The method table binds this one as yy_login. Its third parameter is the keyword dictionary that
// the METH_KEYWORDS calling convention passes.
PyObject* gamepy_zero_any(PyObject*, PyObject*, PyObject*);

namespace {

// The process-list callback given by the last get_system_process_info.
std::string g_process_module;
// Both names are replaced together by get_system_process_info and read by enum_processes, which
// calls no script while either is empty.
std::string g_process_function;

// The string is built on first use, so a setter called during another file's static initialisation
// still finds it constructed. Empty means that play_video falls back to k_ffplay.
std::string& player_program() {
    static std::string path;
    return path;
}
constexpr const char* k_ffplay = "/usr/bin/ffplay";
// This goes to the player as its -window_title and is then the text watch_player searches for, so
// both uses must share this constant.
constexpr const char* k_player_title = "Rirevi";
// The size is used twice: as the player's -x and -y arguments, and again when watch_player places
// the window.
constexpr int k_video_width = 1024;
constexpr int k_video_height = 768;

// The entries of script_os() are optional hooks, so each is tested before it is called. Here a
// missing hook gives a null handle.
platform::WindowHandle main_window() { return script_os().main_window ? script_os().main_window() : nullptr; }

// The format must hold exactly one %s. The flush pushes the line out at once, which matters in
// play_video because the call then blocks for the whole video.
void console(const char* format, const char* text) {
    std::printf(format, text);
    std::fflush(stdout);
}

PyObject* py_get_files_dir(PyObject*, PyObject*) { return PyUnicode_FromString(""); }

// Takes exactly four integers. On a mismatch PyArg_ParseTuple has already set the exception, so
// returning null is enough; the other parsing functions here rely on the same rule.
PyObject* py_print_screen(PyObject*, PyObject* args) {
    int l = 0, t = 0, r = 0, b = 0;
    if (!PyArg_ParseTuple(args, "iiii", &l, &t, &r, &b)) return nullptr;
    if (script_os().save_screenshot) script_os().save_screenshot(l, t, r, b);
    Py_RETURN_NONE;
}

PyObject* py_toggle_fullscreen(PyObject*, PyObject*, PyObject*) {
    return PyLong_FromLong(script_os().toggle_fullscreen && script_os().toggle_fullscreen() ? 1 : 0);
}

// Only the kind "py" sets a filter; other kinds pass an empty description and pattern. The script
// gets None when choose_file returns false, otherwise the path as a str.
PyObject* py_get_file_dialog(PyObject*, PyObject* args) {
    int save = 0;
    const char* kind = nullptr;
    if (!PyArg_ParseTuple(args, "is", &save, &kind)) return nullptr;
    const bool py = std::string(kind) == "py";
    std::string path;
    if (!platform::choose_file(save != 0, py ? "(*.py)" : "", py ? "*.py" : "", &path)) Py_RETURN_NONE;
    // File names need not be valid UTF-8. With surrogateescape each undecodable byte becomes a
    // lone surrogate, which Python can turn back into the same byte when it opens the file.
    return PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()), "surrogateescape");
}

PyObject* py_show_chat_wnd(PyObject*, PyObject* args) {
    int show = 0;
    if (!PyArg_ParseTuple(args, "i", &show)) return nullptr;
    if (script_os().show_chat_window) script_os().show_chat_window(show != 0);
    // The keyboard focus goes back to the game.
    if (platform::WindowHandle w = main_window()) platform::raise_window(w);
    Py_RETURN_NONE;
}

// Without the hook the script still gets a tuple, (0, 0).
PyObject* py_get_chat_wnd_size(PyObject*, PyObject*, PyObject*) {
    int w = 0, h = 0;
    if (script_os().chat_window_size) script_os().chat_window_size(&w, &h);
    return Py_BuildValue("(ii)", w, h);
}

PyObject* py_switch_screen(PyObject*, PyObject* args) {
    int preset = 0, flag = 0;
    if (!PyArg_ParseTuple(args, "ii", &preset, &flag)) return nullptr;
    if (script_os().switch_screen) script_os().switch_screen(preset, flag != 0);
    Py_RETURN_NONE;
}

// Accepts str or bytes and raises TypeError for anything else. Text that cannot be used as a title
// is replaced by "Error" and the call still succeeds.
PyObject* py_set_window_text(PyObject*, PyObject* args) {
    PyObject* value = nullptr;
    if (!PyArg_ParseTuple(args, "O", &value)) return nullptr;
    std::string title;
    if (PyUnicode_Check(value)) {
        Py_ssize_t n = 0;
        // The buffer belongs to the str object, so its contents are copied into title below.
        const char* utf8 = PyUnicode_AsUTF8AndSize(value, &n);
        if (utf8 == nullptr) {
            // The pending exception has to be cleared, because returning None with one set makes
            // Python raise SystemError.
            PyErr_Clear();  // a lone surrogate: no valid UTF-8
            title = "Error";
        } else {
            title.assign(utf8, static_cast<size_t>(n));
        }
    } else if (PyBytes_Check(value)) {
        title.assign(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value)));
        // The conversion serves only as a validity test for the bytes; its UTF-16 result is
        // dropped.
        std::u16string check;
        if (!platform::utf8_to_utf16(title, check)) title = "Error";
    } else {
        PyErr_SetString(PyExc_TypeError, "set_window_text() argument must be str or bytes");
        return nullptr;
    }
    // A NUL is valid UTF-8 and passes both checks above, but would end a C string early. For
    // example b"a\0b" becomes "Error" rather than "a".
    if (title.find('\0') != std::string::npos) title = "Error";
    if (platform::WindowHandle w = main_window()) platform::set_window_title(w, title);
    Py_RETURN_NONE;
}

PyObject* py_is_window_iconic(PyObject*, PyObject*) {
    return PyLong_FromLong(platform::is_window_minimized(main_window()) ? 1 : 0);
}

PyObject* py_is_window_active(PyObject*, PyObject*) {
    return PyLong_FromLong(script_os().window_active && script_os().window_active() ? 1 : 0);
}

PyObject* py_active_window(PyObject*, PyObject*) {
    const bool active = script_os().window_active && script_os().window_active();
    // A missing window_active hook counts as inactive, so the window is flashed in that case too.
    if (!active) {
        if (platform::WindowHandle w = main_window()) platform::flash_window(w);
    }
    Py_RETURN_NONE;
}

PyObject* py_shake_window(PyObject*, PyObject* args) {
    int amplitude = 0;
    if (!PyArg_ParseTuple(args, "i", &amplitude)) return nullptr;
    if (script_os().shake_window) script_os().shake_window(amplitude);
    Py_RETURN_NONE;
}

// A Windows sound alias names a sound of the desktop's scheme; the display's
// alert sound is what this desktop has of it.
PyObject* py_play_wave(PyObject*, PyObject* args) {
    const char* alias = nullptr;
    if (!PyArg_ParseTuple(args, "s", &alias)) return nullptr;
    if (alias[0] != '\0') platform::alert_sound();
    Py_RETURN_NONE;
}

PyObject* py_play_wave_loop(PyObject*, PyObject* args) {
    const char* alias = nullptr;
    if (!PyArg_ParseTuple(args, "s", &alias)) return nullptr;
    // An empty alias means stop: play_wave_loop("") passes false to the hook and sounds no alert.
    // Otherwise only the fact that a name was given is used, not the name itself.
    const bool start = alias[0] != '\0';
    if (script_os().set_looping_sound) script_os().set_looping_sound(start);
    if (start) platform::alert_sound();
    Py_RETURN_NONE;
}

PyObject* py_get_cmd_line(PyObject*, PyObject*) {
    const std::string line = script_os().command_line ? script_os().command_line() : std::string();
    return PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "surrogateescape");
}

PyObject* py_get_caps_state(PyObject*, PyObject*) { return PyLong_FromLong(platform::caps_lock_on() ? 1 : 0); }

PyObject* py_get_system_process_info(PyObject*, PyObject* args) {
    const char* module = nullptr;
    const char* function = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &module, &function)) return nullptr;
    // The parsed pointers belong to the argument objects, so the globals keep their own copies.
    // They must be set before enum_processes, which takes no arguments and reads them; a later
    // call to it reuses the same callback.
    g_process_module = module;
    g_process_function = function;
    enum_processes();
    Py_RETURN_NONE;
}

PyObject* py_get_dll_info(PyObject*, PyObject* args) {
    const char* module = nullptr;
    const char* function = nullptr;
    if (!PyArg_ParseTuple(args, "ss", &module, &function)) return nullptr;
    // The names are needed only during this call, while the argument tuple keeps them alive, so
    // nothing is stored. The result is dropped: with no modules listed the callback does not run
    // and the script still gets None.
    enum_modules(module, function);
    Py_RETURN_NONE;
}

PyObject* py_get_hdd(PyObject*, PyObject*, PyObject*) {
    get_disk_serial();
    // The text is read only after get_disk_serial has run. With "replace", invalid bytes become
    // U+FFFD instead of raising an error.
    return PyUnicode_DecodeUTF8(disk_serial_text(), static_cast<Py_ssize_t>(std::strlen(disk_serial_text())),
                                "replace");
}

// State handed through the void pointer to watch_player. It lives on the stack of play_video,
// which works because that function waits there until the player has ended.
struct video_watch {
    platform::Rect main_rect;
    bool placed = false;
};

// Runs while play_video waits for the player. The player's window does not exist at first, so a
// call that finds no window simply returns and leaves the search to the next one.
void watch_player(void* context) {
    auto* watch = static_cast<video_watch*>(context);
    if (watch->placed) return;
    const unsigned long id = platform::find_window_by_title(k_player_title);
    if (id == 0) return;
    // Marked before the move, so the placement is tried once and later calls do not pull the
    // window back to this position.
    watch->placed = true;
    std::printf("MoveWindow %d %d %d %d\n", watch->main_rect.left, watch->main_rect.top, k_video_width,
                k_video_height);
    platform::place_foreign_window(id, watch->main_rect.left, watch->main_rect.top, k_video_width, k_video_height);
    const bool icon = platform::copy_window_icon(main_window(), id);
    std::printf("LoadIcon %d\n", icon ? 1 : 0);
    std::fflush(stdout);
}

// Hides the game window, runs the player to its end, then shows the window again. The interpreter
// lock is not released, so other Python threads also wait.
PyObject* py_play_video(PyObject*, PyObject* args) {
    const char* path = nullptr;
    if (!PyArg_ParseTuple(args, "s", &path)) return nullptr;
    console("play_video %s\n", path);
    log_trace("pywin32", 512, "play_video start");
    platform::WindowHandle w = main_window();
    if (w) platform::show_window(w, false);

    // A relative path is taken from the current directory. The result is empty for anything that
    // is not a regular file below it, and then no player is started.
    const std::string local = gamepy::local_video_path(path, platform::current_dir());
    const std::string program = player_program().empty() ? k_ffplay : player_program();
    // Each option and value is its own element, so a path with spaces is still one entry here. The
    // joined text built below is for the console only.
    const std::vector<std::string> player_args = {
        "-i",  local, "-autoexit",       "-x",        std::to_string(k_video_width), "-y",
        std::to_string(k_video_height), "-exitonmousedown", "-loglevel", "0", "-window_title", k_player_title};
    if (local.empty()) {
        std::printf("PlayVideo error %d\n", 2);  // ERROR_FILE_NOT_FOUND: nothing local to play
    } else {
        std::string shown;
        for (const std::string& a : player_args) shown += (shown.empty() ? "" : " ") + a;
        console("ffplay.exe %s\n", shown.c_str());
        video_watch watch;
        if (w) watch.main_rect = platform::window_rect(w);
        // No frame runs until the player has ended.
        if (platform::run_program_and_wait(program, player_args, 10, watch_player, &watch) < 0)
            std::printf("PlayVideo error %d\n", errno);
    }
    std::fflush(stdout);
    // Both branches above reach this line, so the window comes back even when nothing was played.
    if (w) platform::show_window(w, true);
    log_trace("pywin32", 566, "play_video end");
    Py_RETURN_NONE;
}

PyObject* py_check_opengl(PyObject*, PyObject*) {
    return PyLong_FromLong(script_os().check_opengl && script_os().check_opengl() ? 1 : 0);
}

PyObject* py_switch_opengl(PyObject*, PyObject* args) {
    int flag = 0;
    if (!PyArg_ParseTuple(args, "i", &flag)) return nullptr;
    // Reduced to 0 or 1 so it can be compared with g_OpenGLCanvas. With the canvas at 1,
    // switch_opengl(5) gives want 1, so the hook is not called and 1 is returned.
    const int want = flag != 0 ? 1 : 0;
    if (want != g_OpenGLCanvas && !(script_os().switch_canvas && script_os().switch_canvas(want != 0))) {
        // Refused (no OpenGL 2.0 on the window): the canvas in place keeps drawing.
        std::printf("switch_opengl %d refused: the canvas stays %s\n", want, g_OpenGLCanvas ? "OpenGL" : "software");
        std::fflush(stdout);
        log_trace("pywin32", 600, "switch_opengl refused");
    }
    // Returns the canvas in use, not the one asked for: a refused switch_opengl(1) on the software
    // canvas returns 0.
    return PyLong_FromLong(g_OpenGLCanvas);
}

// Expands to two table fields, the function and its flags. Such functions accept any positional
// and keyword arguments and ignore them. The cast goes through void (*)() because the
// three-parameter type differs from PyCFunction.
#define IGNORED(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)), METH_VARARGS | METH_KEYWORDS

// The flags must match each function's signature, since Python picks the way it calls from them.
// The all-null entry ends the table.
PyMethodDef k_methods[] = {
    {"getFilesDir", py_get_files_dir, METH_NOARGS, nullptr},
    {"print_screen", py_print_screen, METH_VARARGS, nullptr},
    {"toggle_fullscreen", IGNORED(py_toggle_fullscreen), nullptr},
    {"get_file_dialog", py_get_file_dialog, METH_VARARGS, nullptr},
    {"show_chat_wnd", py_show_chat_wnd, METH_VARARGS, nullptr},
    {"get_chat_wnd_size", IGNORED(py_get_chat_wnd_size), nullptr},
    {"switch_screen", py_switch_screen, METH_VARARGS, nullptr},
    {"set_window_text", py_set_window_text, METH_VARARGS, nullptr},
    {"is_window_iconic", py_is_window_iconic, METH_NOARGS, nullptr},
    {"is_window_active", py_is_window_active, METH_NOARGS, nullptr},
    {"active_window", py_active_window, METH_NOARGS, nullptr},
    {"shake_window", py_shake_window, METH_VARARGS, nullptr},
    {"play_wave", py_play_wave, METH_VARARGS, nullptr},
    {"play_wave_loop", py_play_wave_loop, METH_VARARGS, nullptr},
    {"get_cmd_line", py_get_cmd_line, METH_NOARGS, nullptr},
    {"get_caps_state", py_get_caps_state, METH_NOARGS, nullptr},
    {"get_system_process_info", py_get_system_process_info, METH_VARARGS, nullptr},
    {"get_dll_info", py_get_dll_info, METH_VARARGS, nullptr},
    {"get_hdd", IGNORED(py_get_hdd), nullptr},
    {"yy_login", IGNORED(gamepy_zero_any), nullptr},
    {"play_video", py_play_video, METH_VARARGS, nullptr},
    {"check_opengl", py_check_opengl, METH_NOARGS, nullptr},
    {"switch_opengl", py_switch_opengl, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#undef IGNORED

// The -1 says that the module keeps its state in C globals and has no per-module storage.
PyModuleDef k_module = {PyModuleDef_HEAD_INIT, "pywin32", nullptr, -1, k_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Returns 0 only when there is no process directory. Having no callback set still counts as
// success and returns 1.
int enum_processes() {
    // No process tree mounted: no listing method.
    if (!platform::files::is_directory(machine_roots().proc)) return 0;
    if (g_process_module.empty() || g_process_function.empty()) return 1;
    for (const std::string& name : platform::running_process_names(machine_roots().proc)) {
        // The format "(s)" makes one str argument, so the script function is called once per
        // process name.
        run_function(g_process_module.c_str(), g_process_function.c_str(), "", nullptr, "(s)", name.c_str());
    }
    return 1;
}

// Calls the script function with name and path for each loaded module. Returns false, with no
// calls made, when the list is empty.
bool enum_modules(const char* module, const char* function) {
    const std::vector<platform::loaded_module> modules = platform::loaded_modules(machine_roots().proc);
    if (modules.empty()) return false;
    for (const platform::loaded_module& m : modules) {
        run_function(module, function, "", nullptr, "(ss)", m.name.c_str(), m.path.c_str());
    }
    return true;
}

void set_video_player_program(const std::string& absolute_path) {
    // Anything but an absolute path clears the setting: "ffplay" is stored as empty, so the next
    // play_video uses k_ffplay.
    player_program() = (!absolute_path.empty() && absolute_path[0] == '/') ? absolute_path : std::string();
}

namespace gamepy {

// Returns the resolved path of a regular file below root, or an empty string. With root "/g",
// "v/a.avi" gives "/g/v/a.avi", while "../x.avi" resolves outside root and gives an empty string.
std::string local_video_path(const std::string& path, const std::string& root) {
    // A "://" marks a URL, which the player would otherwise open as a network stream.
    if (path.empty() || root.empty() || path.find("://") != std::string::npos) return {};
    const std::string joined = path[0] == '/' ? path : root + "/" + path;
    platform::files::resolved_path file, folder;
    // Both sides are resolved, because a prefix comparison means something only between real
    // paths. If root itself is a link, its unresolved text would not match the resolved file.
    if (!platform::files::resolve_links(joined, file) || !platform::files::resolve_links(root, folder)) return {};
    const std::string& real = file.path;
    const std::string& base = folder.path;
    // The length test also guarantees that real[base.size()] below is a valid character of the
    // path.
    if (!file.regular || real.size() <= base.size() + 1) return {};
    // A matching prefix is not enough: with base "/g", "/games/a.avi" starts with "/g" but has 'a'
    // where the separator belongs, so it is refused. The base "/" already ends in the separator.
    if (real.compare(0, base.size(), base) != 0 || (real[base.size()] != '/' && base != "/")) return {};
    return real;
}

}  // namespace gamepy

// Returns a new reference to the module, or null with a Python exception set when it cannot be
// created.
PyObject* PyInit_pywin32() { return PyModule_Create(&k_module); }
