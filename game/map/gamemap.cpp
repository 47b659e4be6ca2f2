// The world screen's map holder.
#include "game/map/gamemap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/gfx/geometry.h"
#include "game/misc/logs.h"

namespace game::map {

gamemap* g_map = nullptr;

namespace {

// Atomic, so a reader takes one consistent pointer; py_message loads it once and uses that value
// for both the null test and the call.
std::atomic<script_call> g_script_call{nullptr};

// Rounds towards minus infinity where plain division rounds towards zero, for b above 0. With b =
// 20, -1 gives -1, -20 gives -1 and -21 gives -2, so a view left of or above the map still gets
// the right block number.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// 0.2 becomes 1 and -0.2 becomes -1, while 0 stays 0, so a small remaining distance still moves
// the view by a pixel.
int round_away(float v) { return v >= 0 ? int(std::ceil(v)) : int(std::floor(v)); }

}  // namespace

void gamemap::set_script_call(script_call call) { g_script_call.store(call); }

gamemap::gamemap() : cache_(std::make_unique<mapcache>()) { cache_->start_loader(); }

gamemap::~gamemap() {
    cache_.reset();  // stops the loader before the map data goes
    current_.reset();
    previous_.reset();
    obstacles_.clear();
}

// The grid holds plain pointers to blocks the cache owns, so it must be emptied whenever those
// blocks may be freed. Resetting last_origin makes the next update at a non-negative origin count
// as a move right and down, which runs prefetch again.
void gamemap::clear_grid() {
    for (int i = 0; i < 9; ++i) grid_[i] = nullptr;
    last_origin = {-1, -1};
}

bool gamemap::load(int map_id) {
    log_trace_num(__FILE__, __LINE__, "map::load start", map_id);
    clear_grid();
    const bool ok = select_map(map_id);
    if (ok) obstacles_.load_blk(map_id);
    log_printf("c++", "%s(%d):%s %d", __FILE__, __LINE__, "map::load end", map_id);
    return ok;
}

// Takes the cheapest of three ways: the map is already current, it is the previous one and the two
// are swapped, or it is opened anew. Keeping one previous map makes going back and forth between
// two maps free of reopening.
bool gamemap::select_map(int map_id) {
    if (current_ && current_->map_id() == map_id) {
        active_ = current_.get();
        std::printf("在当前场景\n");
        return true;
    }
    // The loader stops before any map data is replaced; the grid pointed
    // into the blocks the clear frees.
    cache_->clear();
    clear_grid();
    cache_->start_loader();
    active_ = nullptr;
    if (previous_ && previous_->map_id() == map_id) {
        std::swap(current_, previous_);
        active_ = current_.get();
        return true;
    }
    // The old current map becomes the previous one; the map that was previous moves into current_
    // and is freed by the assignment below.
    if (current_) std::swap(current_, previous_);
    current_ = std::make_unique<mapdata_normal>();
    int error = 0;
    const bool ok = current_->open(map_id, &error);
    if (!ok) {
        const std::string msg = std::to_string(map_id), code = std::to_string(error);
        assert_report(msg.c_str(), code.c_str(), __FILE__, __LINE__, "res");
    }
    current_->pending.store(0);
    active_ = current_.get();
    return ok;
}

// Sets up a map from its size alone, before its data is there. With pending at -1, update_blocks
// puts unloaded blocks in the grid until on_map_file_ready opens the data and sets pending to 0.
bool gamemap::load_mapex(int map_id, int width, int height) {
    cache_->stop_loader();
    clear_grid();
    current_ = std::make_unique<mapdata_normal>();
    current_->open_size(map_id, width, height);
    current_->pending.store(-1);
    active_ = current_.get();
    cache_->start_loader();
    // A non-zero result means no obstacle data was loaded, so a free grid of the given size takes
    // its place.
    if (obstacles_.load_blk(map_id) != 0) obstacles_.make_free_grid(map_id, width, height);
    return true;
}

void gamemap::on_map_file_ready(int map_id) {
    // Map data is reopened only while the loader is stopped.
    cache_->stop_loader();
    for (mapdata_normal* d : {current_.get(), previous_.get()}) {
        if (!d || d->map_id() != map_id) continue;
        int error = 0;
        if (d->open(map_id, &error)) {
            d->pending.store(0);
            // Blocks cached while the data was pending were never loaded; dropping them makes the
            // next update_blocks load them. The grid may point at those blocks, so it is cleared
            // as well.
            cache_->drop_map(map_id);
            clear_grid();
        }
    }
    cache_->start_loader();
}

// Takes an offset from the grid's top left block and quietly ignores positions off the map. With
// 10 columns, bx 4, by 2 and offset (-1, 1), the block is column 3, row 3, index 33.
void gamemap::request_rel(int bx, int by, int dc, int dr) {
    const int c = bx + dc, r = by + dr;
    if (!active_ || c < 0 || r < 0 || c >= active_->columns() || r >= active_->rows()) return;
    cache_->request(r * active_->columns() + c, active_);
}

// Requests blocks just outside the 3 x 3 grid before the view reaches them. The grid covers
// offsets 0..2, so -1 and 3 are the ring around it. Which part of the ring is requested depends on
// where the origin lies inside its block and on the direction of movement since last_origin.
void gamemap::prefetch(int bx, int by, int rx, int ry, int x, int y) {
    const bool left = x < last_origin.x, right = x > last_origin.x;
    const bool up = y < last_origin.y, down = y > last_origin.y;
    auto req = [&](std::initializer_list<std::pair<int, int>> list) {
        for (auto [c, r] : list) request_rel(bx, by, c, r);
    };
    // Splits the block into zones numbered row by row: rx 500, ry 200 gives 1 * 3 + 2 = 5, the
    // middle right zone. Moving right and up there requests the column at offset 3 plus the two
    // blocks above the right corner. Zone 4, the centre, falls to the default and requests
    // nothing.
    switch ((ry / 161) * 3 + rx / 214) {
    case 0:
        if (left || up) req({{-1, -1}, {-1, 0}, {0, -1}});
        if (!left) req({{1, -1}, {2, -1}});
        break;
    case 1:
        if (up) {
            req({{0, -1}, {1, -1}, {2, -1}});
            if (left)
                req({{-1, -1}, {-1, 0}});
            else
                req({{3, -1}, {3, 0}});
        }
        break;
    case 2:
        if (right || up) {
            req({{2, -1}, {3, 0}, {3, -1}});
            if (right)
                req({{3, 1}, {3, 2}});
            else
                req({{0, -1}, {1, -1}});
        }
        break;
    case 3:
        if (left) {
            req({{-1, 0}, {-1, 1}, {-1, 2}});
            if (up)
                req({{-1, -1}, {0, -1}});
            else
                req({{-1, 3}, {0, 3}});
        }
        break;
    case 5:
        if (right) {
            req({{3, 0}, {3, 1}, {3, 2}});
            if (up)
                req({{2, -1}, {3, -1}});
            else
                req({{2, 3}, {3, 3}});
        }
        break;
    case 6:
        if (left || down) req({{-1, 2}, {-1, 3}, {0, 3}});
        if (left)
            req({{-1, 0}, {-1, 1}});
        else
            req({{1, 3}, {2, 3}});
        break;
    case 7:
        if (down) {
            req({{0, 3}, {1, 3}, {2, 3}});
            if (left)
                req({{-1, 2}, {-1, 3}});
            else
                req({{3, 2}, {3, 3}});
        }
        break;
    case 8:
        if (right || down) {
            req({{3, 2}, {3, 3}, {2, 3}});
            if (right)
                req({{3, 0}, {3, 1}});
            else
                req({{0, 3}, {1, 3}});
        }
        break;
    default:
        break;
    }
}

// Fills the 3 x 3 grid with the blocks from the one containing (x, y) rightwards and downwards.
// Each slot comes from the cache or is created on the spot; slots off the map become null, which
// the drawing and cover methods test for.
void gamemap::update_blocks(int x, int y) {
    sync_decodes_ = 0;
    if (!active_) {
        for (auto& g : grid_) g = nullptr;
        return;
    }
    const int columns = active_->columns(), rows = active_->rows();
    const int bx = floor_div(x, kBlockW), by = floor_div(y, kBlockH);
    const int rx = x - kBlockW * bx, ry = y - kBlockH * by;
    if (x != last_origin.x || y != last_origin.y) {
        // Must run before last_origin is overwritten, as the direction comes from comparing the
        // two.
        prefetch(bx, by, rx, ry, x, y);
        last_origin = {x, y};
    }
    cache_->begin_fill();
    const int id = active_->map_id();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int slot = 3 * r + c, col = bx + c, row = by + r;
            // When called from update_view, x and y equal the view and cancel out, leaving the
            // block's world position; the draw methods subtract the view again. Positions are set
            // for null slots too, since draw_cells marks those.
            grid_pos_[slot] = {kBlockW * col + view.x - x, kBlockH * row + view.y - y};
            if (col < 0 || row < 0 || col >= columns || row >= rows) {
                grid_[slot] = nullptr;
                continue;
            }
            const int index = row * columns + col;
            mapblock* b = cache_->find(id, index);
            if (!b) {
                auto nb = std::make_unique<mapblock>();
                nb->map_id = id;
                nb->block_index = index;
                if (active_->pending.load() == 0) load_block(nb.get(), active_, index, true);
                // Counts each cache miss of this update, including blocks left unloaded because
                // the map is pending.
                ++sync_decodes_;
                // The plain pointer is taken first, because nb is null after the move into the
                // cache.
                b = nb.get();
                cache_->insert(std::move(nb));
            }
            grid_[slot] = b;
        }
    cache_->end_fill();
}

