#pragma once
// gamemap: the map of the world screen. It holds the active and the
// previous map data, the block cache with its loader, the obstacle grid, the
// 3 x 3 blocks around the view and the view origin; every frame it follows
// an object, streams the blocks the view needs, draws them, answers cover
// tests and turns the mouse over the map into script events.
//
// What it needs of the world registry and of the script host comes through
// map_world and a script-call hook, so that both join without changes here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/gxcanvas.h"
#include "game/map/mapcache.h"
#include "game/map/mapdata.h"
#include "game/map/pathfind.h"

namespace game::map {

// The world registry as the map sees it.
class map_world {
public:
    virtual ~map_world() = default;
    virtual int hero_id() const = 0;
    // The stored position of a live (not released) object.
    virtual bool object_pos(int id, int* x, int* y) const = 0;
};

// Calls a method without arguments on a script object ("()", no result).
using script_call = void (*)(void* script_object, const char* method);

struct map_point {
    int x, y;
    bool operator==(const map_point&) const = default;
};

// Button states of the world mouse: 0 none, 2 pressed this frame, 1 held,
// 3 released this frame.
struct map_mouse {
    int left = 0;
    int right = 0;
};

class gamemap {
public:
    gamemap();
    ~gamemap();
    gamemap(const gamemap&) = delete;
    gamemap& operator=(const gamemap&) = delete;

    bool load(int map_id);
    bool select_map(int map_id);
    bool load_mapex(int map_id, int width, int height);
    void on_map_file_ready(int map_id);

    void update_view();
    void update_blocks(int x, int y);
    void draw(gfx::WCanvas* canvas);
    void draw_cells(gfx::WCanvas* canvas);
    void clear_mask_marks();
    bool is_covered(int x, int y) const;
    void draw_cover_masks(gfx::WCanvas* canvas, gfx::WObject* sprite, int x, int y);
    map_point clamp_view(map_point p) const;
    void move_to(map_point p);
    void active_move_to(int game_state, const map_world* world, int cur_fps);
    bool mouse_message(bool over_map, const map_mouse& mouse);
    void py_message();

    const path_cell* get_path(int x0, int y0, int x1, int y1);
    map_point find_patrol_pos(int x, int y, int range) const;

    // The game's screen size (the view's size).
    void set_screen_size(int w, int h) {
        screen_w_ = w;
        screen_h_ = h;
    }
    int screen_width() const { return screen_w_; }
    int screen_height() const { return screen_h_; }
    static void set_script_call(script_call call);

    // Fields the script module and the frame reach.
    void* script_object = nullptr;
    bool follow = true;
    bool always_centre = false;
    int follow_id = -1;
    bool draw_cells_on = false;
    int press_counter = 0;
    int hold_counter = 0;
    std::string pending_event;
    map_point view{0, 0};
    map_point settled{-100000, -100000};
    map_point last_origin{-1, -1};
    bool mouse_inside = false;

    mapcache& cache() { return *cache_; }
    mapdata_normal* active() const { return active_; }
    mapdata_normal* current() const { return current_.get(); }
    mapdata_normal* previous() const { return previous_.get(); }
    path_finding_ex& obstacles() { return obstacles_; }
    mapblock* grid_block(int slot) const { return grid_[slot]; }
    map_point grid_pos(int slot) const { return grid_pos_[slot]; }
    // Blocks the last update_blocks decoded on the main thread.
    int sync_decodes() const { return sync_decodes_; }

private:
    void prefetch(int bx, int by, int rx, int ry, int x, int y);
    void request_rel(int bx, int by, int dc, int dr);
    void clear_grid();

    std::unique_ptr<mapcache> cache_;
    std::unique_ptr<mapdata_normal> current_;
    std::unique_ptr<mapdata_normal> previous_;
    mapdata_normal* active_ = nullptr;
    map_point grid_pos_[9]{};
    mapblock* grid_[9]{};
    int view_calls_ = 0;
    int screen_w_ = 1024, screen_h_ = 768;
    int sync_decodes_ = 0;
    path_finding_ex obstacles_;
};

// The map holder of the game program (made by the start-up, deleted at exit).
extern gamemap* g_map;

}  // namespace game::map
