// The frame loop's steps (see frame.h).
#include "game/frame.h"

#include <ctime>

#include "download/download_service.h"
#include "engine/gfx/fontres.h"
#include "engine/gfx/gxcanvas.h"
#include "engine/gfx/gxfilex.h"
#include "engine/sprite/sptcache.h"
#include "engine/win32/GameApp.h"
#include "engine/win32/main.h"
#include "engine/win32/vlos.h"
#include "engine/zek/scope_timer.h"
#include "game/gui/click.h"
#include "game/gui/exedit.h"
#include "game/gui/panel.h"
#include "game/gui/root_panels.h"
#include "game/gui/tips.h"
#include "game/map/gamemap.h"
#include "game/map/warmap.h"
#include "game/misc/frame_pacing.h"
#include "game/misc/frame_rates.h"
#include "game/misc/input.h"
#include "game/misc/logs.h"
#include "game/net/connection.h"
#include "game/python/gamepy.h"
#include "game/python/os_host.h"
#include "game/python/pydebug.h"
#include "game/world/draw_order.h"
#include "game/world/stuff.h"
#include "game/world/waction.h"
#include "game/world/waddon.h"
#include "game/world/wcreature.h"
#include "game/world/wgswitch.h"
#include "game/world/wmouse.h"

using gamengine::gui::ui_mouse_event;
using game::world::draw_order;
using game::world::stuffobject;

bool g_SoftRestart = false;

namespace {

// Counts from 1 in the first frame after a reset; its lowest bit decides on which frames the
// script timer runs.
std::uint32_t g_frame_number = 0;
int g_game_mode = 1;
ui_mouse_event g_mouse;
// Nonzero while nothing has claimed the mouse this frame. frame_logic sets it to 1, a drag or the
// panels may clear it, then testcover clears it over an object, and the map gets what is left.
int g_mouse_free = 1;
int g_current_hotkey = 0;
// Starting from 0 makes the first frame_step_p3 do its housekeeping at once with the machine
// clock.
std::int64_t g_housekeeping_time = 0;
int g_housekeeping_passes = 0;
int g_pack_log_passes = 0;

std::int64_t machine_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }
std::int64_t (*g_wall_seconds)() = machine_seconds;

// The registry as the map sees it: the hero's id and where live objects stand.
class registry_view final : public game::map::map_world {
public:
    int hero_id() const override { return game::world::hero_id(); }
    // False, with x and y untouched, when there is no group, no live object of that id, or one
    // that is not scriptable; that last test is what allows the cast.
    bool object_pos(int id, int* x, int* y) const override {
        if (!gamengine::world::g_Group) return false;
        auto* s = gamengine::world::g_Group->find_live(id);
        if (!s || !s->scriptable()) return false;
        auto* o = static_cast<stuffobject*>(s);
        *x = o->x;
        *y = o->y;
        return true;
    }
};
const registry_view g_registry_view;

// Mode 1 uses the login root; every other mode, the war map's included, uses the game root.
gamengine::gui::panel_top* mode_root() {
    return g_game_mode == 1 ? gamengine::gui::login_root() : gamengine::gui::game_root();
}

bool software_canvas() { return g_Canvas != nullptr && !g_OpenGLCanvas; }

// Without a world mouse the map gets a default-made button state.
game::map::map_mouse world_buttons() {
    game::map::map_mouse m;
    if (auto* wm = game::world::world_mouse()) m = {wm->left_state(), wm->right_state()};
    return m;
}

// The war map's composed picture at the canvas's top-left.
void draw_war_map(gfx::WCanvas* canvas) {
    gfx::WCanvas* war = game::map::g_WarMap ? game::map::g_WarMap->canvas() : nullptr;
    if (!war) return;
    const gfx::CanvasData& w = war->canvas();
    war->SetDrawPos(w.x0 - w.x1, w.y0 - w.y1);
    const gfx::CanvasData& c = canvas->canvas();
    canvas->SetDrawPos(c.x0 - c.x1, c.y0 - c.y1);
    canvas->Draw(war, 0);
}

// The frame's sort set, reused from frame to frame.
draw_order& frame_set() {
    // Built, drawn and cleared within draw_sort, so it is empty between frames.
    static draw_order set;
    return set;
}

}  // namespace

std::uint32_t frame_number() { return g_frame_number; }
int game_mode() { return g_game_mode; }
void set_game_mode(int mode) { g_game_mode = mode; }
ui_mouse_event& frame_mouse() { return g_mouse; }
int mouse_free() { return g_mouse_free; }
int current_hotkey() { return g_current_hotkey; }
void request_soft_restart() { g_SoftRestart = true; }
void request_game_quit() { g_ExitRequest = true; }
int housekeeping_passes() { return g_housekeeping_passes; }
int pack_log_passes() { return g_pack_log_passes; }
// Null brings back the machine clock. The function set here times the housekeeping in
// frame_step_p3.
void set_frame_wall_clock(std::int64_t (*seconds)()) { g_wall_seconds = seconds ? seconds : machine_seconds; }