void gamemap::update_view() {
    update_blocks(view.x, view.y);
    // The old value is compared, so from 0 the trim comes on the 62nd call.
    if (view_calls_++ > 60) {
        view_calls_ = 0;
        cache_->trim();
    }
}

void gamemap::draw_cells(gfx::WCanvas* canvas) {
    if (!draw_cells_on || !canvas) return;
    static gfx::WBox box(18, 18, 0);
    for (int slot = 0; slot < 9; ++slot) {
        const mapblock* b = grid_[slot];
        for (int j = 0; j < kCellRows; ++j)
            for (int i = 0; i < kCellColumns; ++i) {
                // A missing block has all its cells marked; otherwise a cell is marked when bit 0
                // is set.
                if (b && !(b->cells[j * kCellColumns + i] & 1)) continue;
                box.box()->opacity = 120;
                // An 18 pixel box placed 1 pixel into a 20 pixel cell leaves a visible gap between
                // neighbours.
                canvas->SetDrawPos(grid_pos_[slot].x + 20 * i + 1 - view.x, grid_pos_[slot].y + 20 * j + 1 - view.y);
                canvas->Draw(&box, 3);
            }
    }
}

void gamemap::draw(gfx::WCanvas* canvas) {
    if (!canvas) return;
    draw_cells(canvas);
    for (int slot = 0; slot < 9; ++slot) {
        if (!grid_[slot]) continue;
        canvas->SetDrawPos(grid_pos_[slot].x - view.x, grid_pos_[slot].y - view.y);
        canvas->Draw(grid_[slot], 0);
    }
}

