/*
 * Joins the window, screenshot, script and sprite-cache layers to the game through tables of
 * hooks. install_screen_shell fills those tables at start. init_micro_client passes its flags to
 * the widgets and warriors on every call, and on its first call alone adds the size lookups and
 * the download hooks. From then on the download service's poll hook drives handoff_poll, which
 * starts the hand-off. When a sprite or picture has loaded, the two loaded handlers walk the login
 * and game root panels and refresh what shows it.
 */
#include "game/screen_shell.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "download/download_handoff.h"
#include "download/download_service.h"
#include "engine/sprite/graph_cache.h"
#include "engine/sprite/sprite_hooks.h"
#include "engine/sprite/sptcache.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/copy_messages.h"
#include "engine/win32/screen_modes.h"
#include "engine/win32/screenshot.h"
#include "game/game.h"
#include "game/gui/button.h"
#include "game/gui/click.h"
#include "game/gui/image.h"
#include "game/gui/root_panels.h"
#include "game/gui/text_layout.h"
#include "game/map/warmap.h"
#include "game/misc/frame_pacing.h"
#include "game/misc/frame_rates.h"
#include "game/misc/logs.h"
#include "game/misc/resource_info.h"
#include "game/python/gamepy.h"
#include "game/python/os_host.h"
#include "game/world/sprite_loaded.h"
#include "game/world/stuff.h"
#include "game/world/waction.h"
#include "game/world/waddon.h"
#include "game/world/wcreature.h"
#include "game/world/wwarrior.h"

namespace {

bool g_second_flag = false;
// Set by the first init_micro_client call and not cleared here, so the registries are loaded and
// the download hooks joined once.
bool g_micro_setup_done = false;
// Asks handoff_poll to start the hand-off. A failed start clears it, otherwise the start would be
// tried and logged again at every poll.
bool g_handoff_wanted = false;
// Null until handoff_poll stores the main window; deliver_to_window drops its messages until then.
std::atomic<platform::WindowHandle> g_handoff_window{nullptr};
game::world::waction* (*g_widget_action)(gamengine::gui::uiobject*) = nullptr;

// The micro client's size tables, as the sprite caches read them.
const sprite::zgp_info* zgp_lookup(const char* path) {
    static std::mutex lock;
    // Keyed by the address of the registry's entry, so two paths that lead to one entry share a
    // copy. The map's nodes keep their place when it grows, so a pointer returned earlier stays
    // valid as long as nothing is erased.
    static std::unordered_map<const ::zgp_info*, sprite::zgp_info> copies;
    const ::zgp_info* found = find_zgp_info(path);
    if (!found) return nullptr;
    std::lock_guard<std::mutex> g(lock);
    // Filled under the lock and only when newly added. Callers read the copy after the lock is
    // gone, so an entry must not be changed once it has been handed out.
    auto [it, added] = copies.try_emplace(found);
    if (added) {
        sprite::zgp_info& c = it->second;
        c.directions = found->directions;
        c.frames = found->frames;
        c.width = found->width;
        c.height = found->height;
        c.key_x = found->key_x;
        c.key_y = found->key_y;
        for (int i = 0; i < 4; ++i) c.extra[i] = found->rest[i];
    }
    return &it->second;
}
const sprite::jpg_info* jpg_lookup(const char* path) {
    static std::mutex lock;
    static std::unordered_map<const ::jpg_info*, sprite::jpg_info> copies;
    const ::jpg_info* found = find_jpg_info(path);
    if (!found) return nullptr;
    std::lock_guard<std::mutex> g(lock);
    auto [it, added] = copies.try_emplace(found);
    if (added) it->second = {found->width, found->height, found->fill};
    return &it->second;
}

std::string main_window_title() {
    return g_App && g_App->m_hWnd ? platform::window_title(g_App->m_hWnd) : std::string();
}

void deliver_to_window(UINT msg, WPARAM wparam, LPARAM lparam) {
    // Loaded once, so the handle tested is the handle posted to.
    if (platform::WindowHandle w = g_handoff_window.load()) platform::post_message(w, msg, wparam, lparam);
}

// Every frame through the download service: the hand-off starts once the
// main window exists (its messages go to that window), then does its rounds.
void handoff_poll() {
    // The window test delays the start rather than failing it: the wish stays set and the next
    // poll tries again.
    if (g_handoff_wanted && !handoff_running() && g_App && g_App->m_hWnd) {
        g_handoff_window = g_App->m_hWnd;
        handoff_config c;
        c.own_client = g_ClientNumber;
        c.deliver = deliver_to_window;
        c.current_title = main_window_title;
        c.join_service = false;
        if (!handoff_start(c)) {
            log_printf("c++", "download hand-off unavailable: every file is fetched here");
            g_handoff_wanted = false;
        }
    }
    // Runs whether or not the hand-off has started.
    poll_delegated_downloads();
}

void join_download_service() {
    download_handoff_hooks h;
    h.offer = [](const std::string& path) { return try_delegate_download(path); };
    h.poll = handoff_poll;
    h.close = close_delegated_downloads;
    set_download_handoff_hooks(h);
    win32shell::copy_message_hooks m;
    m.on_cmd_download = OnCmdDownload;
    m.on_cmd_downloaded = OnCmdDownloaded;
    win32shell::set_copy_message_hooks(m);
}

void console_line(const char* line) {
    std::string text = line;
    // Takes off one line end at most: "a\n" becomes "a", while "a\n\n" keeps its first.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // The line goes in as an argument, not as the format, so a percent sign in it is printed as it
    // stands.
    log_printf("c++", "%s", text.c_str());
}

}  // namespace

