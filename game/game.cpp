// The game's start and stop steps, as far as the game has parts to start:
// libcurl, the time base and the timing traces, the logs, the file layer and
// its packs, the server version and the crash guard. The shell's progress
// lines go to the game logs once they are open.
#include "game/game.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/win32/GameApp.h"
#include "engine/win32/main.h"
#include "engine/win32/shell_log.h"
#include "engine/win32/vlos.h"
#include "engine/gfx/fontres.h"
#include "engine/gfx/gxassert.h"
#include "engine/gfx/gxfilex.h"
#include "engine/gfx/gxglcanvas.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/sptcache.h"
#include "engine/zek/scope_timer.h"
#include "engine/sprite/sprite_hooks.h"
#include "download/download_service.h"
#include "download/in_game_update.h"
#include "engine/win32/screen_modes.h"
#include "game/frame.h"
#include "game/shell_glue.h"
#include "game/python/app_host.h"
#include "game/shell_services.h"
#include "game/gui/click.h"
#include "game/gui/exedit.h"
#include "game/chat_window.h"
#include "game/gui/root_panels.h"
#include "game/gui/ui_factory.h"
#include "game/gui/text_layout.h"
#include "game/gui/tips.h"
#include "game/uiworld/character.h"
#include "game/uiworld/uiworld_types.h"
#include "platform/dialogs.h"
#include "platform/window.h"
#include "game/misc/input.h"
#include "game/misc/frame_pacing.h"
#include "game/misc/logs.h"
#include "game/map/gamemap.h"
#include "game/map/warmap.h"
#include "game/misc/trace_time.h"
#include "game/world/stuff.h"
#include "game/world/stuffobject.h"
#include "game/world/waction.h"
#include "game/world/figure_calls.h"
#include "game/world/wmouse.h"
#include "game/world/world_view.h"
#include "game/net/connection.h"
#include "game/net/encryption.h"
#include "game/python/gamepy.h"
#include "game/python/modules.h"
#include "game/python/os_host.h"
#include "game/python/pydebug.h"
#include "game/screen_shell.h"