// draw_cover_masks narrows the clip of the masks it draws, and the masks live on in cached blocks,
// so the narrowed extent would otherwise carry over.
void gamemap::clear_mask_marks() {
    // Each frame starts from the masks' whole extent again.
    for (mapblock* b : grid_) {
        if (!b) continue;
        for (auto& c : b->masks) {
            const sprite::MaskData* m = c.mask->mask();
            c.mask->Clip(m->mask_x, m->mask_y, m->w, m->h);
        }
    }
}

// Tests a world position against the mask rectangles of the grid's blocks. A mask with coverage
// data counts over its whole rectangle; single pixels are not looked at.
bool gamemap::is_covered(int x, int y) const {
    for (int slot = 0; slot < 9; ++slot) {
        const mapblock* b = grid_[slot];
        if (!b) continue;
        const int px = x - grid_pos_[slot].x, py = y - grid_pos_[slot].y;
        if (px < 0 || py < 0 || px >= kBlockW || py >= kBlockH) continue;
        for (const auto& c : b->masks) {
            const sprite::MaskData* m = c.mask->mask();
            if (!m->coverage) {
                assert_report("", "0", __FILE__, __LINE__, "data->buffer");
                continue;
            }
            const int64_t mx = int64_t(px) - m->mask_x, my = int64_t(py) - m->mask_y;
            if (mx >= 0 && my >= 0 && mx < m->w && my < m->h) return true;
        }
    }
    return false;
}