void install_screen_shell() {
    screen_hooks h;
    h.set_mouse_window = [](HWND w) { gamengine::gui::set_mouse_window(w); };
    h.restart_pacing = [] { set_fps(cur_fps); };
    h.warmap_exists = [] { return game::map::g_WarMap != nullptr; };
    // The new map takes its size from g_CanvasWidth and g_CanvasHeight at the moment of the call,
    // so both must already hold the new size.
    h.recreate_warmap = [] {
        delete game::map::g_WarMap;
        game::map::g_WarMap = new game::map::warmap(g_CanvasWidth, g_CanvasHeight);
    };
    h.script_switch_screen = [] { run_function("game", "switch_screen", nullptr, nullptr, "()"); };
    h.opengl_canvas = [] { return g_OpenGLCanvas != 0; };
    h.console = console_line;
    // The game mode, the canvas and the chat window join from their own modules.
    const screen_hooks& old = get_screen_hooks();
    // h began empty and is about to be set as the whole table, so entries that others own have to
    // be carried over by hand. A new hook set elsewhere before this call needs a line here too.
    h.game_mode = old.game_mode;
    h.dock_chat_window = old.dock_chat_window;
    h.canvas_exists = old.canvas_exists;
    h.delete_canvas = old.delete_canvas;
    h.canvas_on_fullscreen = old.canvas_on_fullscreen;
    set_screen_hooks(h);

    screenshot_hooks s;
    s.opengl_canvas = [] { return g_OpenGLCanvas != 0; };
    s.script_print_screen = [](const char* name) { run_function("system", "on_print_screen", nullptr, nullptr, "(s)", name); };
    s.console = console_line;
    set_screenshot_hooks(s);

    // Starts from a copy of the present table, so entries not named below keep their values.
    script_os_host host = script_os();
    host.toggle_fullscreen = [] { return ToggleFullscreen(); };
    host.switch_screen = [](int preset, bool force) { SwitchScreen(preset, force); };
    host.save_screenshot = [](int left, int top, int right, int bottom) {
        const platform::Rect r{left, top, right, bottom};
        save_screenshot(&r);
    };
    host.init_micro_client = init_micro_client;
    set_script_os_host(host);

    sprite::resource_hooks rh = sprite::hooks();
    rh.on_sprite_loaded = on_sprite_loaded;
    rh.on_graph_loaded = on_graph_loaded;
    sprite::set_resource_hooks(rh);
}

// The flags are passed on at every call, while the set-up below the early return happens once.
// That set-up does not depend on micro: a first call with false loads the registries as well.
void init_micro_client(bool micro, bool second) {
    g_MicroClient = micro;
    g_second_flag = second;
    // Micro clients draw through OpenGL: the choice stays once made. The
    // start-up makes the canvas from it; a canvas already drawing is made
    // anew, so that the flag never names a canvas that is not there.
    if (micro) {
        // A later call with micro false does not take this back.
        g_UseOpenGL = true;
        if (g_Canvas && !g_OpenGLCanvas)
            make_canvas_of_kind(true);
        else
            g_OpenGLCanvas = 1;
    }
    // Every part that behaves differently in a micro client follows the
    // latest call: button hit tests, the emote folder, the panel lift of
    // edit boxes, and the warriors' substituted actions.
    gamengine::gui::set_ui_micro_client(micro);
    gamengine::gui::set_micro_client_emotes(micro);
    game::world::set_warrior_micro_client(micro, second);
    if (g_micro_setup_done) return;
    g_micro_setup_done = true;
    load_shape_ini();
    init_jpg_info();
    init_zgp_info();
    // Changes a copy of the present hooks, as install_screen_shell does, so the loaded handlers
    // and these lookups survive whichever of the two runs first.
    sprite::resource_hooks rh = sprite::hooks();
    rh.find_zgp_info = zgp_lookup;
    rh.find_jpg_info = jpg_lookup;
    sprite::set_resource_hooks(rh);
    download_init();
    g_handoff_wanted = true;
    join_download_service();
}

bool micro_client_second_flag() { return g_second_flag; }

void set_widget_action_finder(game::world::waction* (*finder)(gamengine::gui::uiobject*)) { g_widget_action = finder; }

void on_sprite_loaded(const char* path) {
    if (!path) return;
    // The preview figures of both root panels first, then the world.
    if (g_widget_action) {
        // Without a cached node the previews are skipped, but the world is still told of the path.
        const sprite::WSpriteCharNode* node = sprite::sprite_cache().Find(path);
        if (node) {
            // The actions are gathered first and told afterwards, so none of them runs while a
            // panel's widgets are being walked.
            std::vector<game::world::waction*> actions;
            for (gamengine::gui::panel_top* root : {gamengine::gui::login_root(), gamengine::gui::game_root()}) {
                if (!root) continue;
                root->for_each([&](gamengine::gui::uiobject* w) {
                    if (game::world::waction* a = g_widget_action(w)) actions.push_back(a);
                });
            }
            for (game::world::waction* a : actions) a->on_sprite_loaded(node);
        }
    }
    game::world::world_sprite_loaded(path);
}

// Widgets are matched by the address of the cached picture, not by key. An image that holds
// another object, even one loaded from the same file, is passed over.
void on_graph_loaded(const char* key) {
    if (!key) return;
    gfx::WObject* picture = sprite::graph_cache().Find(key);
    if (!picture) return;
    for (gamengine::gui::panel_top* root : {gamengine::gui::login_root(), gamengine::gui::game_root()}) {
        if (!root) continue;
        root->for_each([&](gamengine::gui::uiobject* w) {
            if (auto* im = dynamic_cast<gamengine::gui::image*>(w); im && im->picture() == picture) im->reapply_effects();
        });
    }
}