// Drops the hovered object, so no pointer to it is held after the objects go away.
void forget_frame_objects() {
    game::world::hover_object(nullptr);
}

void reset_frame_state() {
    g_frame_number = 0;
    g_game_mode = 1;
    g_mouse = {};
    g_mouse_free = 1;
    g_current_hotkey = 0;
    g_housekeeping_time = 0;
    g_housekeeping_passes = 0;
    g_pack_log_passes = 0;
    g_SoftRestart = false;
    forget_frame_objects();
}

// A close request is handled before the frame's logic, so a quit decided by it skips that logic
// entirely.
void frame_step_p0() {
    ++g_frame_number;
    timed_section t(10, true, "P0");
    // The close request (the close box, Alt+F4): the scripts decide. When the
    // quit script cannot run, the request quits at once, so that the window
    // can always be closed.
    if (gamengine::input::queues().take_close_request()) {
        if (run_function("quit", "os_game_quit", nullptr, nullptr, "()") != 0) request_game_quit();
    }
    if (!g_ExitRequest) frame_logic();
}

// Runs in a fixed order: map movement, object commands, mouse snapshot, server commands, widgets,
// map messages, hotkeys, downloads, script timer. Each input stage sees what the earlier ones left
// of the mouse. Does nothing without a canvas.
void frame_logic() {
    if (!g_Canvas) return;
    using game::map::g_map;
    if (g_game_mode == 2) {
        timed_section t(10, true, "active_move_to()");
        if (g_map && g_map->follow) g_map->active_move_to(g_game_mode, &g_registry_view, cur_fps);
    }
    {
        timed_section t(10, true, "execute_stuff_command()");
        gamengine::world::execute_stuff_command();
    }
    auto& dev = gamengine::input::mouse_device::instance();
    // The device is copied and then cleared, so the rest of the frame reads one fixed state in
    // g_mouse, and input arriving later counts for the next frame.
    g_mouse.x = dev.x;
    g_mouse.y = dev.y;
    g_mouse.buttons = dev.buttons;
    g_mouse.hstep = dev.scroll_x;
    g_mouse.vstep = dev.scroll_y;
    g_mouse.moved = dev.moved;
    g_mouse.left_up = dev.left_released;
    g_mouse.right_up = dev.right_released;
    dev.clear_frame_state();
    if (auto* wm = game::world::world_mouse()) wm->update_buttons(static_cast<int>(g_mouse.buttons));
    // No server commands are processed while a replay file is set.
    if (!g_ReplayFile) {
        timed_section t(10, true, "process_server_cmd()");
        gamengine::net::process_server_cmd();
    }
    g_mouse_free = 1;
    {
        timed_section t(10, true, "panel_mouse_message()");
        // A null result means the widgets get no mouse this frame; g_mouse_free then stays 1.
        ui_mouse_event* routed = g_Os ? g_Os->route_input(&g_mouse) : &g_mouse;
        bool delivered = false;  // the root's mouse handling delivers the posted messages
        if (routed) {
            // A drag in progress comes before the panels: once it takes the mouse, they are not
            // asked at all.
            if (gamengine::gui::process_drag_object(routed) != 0) {
                g_mouse_free = 0;
            } else if (auto* root = mode_root()) {
                g_mouse_free = gamengine::gui::panel_top::mouse_message(root, &g_mouse, g_mouse_free);
                delivered = true;
            }
        }
        // Posted messages arrive every frame, also while a widget holds the
        // mouse capture or the widgets get no mouse.
        if (!delivered) gamengine::gui::dispatch_posted_messages();
        // The focused box's keys and messages, and in a micro client the
        // lift of its panel once the player focused it.
        gamengine::gui::process_active_edit();
    }
    if (g_game_mode == 2) {
        timed_section t(10, true, "gamemap py_message()");
        if (g_map) g_map->py_message();
    } else if (g_game_mode == 3) {
        if (game::map::g_WarMap) game::map::g_WarMap->py_message();
    }
    if (g_Os) g_Os->chat_mouse_message();
    {
        timed_section t(10, true, "ProcessHotkey()");
        ProcessHotkey();
    }
    process_finished_downloads();
    // Scripts run by the steps above may have asked to quit, in which case the timer script is not
    // called any more.
    if (g_ExitRequest) return;
    {
        timed_section t(10, true, "ProcessTimer()");
        // In mode 3 or at 30 frames per second the timer runs every frame, otherwise on odd frames
        // only. At 60 frames per second, for instance, frames 1, 3 and 5 call it, which again
        // makes about 30 calls a second.
        if (g_game_mode == 3 || cur_fps == 30 || (g_frame_number & 1) != 0)
            run_function("game", "process_timer", nullptr, nullptr, "()");
    }
}