// Redraws the parts of the map that stand in front of a sprite, so it belongs after the sprite's
// own drawing. x and y are the sprite's anchor in world pixels; subtracting the record's offset
// gives its top left corner. Blocks the sprite's rectangle does not touch are skipped first.
void gamemap::draw_cover_masks(gfx::WCanvas* canvas, gfx::WObject* sprite, int x, int y) {
    if (!canvas || !sprite || !sprite->IsValid()) {
        assert_report("", "0", __FILE__, __LINE__, "sprite.IsValid()");
        return;
    }
    const auto* rec = static_cast<const gfx::ObjectData*>(sprite->data);
    const int xo = rec->x, yo = rec->y;
    const int sw = sprite->GetW(), sh = sprite->GetH();
    const int64_t left = int64_t(x) - xo, top = int64_t(y) - yo;
    for (int slot = 0; slot < 9; ++slot) {
        mapblock* b = grid_[slot];
        if (!b) continue;
        const int bxp = grid_pos_[slot].x, byp = grid_pos_[slot].y;
        if (left + sw <= bxp || top + sh <= byp || left >= bxp + kBlockW || top >= byp + kBlockH) continue;
        for (auto& c : b->masks) {
            // The decision is made at the anchor point alone, not over the sprite's area; note
            // that Covered takes the row before the column.
            if (!c.mask->mask()->coverage || !c.mask->Covered(y - byp, x - bxp)) continue;
            // Limit the mask to the part of the block under the sprite.
            int l = x - bxp - xo, t = y - byp - yo;
            int w = sw, h = sh;
            // The part left of the block is cut from the width: an anchor 10 pixels into the block
            // with offset 30 and width 60 gives l = -20, so w becomes 40 and l becomes 0. The
            // height works the same way.
            if (l < 0) {
                w = std::max(0, w + l);
                l = 0;
            }
            if (t < 0) {
                h = std::max(0, h + t);
                t = 0;
            }
            w = std::min(w, kBlockW - l);
            h = std::min(h, kBlockH - t);
            c.mask->Clip(l, t, w, h);
            canvas->SetDrawPos(bxp - view.x, byp - view.y);
            canvas->Draw(c.mask.get(), 1);
        }
    }
}

map_point gamemap::clamp_view(map_point p) const {
    int x = std::max(0, p.x), y = std::max(0, p.y);
    if (active_) {
        // The far edge is applied last and wins over the 0 limit. On a map 600 wide with a screen
        // of 800, x becomes -200, so callers must cope with a negative view.
        if (x + screen_w_ > active_->get_width()) x = active_->get_width() - screen_w_;
        if (y + screen_h_ > active_->get_height()) y = active_->get_height() - screen_h_;
    }
    return {x, y};
}

void gamemap::move_to(map_point p) { view = clamp_view(p); }