namespace {

void trace_and_checkpoint(const char* file, int line, const char* text) {
    log_memory(0, text);
    log_trace(file, line, text);
}

std::vector<memory_scope>& open_scopes() {
    static std::vector<memory_scope> scopes;
    return scopes;
}

void scope_open(const char* name) { open_scopes().push_back(log_memory_begin(name, open_scopes().empty())); }

void scope_close(const char* name) {
    auto& scopes = open_scopes();
    for (size_t i = scopes.size(); i-- > 0;) {
        if (scopes[i].name == name) {
            log_memory_end(scopes[i]);
            scopes.erase(scopes.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// The shell's lines, into the game logs.
const win32shell::ShellLogSink kLogSink = {
    [](const char* message, const char* code, const char* file, int line, const char* expr) {
        assert_report(message, code, file, line, expr);
    },
    [](const char* file, int line, const char* text) { log_trace(file, line, text); },
    [](const char* text) { log_memory(0, text); },
    [] {},  // the scopes put their own line breaks
    scope_open,
    scope_close,
};

bool g_curl_started = false;

// The server version, read at start; the crash guard keeps its own copy.
char g_server_version[64] = {};

// The packs the game reads most, each with a 1 MiB cache.
constexpr const char* k_game_packs[] = {"addon", "guisource", "magic", "scene", "shape", "skin"};
constexpr int k_game_pack_cache = 0x100000;

// Runs on the crashing thread inside the crash guard: the last trace points,
// then the logs closed so the report carries all of them.

// The file layer, the server version, the pack caches and the crash guard.
bool init_zek_dll() {
    timed_section timer(100, false, "init zek dll");
    const std::string slot = std::to_string(g_ClientNumber);
    if (!gfx::init_file_system(slot.c_str())) {
        platform::message_box("Can not find zek dll", "Error");
        return false;
    }
    zek_dll::zek_utility* utility = gfx::file_utility();
    // A missing file or key leaves the version empty.
    std::memset(g_server_version, 0, sizeof g_server_version);
    utility->read_ini("init/server_version.ini", "Setting", "version", g_server_version,
                      static_cast<int>(sizeof g_server_version));
    g_server_version[sizeof g_server_version - 1] = '\0';
    for (const char* pack : k_game_packs) utility->set_pack_cache(pack, k_game_pack_cache);
    utility->set_crash_report("Fallnote.exe", crash_log_name().c_str(), g_server_version, crash_callback, 0);
    trace_and_checkpoint("game", 890, "init zek dll 1");
    return true;
}

// What pyos and pywin32 reach of the shell. The window operations join the
// table as the shell gets them.
void set_os_host() {
    script_os_host host;
    host.main_window = [] { return g_App ? g_App->m_hWnd : nullptr; };
    host.window_active = [] { return g_App != nullptr && g_App->m_active != 0; };
    host.set_looping_sound = [](bool on) {
        if (g_App) g_App->m_loopingSound = on ? 1 : 0;
    };
    host.command_line = [] { return saved_command_line(); };
    host.check_opengl = [] { return opengl_available(); };
    host.switch_canvas = [](bool opengl) { return make_canvas_of_kind(opengl) == opengl; };
    host.shake_window = [](int amplitude) {
        if (g_App) g_App->ShakeWindow(amplitude);
    };
    host.show_chat_window = [](bool show) { game::the_chat_window().Show(show); };
    host.chat_window_size = [](int* w, int* h) { game::the_chat_window().Size(w, h); };
    set_script_os_host(host);
}

// The map calls its script objects and the war map its module through the
// script host (the map library itself does not link the interpreter), and
// the world's figures see the map through their view hooks.
void join_map_to_scripts() {
    game::map::gamemap::set_script_call([](void* object, const char* method) {
        run_method(static_cast<PyObject*>(object), method, nullptr, nullptr, "()");
    });
    game::map::warmap::set_module_call([](const char* module, const char* function) {
        run_function(module, function, nullptr, nullptr, "()");
    });
    // The figures draw relative to the map's view and under its cover masks.
    game::world::world_view_hooks view;
    view.view_origin = [] {
        game::world::point origin;
        if (game::map::g_map) origin = {game::map::g_map->view.x, game::map::g_map->view.y};
        return origin;
    };
    view.draw_cover_masks = [](gfx::WCanvas* canvas, gfx::WObject* frame, int x, int y) {
        if (game::map::g_map) game::map::g_map->draw_cover_masks(canvas, frame, x, y);
    };
    game::world::set_world_view_hooks(view);
}

// A map file or battle picture the micro client lacks is fetched by the
// download service; when it has arrived the map reads it again.
void join_map_to_downloads() {
    game::map::map_hooks mh;
    mh.micro_client = [] { return download_enabled(); };
    mh.post_mapdata_download = [](int map_id) {
        post_mapdata_download(game::map::map_file_name(map_id), map_id);
    };
    game::map::set_map_hooks(mh);
    game::map::warmap::set_download_hook([](int id) {
        char name[64];
        std::snprintf(name, sizeof name, "scene/wmap/%04d.jpg", id);
        post_warmap_download(name, id);
    });
    download_map_hooks dh;
    dh.on_map_file_ready = [](int map_id) {
        if (game::map::g_map) game::map::g_map->on_map_file_ready(map_id);
    };
    dh.warmap_shows = [](int id) { return game::map::g_WarMap && game::map::g_WarMap->id() == id; };
    dh.recreate_warmap = [](int id) {
        if (game::map::g_WarMap) game::map::g_WarMap->create(nullptr, 0, id);
    };
    set_download_map_hooks(dh);
}

bool game_preinit() {
    win32shell::set_shell_log_sink(&kLogSink);
    trace_and_checkpoint("game", 837, "curl init");
    g_curl_started = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    start_time_base();
    trace_time_pass::start_timepass();
    open_logs();
    trace_and_checkpoint("game", 854, "init zek dll 0");
    return init_zek_dll();
}

}  // namespace

bool g_UseOpenGL = false;

int crash_callback(std::intptr_t /*argument*/) {
    // Runs on the crashing thread inside the crash guard: the last trace
    // points, then the logs closed so the report carries all of them.
    trace_at points[3];
    int n = 0;
    const std::string& current = script_current_func();
    if (!current.empty()) points[n++] = {"game", 809, current.c_str()};
    points[n++] = {"game", 810, "crashed"};
    points[n++] = {"..\\gfx\\gxassert", 36, "end"};
    close_logs_after_crash(points, n);
    return 1;
}
int g_NormalFps = 60;
int g_WarFps = 30;

namespace {

// The frame's canvas as the scripts, the world and the OpenGL canvas see it.
void publish_canvas(gfx::WCanvas* canvas) {
    g_Canvas = canvas;
    set_script_canvas(canvas);
}

void delete_canvas() {
    gfx::WCanvas* old = g_Canvas;
    publish_canvas(nullptr);
    delete old;
}

// What the world and the OpenGL canvas ask of the game's frame.
void join_frame() {
    game::world::world_view_hooks view = game::world::world_view();
    view.game_state = [] { return game_mode(); };
    view.gl_renderer = [] { return g_OpenGLCanvas != 0; };
    view.game_canvas = [] { return g_Canvas; };
    game::world::set_world_view_hooks(view);
    // A downloaded sprite refreshes the character previews that show it.
    set_widget_action_finder([](gamengine::gui::uiobject* w) -> game::world::waction* {
        auto* preview = dynamic_cast<gamengine::gui::character*>(w);
        return preview ? preview->action() : nullptr;
    });
    // The hero's step reports are throttled by the frame loop's count.
    game::world::set_figure_frame_counter([] { return static_cast<int>(frame_number()); });
    gfx::set_soft_scene_drawer([](gfx::WCanvas* canvas) { draw_scene(canvas, false, true, true, true); });
    // What the window shell and pyapp read and set of the frame.
    screen_hooks sh = get_screen_hooks();
    sh.game_mode = [] { return game_mode(); };
    sh.canvas_exists = [] { return g_Canvas != nullptr; };
    sh.delete_canvas = [] { delete_canvas(); };
    sh.canvas_on_fullscreen = [](bool full) {
        if (g_Canvas) g_Canvas->OnFullscreen(full);
    };
    set_screen_hooks(sh);
    game::shell_screen_hooks ss;
    ss.canvas = [] { return g_Canvas; };
    ss.opengl_canvas = [] { return g_OpenGLCanvas != 0; };
    ss.use_opengl_canvas = [](bool on) {
        if (on != (g_OpenGLCanvas != 0)) make_canvas_of_kind(on);
    };
    ss.game_mode = [] { return game_mode(); };
    ss.fullscreen = [] { return screen_mode_state().fullscreen; };
    ss.toggle_fullscreen = [] { ToggleFullscreen(); };
    ss.recreate_canvas = [] { recreate_canvas(); };
    ss.micro_client = [] { return g_MicroClient; };
    game::set_shell_screen_hooks(ss);
    script_app_host app = script_app();
    app.game_mode = [] { return game_mode(); };
    app.set_game_mode = [](int mode) { set_game_mode(mode); };
    app.set_soft_restart = [](bool on) { g_SoftRestart = on; };
    app.canvas = [] { return g_Canvas; };
    app.render_scene_snapshot = render_scene_snapshot;
    set_script_app_host(app);
    gfx::set_draw_info_stats([] {
        const fps_pacing& p = pacing();
        return gfx::DrawInfoStats{p.frames_last_second, cur_fps, p.sleeps_last_second, p.sleeps_this_frame};
    });
}

}  // namespace

bool game_init(bool first) {
    g_ExitRequest = false;
    trace_and_checkpoint("game", 899, "game_init");
    if (g_Os) g_Os->reset_screen(first, true);
    org_fps = 30;
    if (first && !game_preinit()) return false;
    if (first) {
        // The engine's checks (sprites, palettes, figures) report through the
        // game's assertion lines like the game's own.
        gfx::set_assert_sink([](const char* expr, const char* file, int line, const char* message, const char* code) {
            assert_report(message, code, file, line, expr);
        });
        // The caches ask the download service for the files a micro client lacks.
        sprite::resource_hooks h = sprite::hooks();
        h.post_resource_download = [](const char* path, sprite::download_handler done) {
            post_resource_download(path, std::move(done));
        };
        sprite::set_resource_hooks(h);
    }
    log_printf("c++", "Py_Initialize() begin");
    set_os_host();
    install_screen_shell();
    if (!start_interpreter()) return false;
    log_printf("c++", "Py_Initialize() end");
    join_map_to_scripts();
    join_map_to_downloads();
    join_frame();
    game::install_shell_glue();
    gfx::init_font();
    trace_and_checkpoint("game", 917, "BeforeCreate init_font");
    if (init_gamepy() != 0) return false;
    if (g_Os) g_Os->reset_screen(first, false);
    return true;
}

bool game_beforecreate(bool first) {
    trace_and_checkpoint("game", 156, "game_beforecreate ");
    set_fps(g_NormalFps);
    // Every start begins on the main menu; the frame count goes on.
    set_game_mode(1);
    if (!game::world::world_mouse()) game::world::set_world_mouse(new game::world::wmouse);
    // The widget kinds the scripts create by name.
    gamengine::gui::regist_uiobject();
    trace_and_checkpoint("game", 165, "BeforeCreate regist_uiobject");
    if (!gamengine::world::g_Group) gamengine::world::create_group();
    trace_and_checkpoint("game", 167, "BeforeCreate g_Group");
    if (!game::map::g_map) {
        game::map::g_map = new game::map::gamemap;
        game::map::g_map->set_screen_size(g_CanvasWidth, g_CanvasHeight);
        pyworld_attach_map_object();
    }
    trace_and_checkpoint("game", 169, "BeforeCreate g_map");
    if (!game::map::g_WarMap) game::map::g_WarMap = new game::map::warmap(g_CanvasWidth, g_CanvasHeight);
    trace_and_checkpoint("game", 171, "BeforeCreate g_WarMap");
    // The session key for the server link; the game cannot talk to its server without it.
    if (gamengine::net::init_encrypt() == 0) {
        assert_report("", "0", "game", 180, "rt");
        return false;
    }
    trace_and_checkpoint("game", 184, "BeforeCreate socket.init");
    trace_and_checkpoint("game", 190, "init_panel start");
    gamengine::gui::install_root_panels();
    // Character previews (after the built-in widget types, as the last
    // entry of the type table), panel transforms and speech bubbles.
    game::uiworld::init_uiworld_types(gamengine::gui::regist_uiobject_type);
    {
        timed_section section(100, false, "game::gamepy::init_panel()");
        if (init_panel(first ? 1 : 0) < 0) {
            assert_report("", "0", "game", 195, "0");
            return false;
        }
    }
    trace_and_checkpoint("game", 198, "init_panel ends");
    return true;
}

void init_canvas() {
    std::printf("init_canvas() opengl %x\n", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(g_Canvas)));
    std::fflush(stdout);
    gfx::WCanvas* canvas = nullptr;
    if (g_OpenGLCanvas)
        canvas = new gfx::WGLCanvas(g_CanvasWidth, g_CanvasHeight);
    else
        canvas = new gfx::WCanvas(g_CanvasWidth, g_CanvasHeight);
    // The main canvas is never a dynamic bitmap.
    canvas->name_tag = nullptr;
    publish_canvas(canvas);
    // The micro client lifts an edit box's panel within the window's client
    // height; before the window exists that is the canvas height.
    int client_w = 0, client_h = 0;
    if (g_App && g_App->m_hWnd) platform::client_size(g_App->m_hWnd, &client_w, &client_h);
    gamengine::gui::set_edit_screen_height(client_h > 0 ? client_h : g_CanvasHeight);
}

bool make_canvas_of_kind(bool opengl) {
    // The OpenGL canvas needs the renderer's device on the window first;
    // without the window (before it exists) the start-up opens it later.
    if (opengl && g_App && g_App->m_hWnd && !open_gl_device()) opengl = false;
    delete_canvas();
    g_OpenGLCanvas = opengl ? 1 : 0;
    init_canvas();
    if (opengl) {
        fit_gl_frame();
    } else {
        // The software present takes the window back.
        close_gl_device();
    }
    return opengl;
}

void game_aftercreated() {
    scope_open("game_aftercreated");
    run_function("login", "aftercreated", nullptr, nullptr, "(l)",
                 static_cast<long long>(gamepy::login_root_panel()));
    trace_and_checkpoint("game", 216, "\tscript_aftercreated");
    if (g_Os) {
        g_Os->init_chat_window();
        g_Os->disable_ime(true);
        // An edit box the login screen made active keeps its own setting.
        gamengine::gui::exedit::apply_input_method();
    }
    scope_close("game_aftercreated");
}

void delete_warmap(game::map::warmap* war_map) {
    // The holder's destructor deletes its canvas, gives its picture back to
    // the graph cache and drops the pending event.
    delete war_map;
}

void game_beforeexit() {
    scope_open("game_beforeexit");
    log_trace("game", 227, "BeforeExit;");
    // A frame drawn but never presented (an OS layer whose present did not
    // reach the canvas) still pins what it queued: map blocks, sprites,
    // pictures. It is dropped as a skipped frame, which unpins them, before
    // any of them is deleted.
    if (g_Canvas && g_Canvas->rendering()) gfx::PresentCanvas(g_Canvas, nullptr, true);
    gamengine::world::release_garbage();
    log_trace("game", 230, "release_garbage");
    game::world::hover_object(nullptr);
    gamengine::world::delete_group();
    log_trace("game", 232, "delete g_Group;");
    delete_canvas();
    log_trace("game", 236, "delete g_Canvas;");
    if (game::world::wmouse* mouse = game::world::world_mouse()) {
        game::world::set_world_mouse(nullptr);
        mouse->release();
        delete mouse;
    }
    gamengine::net::reset_rc4_keys();
    log_trace("game", 241, "g_Net.m_socket.uninit()");
    using gamengine::gui::exedit;
    if (exedit::active_edit) exedit::active_edit->set_active(false);
    exedit::restore_adjust_panel();
    gamengine::gui::clear_posted_messages();
    gamengine::gui::clear_leave_object();
    gamengine::gui::clear_modal_list();
    // The frame's hovered object goes with them.
    forget_frame_objects();
    // So does the tooltip's owner: a widget held only by the tooltip gives
    // its text atoms back while the pool still owns their memory.
    gamengine::gui::get_tips().drop_owner();
    // The login root, then the game root: before the caches their widgets
    // hold pictures and sprites from are emptied.
    gamepy::release_root_panels();
    if (gamengine::gui::click_uiobject::__drag_object != nullptr)
        assert_report("", "0", "game", 261, "click_uiobject::__drag_object == NULL");
    log_trace("game", 262, "delete Panel");
    delete game::map::g_map;
    game::map::g_map = nullptr;
    log_trace("game", 268, "delete g_Map");
    delete_warmap(game::map::g_WarMap);
    game::map::g_WarMap = nullptr;
    log_trace("game", 271, "delete g_WarMap");
    if (g_Os) g_Os->destroy_chat_window();
    gfx::release_fonts();
    log_trace("game", 279, "destory_font");
    sprite::release_render_bitmaps();
    sprite::graph_cache().Clear();
    log_trace("game", 284, "clear_loadobj");
    sprite::sprite_cache().Clear();
    log_trace("game", 286, "CloseCache");
    gamengine::gui::clear_text_pool();
    log_trace("game", 288, "clear_text_pool");
    end_gamepy();
    log_trace("game", 292, "end_gamepy");
    log_trace("game", 297, "close recorder");
    gamengine::gui::get_tips().shutdown();
    log_trace("game", 301, "delete tips");
    gamengine::input::input_reset();
    scope_close("game_beforeexit");
}

void game_close(bool full) {
    trace_and_checkpoint("game", 930, "game_close");
    finalize_interpreter();
    if (!full) return;
    trace_and_checkpoint("game", 936, "download_close");
    download_close();
    stop_autoupdate();
    trace_and_checkpoint("game", 939, "curl_clear");
    if (g_curl_started) curl_global_cleanup();
    g_curl_started = false;
    trace_and_checkpoint("game", 943, "close zek dll 0");
    gfx::close_file_system();
    trace_and_checkpoint("game", 945, "close zek dll 1");
    trace_time_pass::end_timepass();
    log_trace("game", 949, "close");
    close_logs();
    win32shell::set_shell_log_sink(nullptr);
    g_ExitRequest = true;
}

namespace {
// The restart's hooks for the steps another part of the game owns.
restart_failure_fn g_restart_failure = nullptr;
}  // namespace

void set_restart_failure_hook(restart_failure_fn fn) { g_restart_failure = fn; }

bool soft_restart() {
    g_SoftRestart = false;
    game_beforeexit();
    game_close(false);
    const char* failed = nullptr;
    if (!game_init(false)) {
        failed = "游戏初始化出错";
    } else {
        // The canvas kind goes back to the game's OpenGL choice.
        if (!g_Canvas) make_canvas_of_kind(g_UseOpenGL);
        if (!g_Canvas || !game_beforecreate(false)) failed = "游戏启动出错";
    }
    if (failed) {
        // Nothing half-started keeps running: what the restart built goes,
        // the player is told, and the program ends after this frame.
        log_trace(__FILE__, __LINE__, "soft restart failed");
        game_beforeexit();
        game_close(false);
        if (g_restart_failure)
            g_restart_failure(failed);
        else
            platform::message_box(failed, "Error");
        g_ExitRequest = true;
        return false;
    }
    game_aftercreated();
    return true;
}

const win32shell::GameHooks& game_shell_hooks() {
    static const win32shell::GameHooks hooks = {
        [](int number) { g_ClientNumber = number; },
        game_init,
        game_close,
        game_beforecreate,
        init_canvas,
        game_aftercreated,
        game_beforeexit,
        [] { gamengine::input::queues().request_close(); },
        [] { return gamengine::input::queues().take_close_request(); },
        frame_step_p0,
        frame_step_p1_p2,
        frame_step_p3,
        [] { return std::exchange(g_SoftRestart, false); },
        [] { soft_restart(); },
        [] { g_OpenGLCanvas = g_UseOpenGL ? 1 : 0; },
    };
    return hooks;
}