// Empties the whole hotkey queue each frame, dropping indexes up to 2, then handles the console
// command once.
void ProcessHotkey() {
    int index = 0;
    while (gamengine::input::queues().pop_hotkey(&index)) {
        if (index <= 2) continue;
        // current_hotkey() reports the index only while its script runs. Restoring the earlier
        // value, not 0, keeps it right if one hotkey call runs inside another.
        const int previous = g_current_hotkey;
        g_current_hotkey = index;
        run_function("hotkey", "process_hotkey", nullptr, nullptr, "(i)", index);
        g_current_hotkey = previous;
    }
    process_console_cmd();
}

// draw_sort fills the canvas and leaves it in the rendering state, which the check confirms. By
// frame_step_p3 that state has to be over, so present must come in between.
void frame_step_p1_p2() {
    if (g_ExitRequest) return;
    {
        timed_section t(10, true, "P1");
        draw_sort();
        if (g_Canvas && !g_Canvas->rendering()) assert_report("", "0", "game", 349, "g_Canvas->m_rendering");
    }
    SleepFrame();
    {
        timed_section t(10, true, "P2");
        if (g_Os) g_Os->present();
    }
    fps_statistics();
}

// Without an object group the set is left as it is, which is empty after the last frame's clear.
void sortsprite(draw_order& set) {
    if (gamengine::world::g_Group) set.build(*gamengine::world::g_Group, software_canvas());
}

// Picks an object only if no widget took the mouse. The hover object is set either way, so it is
// cleared when nothing is found. An object gives 0; otherwise g_mouse_free comes back unchanged,
// keeping a widget's claim.
int testcover(draw_order& set) {
    stuffobject* candidate = nullptr;
    if (g_mouse_free != 0) candidate = set.pick({g_mouse.x, g_mouse.y});
    game::world::hover_object(candidate);
    return candidate ? 0 : g_mouse_free;
}

void clear_sort_set(draw_order& set) { set.clear(); }

// Layers are queued front to back, the first one ending on top: cursor, switch, tips, panels,
// covered hero, objects, map. Moving a call therefore changes what hides what.
void draw_sort() {
    gfx::WCanvas* canvas = g_Canvas;
    if (!canvas) return;
    using game::map::g_map;
    if (g_Os && g_Os->skip_render()) {
        // Even a skipped frame opens the canvas, as frame_step_p1_p2 expects, and keeps the map's
        // view current.
        canvas->BeginRender();
        if (g_game_mode == 2 && g_map) g_map->update_view();
        return;
    }
    gamengine::gui::get_tips().check_owner();
    draw_order& set = frame_set();
    {
        timed_section t(10, true, "sortsprite()");
        sortsprite(set);
    }
    {
        timed_section t(10, true, "testcover()");
        // With the map's press counter above 2, picking is skipped, so the hover object and the
        // mouse claim stay as they were.
        if (!(g_game_mode == 2 && g_map && g_map->press_counter > 2)) g_mouse_free = testcover(set);
    }
    canvas->BeginRender();
    if (!g_Os || g_Os->is_mouse_inside())
        if (auto* wm = game::world::world_mouse()) wm->draw(g_mouse.x, g_mouse.y, canvas);
    if (game::world::active_switch()) game::world::draw_switch(canvas);
    gamengine::gui::get_tips().draw(canvas, &g_mouse);
    if (auto* root = mode_root()) root->render(canvas);
    if (g_game_mode == 2 && g_map) {
        g_map->update_view();
        g_map->clear_mask_marks();
        if (gamengine::world::g_Group) {
            // The cast gives null both for a missing hero and for one that is not a creature.
            auto* hero = dynamic_cast<game::world::wcreature*>(gamengine::world::g_Group->find_live(game::world::hero_id()));
            if (hero) {
                const game::world::point p = hero->get_pos();
                // Queued ahead of the objects and the map, so the hero shows over whatever covers
                // him.
                if (g_map->is_covered(p.x, p.y)) game::world::draw_covered_hero(hero, canvas);
            }
        }
    }
    {
        timed_section t(10, true, "draw_sort()");
        set.draw(canvas);
        // Emptied right after drawing, so no object pointers are left when frame_step_p3 releases
        // objects.
        clear_sort_set(set);
    }
    if (g_game_mode == 2 && g_map) {
        g_map->draw(canvas);
        // Comes after testcover, so a click on an object is not taken as a click on the ground as
        // well.
        g_map->mouse_message(g_mouse_free != 0, world_buttons());
    } else if (g_game_mode == 3) {
        draw_war_map(canvas);
        auto* wm = game::world::world_mouse();
        if (g_mouse_free != 0 && wm && wm->left_state() == game::world::k_button_released && game::map::g_WarMap)
            game::map::g_WarMap->pending_event = "on_left_upwar";
    }
    if (g_Os) g_Os->update_chat_window();
}