// Moves the view towards the followed object, or the hero when follow_id is -1. Unless
// always_centre is set, the view rests until the target is 50 pixels across or 40 down from where
// it settled, then eases after it call by call until it arrives.
void gamemap::active_move_to(int game_state, const map_world* world, int cur_fps) {
    if (game_state == 3) {
        assert_report("", "0", __FILE__, __LINE__, "0");
        return;
    }
    if (!world) return;
    const int id = follow_id == -1 ? world->hero_id() : follow_id;
    int ox = 0, oy = 0;
    if (!world->object_pos(id, &ox, &oy)) {
        // The followed object is gone, so the next call falls back to the hero.
        follow_id = -1;
        return;
    }
    const map_point target{ox - screen_w_ / 2, oy - screen_h_ / 2};
    if (always_centre) {
        move_to(target);
        return;
    }
    const map_point d{target.x - view.x, target.y - view.y};
    if (d.x == 0 && d.y == 0) {
        settled = view;
        return;
    }
    const float fps = float(cur_fps > 0 ? cur_fps : 1);
    // Each call covers 1/fps of the distance: 100 pixels at 30 fps gives 3.33, rounded to 4. The
    // step shrinks as the view closes in but stays at least 1 while a distance remains.
    const map_point step{round_away(float(d.x) / fps), round_away(float(d.y) / fps)};
    const map_point next = clamp_view({view.x + step.x, view.y + step.y});
    // The map edge took the whole step away, so this counts as arrived.
    if (next == view) {
        settled = view;
        return;
    }
    const map_point ct = clamp_view(target);
    if (std::abs(int64_t(ct.x) - settled.x) >= 50 || std::abs(int64_t(ct.y) - settled.y) >= 40) {
        move_to(next);
        // A position far from any target keeps the distance test true, so the view goes on moving
        // until one of the arrival cases above records a new resting place.
        settled = {-100000, -100000};
    }
}

// Turns button states into at most one pending event, which py_message delivers. Later assignments
// replace earlier ones, so entering the map with a click in the same call leaves only the click.
// The result is false on every path.
bool gamemap::mouse_message(bool over_map, const map_mouse& m) {
    if (over_map) {
        if (!mouse_inside) {
            pending_event = "on_mouse_enter";
            mouse_inside = true;
        }
        if (m.left == 2) {
            press_counter = 1;
            pending_event = "on_left_click";
        } else if (m.left == 3) {
            pending_event = "on_left_up";
        } else if (m.left == 1) {
            ++press_counter;
            // The press sets the counter to 1, so hold events come at 3, 6, 9 and so on.
            if (press_counter % 3 == 0) pending_event = "on_left_hold";
        } else if (m.left == 0 && press_counter > 4) {
            if (hold_counter == 0) hold_counter = press_counter - 1;
            if (hold_counter % 3 == 0) pending_event = "on_left_hold";
            ++hold_counter;
        }
        if (m.right == 2) press_counter = 0;
        if (m.right == 3) {
            press_counter = 0;
            pending_event = "on_right_click";
        }
    } else {
        if (m.right == 2 || m.right == 3) press_counter = hold_counter = 0;
        if ((m.left == 2 || m.left == 3) && hold_counter > press_counter) press_counter = hold_counter = 0;
        if (mouse_inside) {
            pending_event = "on_mouse_leave";
            mouse_inside = false;
        }
    }
    return false;
}

void gamemap::py_message() {
    if (!pending_event.empty() && script_object) {
        if (script_call call = g_script_call.load()) call(script_object, pending_event.c_str());
    }
    // Cleared even when there was no script object or callback, so an old event is not delivered
    // later.
    pending_event.clear();
}

// Converts world pixels to 20 pixel cells, shifted by the border around the obstacle grid. A start
// x of 45 becomes column 2 + kBorder, with the remainder 5 passed on as the offset inside the
// cell.
const path_cell* gamemap::get_path(int x0, int y0, int x1, int y1) {
    return obstacles_.find_path(x0 / 20 + kBorder, y0 / 20 + kBorder, x1 / 20 + kBorder, y1 / 20 + kBorder, x0 % 20,
                                y0 % 20, 0);
}

map_point gamemap::find_patrol_pos(int x, int y, int range) const {
    const path_cell c = obstacles_.find_patrol_cell(range, x / 20 + kBorder, y / 20 + kBorder);
    // Undoes the cell conversion and gives the cell's top left corner: column kBorder + 3 becomes
    // x = 60.
    return {(c.column - kBorder) * 20, (c.row - kBorder) * 20};
}

}  // namespace game::map