// Runs after presenting, when this frame's drawing no longer needs the objects. Releases happen
// every frame, the cache work further down only now and then.
void frame_step_p3() {
    if (g_Canvas && g_Canvas->rendering()) assert_report("", "0", "game", 371, "!g_Canvas->m_rendering");
    gamengine::world::release_deferred();
    run_posted_methods();
    timed_section t(10, true, "P3");
    gamengine::world::release_garbage();
    const std::int64_t now = g_wall_seconds();
    // What follows runs at most once every 10 seconds of the wall clock.
    if (now - g_housekeeping_time < 10) return;
    g_housekeeping_time = now;
    // A cycle of three passes: fonts and sprites, sprites alone, nothing. At 10 seconds a pass,
    // fonts are trimmed about every 30 seconds.
    switch (g_housekeeping_passes % 3) {
        case 0:
            gfx::trim_font_caches();
            sprite::SpriteCacheUpdate();
            break;
        case 1:
            sprite::SpriteCacheUpdate();
            break;
        default:
            break;
    }
    if (auto* utility = gfx::file_utility()) utility->release_idle(180);
    // True on the first pass and every tenth after it, so about every 100 seconds.
    if (g_pack_log_passes % 10 == 0) gfx::write_pack_log();
    ++g_pack_log_passes;
    ++g_housekeeping_passes;
}

// Draws one complete frame onto any canvas, without cursor or tips, and closes it with Render,
// which draw_sort does not do. In mode 1 only the login panel is drawn and the four flags have no
// effect.
void draw_scene(gfx::WCanvas* canvas, bool with_panel, bool with_objects, bool with_others, bool with_hero) {
    if (!canvas) return;
    canvas->BeginRender();
    if (g_game_mode == 1) {
        if (auto* root = gamengine::gui::login_root()) root->render(canvas);
    } else {
        if (with_panel)
            if (auto* root = gamengine::gui::game_root()) root->render(canvas);
        if (with_objects && gamengine::world::g_Group) {
            // A set of its own, so the one used by draw_sort is not disturbed.
            draw_order set;
            set.build(*gamengine::world::g_Group, software_canvas());
            const int skip_id = with_hero ? -1 : game::world::hero_id();
            // Without others, ids from 1000 to 499999999 are left out: 999 is drawn, 1000 is not.
            // skip_id removes the hero, or is -1 when he is wanted.
            const auto left_out = [&](stuffobject* o) {
                return (!with_others && o->_id >= 1000 && o->_id <= 499999999) || o->_id == skip_id;
            };
            for (const game::world::draw_entry& e : set.entries()) {
                stuffobject* o = e.object;
                if (left_out(o)) continue;
                // An addon follows its parent: if the parent is left out, so is the addon, which
                // would otherwise hang in the picture alone.
                if (auto* addon = dynamic_cast<game::world::waddon*>(o)) {
                    stuffobject* parent = addon->get_parent();
                    if (parent && left_out(parent)) continue;
                }
                // A negative pass draws the object as a whole; otherwise the entry stands for just
                // one of its passes.
                if (e.pass < 0)
                    game::world::draw_stuff(o, canvas);
                else
                    game::world::draw_stuff_pass(o, canvas, e.pass);
            }
            clear_sort_set(set);
        }
        if (g_game_mode == 2 && game::map::g_map)
            game::map::g_map->draw(canvas);
        else if (g_game_mode == 3)
            draw_war_map(canvas);
    }
    const gfx::CanvasData& c = canvas->canvas();
    canvas->SetDrawPos(c.x0 - c.x1, c.y0 - c.y1);
    canvas->Render();
}

// The caller owns the returned canvas and has to delete it. It has the size of g_Canvas; null when
// there is none.
gfx::WCanvas* render_scene_snapshot(bool with_panel, bool with_objects, bool with_others, bool with_hero) {
    if (!g_Canvas) return nullptr;
    auto* snapshot = new gfx::WCanvas(g_Canvas->GetW(), g_Canvas->GetH());
    draw_scene(snapshot, with_panel, with_objects, with_others, with_hero);
    return snapshot;
}

// An empty function is reported and nothing is visited. Objects that are not scriptable are passed
// over, since only scriptable ones may be cast to stuffobject.
void group_for_each(const std::function<void(stuffobject*)>& fn) {
    if (!fn) {
        assert_report("", "0", __FILE__, __LINE__, "fn");
        return;
    }
    if (!gamengine::world::g_Group) return;
    gamengine::world::g_Group->for_each([&](gamengine::world::stuff* s) {
        if (s->scriptable()) fn(static_cast<stuffobject*>(s));
    });
}
