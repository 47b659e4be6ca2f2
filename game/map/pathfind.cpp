// Obstacle grid and A* search.
#include "game/map/pathfind.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "game/map/map_file.h"
#include "game/misc/logs.h"

namespace game::map {
namespace {

// Loads or builds the obstacle grid of a map and runs a grid search over it that ends in a list of
// cells, straightened where a clear line allows. A search writes its costs straight into grid_, so
// saved_ holds the grid without them and path_finding_ex copies it back before each search.
// find_path moves blocked endpoints, expands nodes through try_step, open_insert and open_pop,
// then hands the reached node to write_path and smooth_path. The unchecked neighbour reads of the
// search rely on the border staying blocked, which make_grid, set_obs and mark_quad keep. A grid
// has to be loaded or made first; until then searches return an empty path.
constexpr int kDefaultCapacity = 1024;
// Highest f the open list has a bucket for. It equals kCellFree, so a cost that beats a free cell
// also fits the int16_t grid.
constexpr int kMaxF = 30000;

// Builds the value byte by byte, so neither alignment nor host byte order matters. A set top bit
// gives a negative number, which the size checks of load_blk_bytes refuse.
int32_t le32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// Ids are padded to four digits: 7 gives "scene/0007.blk", while 12345 keeps all five.
std::string blk_file_name(int map_id) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/%04d.blk", "scene", map_id);
    return name;
}

path_finding::path_finding() {
    // A closed border round an interior that no file has filled: searches
    // are refused until a grid is loaded or made.
    make_grid(100 - 2 * kBorder, 76 - 2 * kBorder, kDefaultCapacity, kCellBlocked);
    grid_set_ = false;
}

path_finding::~path_finding() = default;

// saved_ is left alone here; path_finding_ex::clear drops it. open_min_ and open_max_ also keep
// their values, which is harmless because find_path rebuilds the emptied buckets before it walks
// that range.
void path_finding::clear() {
    nodes_.clear();
    nodes_.shrink_to_fit();
    buckets_.clear();
    buckets_.shrink_to_fit();
    grid_.clear();
    grid_.shrink_to_fit();
    path_.clear();
    grid_set_ = false;
}

// columns and rows count the interior only; 96 x 72 gives a grid of 100 x 76. saved_ is not
// touched, so a caller that wants a restorable grid copies grid_ afterwards.
void path_finding::make_grid(int columns, int rows, int capacity, int16_t fill) {
    capacity_ = capacity;
    width_ = columns + 2 * kBorder;
    height_ = rows + 2 * kBorder;
    grid_.assign(size_t(width_) * size_t(height_), kCellBlocked);
    for (int r = kBorder; r < height_ - kBorder; ++r)
        std::fill_n(grid_.begin() + ptrdiff_t(r) * width_ + kBorder, columns, fill);
    nodes_.clear();
    nodes_.reserve(size_t(capacity));
    // One entry for each possible node plus the (0, 0) terminator.
    path_.assign(size_t(capacity) + 1, path_cell{0, 0});
    grid_set_ = true;
}

// Without a grid, or outside it, a cell reads as blocked, so callers of blocked() need no range
// check of their own.
int16_t path_finding::cell(int column, int row) const {
    if (!grid_set_ || !inside(column, row)) return kCellBlocked;
    return grid_[size_t(row) * size_t(width_) + size_t(column)];
}

// Wipes the costs a search left in grid_. Left in place, they would look like cells already
// reached and stop the next search. The size test skips a copy that belongs to a grid of other
// dimensions.
void path_finding::refresh_from_saved() {
    if (!saved_.empty() && saved_.size() == grid_.size()) grid_ = saved_;
}

// Estimates the cost with dy2 as twice the row distance, matching steps of 1 per column, 2 per row
// and 3 for a diagonal of two columns and one row. For dx 10 and dy2 4 it gives 10 + 6 - 4 = 12:
// two diagonals (6) and six columns (6). An odd smaller distance is rounded down.
int path_finding::heuristic(int dx, int dy2) {
    return dy2 < dx ? dx + dy2 * 3 / 2 - dy2 : dx * 3 / 2 + dy2 - dx;
}

// The length tells the cases apart: 0 when the search was refused, 1 when it ran but could not
// queue even the start. clear() may have emptied path_, hence the check for two entries.
const path_cell* path_finding::empty_path(int length) {
    if (path_.size() < 2) path_.assign(2, path_cell{0, 0});
    path_[0] = path_[1] = path_cell{0, 0};
    path_length_ = length;
    return path_.data();
}

// Returning false ends the whole search, not just this step. entries_used_ is not lowered by
// open_pop, so the capacity limits all insertions of one search: 1024 allows 1022.
bool path_finding::open_insert(int f, int node_index) {
    if (f > kMaxF) return false;
    // The head and the tail of the list take two of the entries.
    if (entries_used_ + 2 >= capacity_) return false;
    ++entries_used_;
    // f minus g leaves the bare estimate to the goal. The strict comparison keeps the earliest
    // node on ties.
    const int h = f - nodes_[size_t(node_index)].g;
    if (best_node_ < 0 || h < best_h_) {
        best_node_ = node_index;
        best_h_ = h;
    }
    const int at = std::max(f, 0);
    buckets_[size_t(at)].push_back(node_index);
    open_min_ = std::min(open_min_, at);
    open_max_ = std::max(open_max_, at);
    return true;
}

// open_min_ only skips buckets found empty; open_insert lowers it again when a smaller f arrives.
// Returns -1 once the list is empty.
int path_finding::open_pop() {
    while (open_min_ <= open_max_) {
        std::vector<int>& b = buckets_[size_t(open_min_)];
        if (!b.empty()) {
            const int n = b.back();
            b.pop_back();
            return n;
        }
        ++open_min_;
    }
    return -1;
}

// True means the search may go on, even if the step was blocked or no cheaper; false means a limit
// was hit. There is no range check: expanded cells lie inside the two-cell border, so a step of up
// to two columns stays in the grid.
bool path_finding::try_step(int column, int row, int from, int step) {
    const size_t at = size_t(row) * size_t(width_) + size_t(column);
    const int16_t v = grid_[at];
    if (v == kCellBlocked) return true;
    // The start cell holds 0 and every other visited cell its best cost, so
    // this also keeps a path from visiting a cell twice.
    const int g = nodes_[size_t(from)].g + step;
    if (g >= v) return true;
    // The cast cannot overflow, since g is below v and v is at most 30000.
    grid_[at] = int16_t(g);
    if (int(nodes_.size()) >= capacity_) return false;
    nodes_.push_back(node{g, int(at), from});
    return open_insert(g + heuristic(std::abs(goal_column_ - column), 2 * std::abs(goal_row_ - row)),
                       int(nodes_.size()) - 1);
}

// Walks square rings outward and takes the first free cell, which within a ring need not be the
// closest: ring 1 starts at (c - 1, r - 1) and ends at (c + 1, r + 1). On failure column and row
// stay unchanged.
bool path_finding::find_nearest_notblock(int* column, int* row, int radius) const {
    if (!grid_set_) return false;
    const int c = *column, r = *row;
    for (int j = 1; j <= radius; ++j) {
        for (int m = -j; m <= j; ++m) {
            const path_cell tries[4] = {{c - j, r + m}, {c + j, r + m}, {c + m, r - j}, {c + m, r + j}};
            for (const path_cell& t : tries) {
                if (inside(t.column, t.row) && !blocked(t.column, t.row)) {
                    *column = t.column;
                    *row = t.row;
                    return true;
                }
            }
        }
    }
    return false;
}

bool path_finding::nudge_endpoint(int toward_column, int toward_row, int* column, int* row) const {
    if (find_nearest_notblock(column, row, 5)) return true;
    int dx = toward_column - *column, dy = toward_row - *row;
    if (dx != 0) {
        const float r = std::fabs(float(dy) / float(dx));
        if (r > 2.0f)
            dx = 0;
        else if (r < 0.5f)
            dy = 0;
    }
    dx = sign(dx);
    dy = sign(dy);
    // Both endpoints are the same cell, so there is no direction to walk and the loop below would
    // never move.
    if (dx == 0 && dy == 0) return false;
    int c = *column, r = *row;
    for (;;) {
        c += dx;
        r += dy;
        if (!inside(c, r)) return false;
        if (!blocked(c, r)) {
            *column = c;
            *row = r;
            return true;
        }
        // Stops once the walk reaches the target's column or row, whichever comes first; the cell
        // there has already been tested.
        if ((dx != 0 && c == toward_column) || (dy != 0 && r == toward_row)) return false;
    }
}

// Tests the pixel line between two cells, each placed at 20 times its cell plus the offset. It
// steps along the longer axis and checks the cells on both sides of each grid line crossed.
// Swapping the ends first gives the same answer for either order of a and b.
bool path_finding::line_blocked(path_cell a, path_cell b, int ox, int oy) const {
    const int dc = std::abs(a.column - b.column), dr = std::abs(a.row - b.row);
    if (dc > dr) {
        if (a.column > b.column) std::swap(a, b);
        if (a.row == b.row) {
            for (int c = a.column; c <= b.column; ++c)
                if (blocked(c, a.row)) return true;
            return false;
        }
        const int x1 = 20 * a.column + ox, y1 = 20 * a.row + oy;
        const int x2 = 20 * b.column + ox, y2 = 20 * b.row + oy;
        // From (2, 2) to (6, 4) without offsets, i = 3 gives y = 40 + 20 * 40 / 80 = 50, row 2, so
        // cells (2, 2) and (3, 2) are tested.
        for (int i = a.column + 1; i <= b.column; ++i) {
            // One truncating division after the product.
            const int y = y1 + (20 * i - x1) * (y2 - y1) / (x2 - x1);
            const int r = y / 20;
            if (blocked(i - 1, r) || blocked(i, r)) return true;
        }
        return false;
    }
    // Steeper lines and exact diagonals come here, as does a single cell, which the equal-column
    // case tests. Past that case the rows differ, so the division below is never by zero.
    if (a.row > b.row) std::swap(a, b);
    if (a.column == b.column) {
        for (int r = a.row; r <= b.row; ++r)
            if (blocked(a.column, r)) return true;
        return false;
    }
    const int x1 = 20 * a.column + ox, y1 = 20 * a.row + oy;
    const int x2 = 20 * b.column + ox, y2 = 20 * b.row + oy;
    for (int j = a.row + 1; j <= b.row; ++j) {
        const int x = x1 + (20 * j - y1) * (x2 - x1) / (y2 - y1);
        const int c = x / 20;
        if (blocked(c, j - 1) || blocked(c, j)) return true;
    }
    return false;
}

// Drops cells that a straight line can skip. n is the index of the last cell counted from the
// anchor, with the terminator at n + 1. The return value is the index of the last anchor, so the
// finished path holds that plus 2 cells.
int path_finding::smooth_path(int n, int ox, int oy) {
    int anchor = 0;
    while (n > 1) {
        path_cell* p = path_.data() + anchor;
        if (!line_blocked(p[0], p[n], ox, oy)) {
            p[1] = p[n];
            p[2] = path_cell{0, 0};
            return anchor;
        }
        // Bisects for a far cell in clear line of the anchor. Visibility need not change just once
        // along the path, so this may miss the farthest one. p[n] has just failed and p[1] is the
        // next cell anyway, so only 2 to n - 1 are probed.
        int lo = 2, hi = n - 1, k = -1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            if (!line_blocked(p[0], p[mid], ox, oy)) {
                k = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        if (k < 0) {
            // Nothing could be skipped, so the next cell is kept and becomes the anchor.
            ++anchor;
            --n;
        } else {
            // Cells k .. n and the terminator follow the anchor directly.
            std::copy(p + k, p + n + 2, p + 1);
            // The anchor stays where it is and is tried again on the shorter path. With n = 10 and
            // k = 6, cells 6 to 10 move to 1 to 5 and n becomes 5. As k is at least 2, n shrinks
            // each round and the loop ends.
            n = n - k + 1;
        }
    }
    return anchor;
}

// Follows the parents twice, first to count the cells and then to fill path_ from the back, so the
// start comes first. The cost is that of the searched path, before smoothing.
void path_finding::write_path(int node_index, int ox, int oy, bool smooth) {
    path_cost_ = nodes_[size_t(node_index)].g;
    int count = 0;
    for (int i = node_index; i >= 0; i = nodes_[size_t(i)].parent) ++count;
    if (path_.size() < size_t(count) + 1) path_.resize(size_t(count) + 1);
    int at = count;
    path_[size_t(count)] = path_cell{0, 0};
    for (int i = node_index; i >= 0; i = nodes_[size_t(i)].parent) {
        const int cell_index = nodes_[size_t(i)].cell;
        path_[size_t(--at)] = path_cell{cell_index % width_, cell_index / width_};
    }
    path_length_ = count;
    // A path of one cell stays one cell long.
    if (smooth && count > 1) path_length_ = 2 + smooth_path(count - 1, ox, oy);
}

const path_cell* path_finding::find_path(int sc, int sr, int gc, int gr, int ox, int oy, bool smooth) {
    path_cost_ = -1;
    expansions_ = 0;
    if (!grid_set_ || width_ <= 0 || height_ <= 0 || capacity_ < 3) return empty_path(0);
    // Clamping may put an endpoint on the closed border; the nudge below then moves it to a free
    // cell.
    sc = std::clamp(sc, 0, width_ - 1);
    gc = std::clamp(gc, 0, width_ - 1);
    sr = std::clamp(sr, 0, height_ - 1);
    gr = std::clamp(gr, 0, height_ - 1);
    if (blocked(sc, sr) && !nudge_endpoint(gc, gr, &sc, &sr)) return empty_path(0);
    // Runs after the start has been settled, so the goal is moved towards the final start cell.
    if (blocked(gc, gr) && !nudge_endpoint(sc, sr, &gc, &gr)) return empty_path(0);

    goal_column_ = gc;
    goal_row_ = gr;
    nodes_.clear();
    if (buckets_.size() != size_t(kMaxF) + 1) buckets_.assign(size_t(kMaxF) + 1, {});
    // Only the f range the previous search left behind can hold stale nodes, which spares a pass
    // over all 30001 buckets.
    for (int f = open_min_; f <= open_max_; ++f) buckets_[size_t(f)].clear();
    open_min_ = kMaxF + 1;
    open_max_ = -1;
    best_node_ = -1;
    entries_used_ = 0;
    const int goal = gr * width_ + gc;
    // No step costs less than 0, so the search cannot re-enter the start.
    grid_[size_t(sr) * size_t(width_) + size_t(sc)] = 0;
    nodes_.push_back(node{0, sr * width_ + sc, -1});
    open_insert(heuristic(std::abs(gc - sc), 2 * std::abs(gr - sr)), 0);

    int found = -1;
    for (;;) {
        const int n = open_pop();
        if (n < 0) break;
        const node cur = nodes_[size_t(n)];
        // The goal counts when it is popped, not when it is queued, so a cheaper entry found
        // meanwhile can still replace it.
        if (cur.cell == goal) {
            found = n;
            break;
        }
        // A node left behind by a cheaper one to the same cell.
        if (grid_[size_t(cur.cell)] < cur.g) continue;
        ++expansions_;
        const int c = cur.cell % width_, r = cur.cell / width_;
        auto free_at = [&](int cc, int rr) { return grid_[size_t(rr) * size_t(width_) + size_t(cc)] != kCellBlocked; };
        bool ok = try_step(c, r - 1, n, 2) && try_step(c, r + 1, n, 2) && try_step(c - 1, r, n, 1) &&
                  try_step(c + 1, r, n, 1);
        // A diagonal covers two columns and one row, so the cells it brushes past must be open
        // too; try_step tests the target itself. Cells already visited hold a cost and still count
        // as free.
        if (ok && free_at(c - 1, r - 1) && free_at(c - 1, r) && free_at(c - 2, r) && free_at(c, r - 1))
            ok = try_step(c - 2, r - 1, n, 3);
        if (ok && free_at(c - 1, r) && free_at(c - 1, r + 1) && free_at(c - 2, r) && free_at(c, r + 1))
            ok = try_step(c - 2, r + 1, n, 3);
        if (ok && free_at(c + 1, r) && free_at(c + 1, r - 1) && free_at(c + 2, r) && free_at(c, r - 1))
            ok = try_step(c + 2, r - 1, n, 3);
        if (ok && free_at(c + 1, r) && free_at(c + 1, r + 1) && free_at(c + 2, r) && free_at(c, r + 1))
            ok = try_step(c + 2, r + 1, n, 3);
        if (!ok) break;
    }
    if (found < 0) {
        // The node closest to the goal by the estimate, the first on ties.
        found = best_node_;
        // Happens when the start's own estimate exceeds kMaxF, such as 16000 rows in one column
        // (32000), so nothing was queued.
        if (found < 0) return empty_path(1);
    }
    write_path(found, ox, oy, smooth);
    return path_.data();
}

// Corners may come in any order and are clamped to the interior. Negative values become blocked.
// Values from 1 to 29999 are stored as they are, and a search treats them as a cost already
// reached, entering only with a lower one.
void path_finding::set_obs(int x0, int y0, int x1, int y1, int value) {
    log_printf("c++", "path_finding::set_obs %d,%d,%d,%d,%d", x0, y0, x1, y1, value);
    if (!grid_set_) return;
    const int16_t v = value == 0 ? kCellFree : int16_t(std::clamp(value, -1, int(kCellFree)));
    // The border stays closed.
    auto cx = [&](int x) { return std::clamp(x + kBorder, kBorder, width_ - kBorder - 1); };
    auto cy = [&](int y) { return std::clamp(y + kBorder, kBorder, height_ - kBorder - 1); };
    const int c0 = cx(std::min(x0, x1)), c1 = cx(std::max(x0, x1));
    const int r0 = cy(std::min(y0, y1)), r1 = cy(std::max(y0, y1));
    if (width_ <= 2 * kBorder || height_ <= 2 * kBorder) return;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const size_t at = size_t(r) * size_t(width_) + size_t(c);
            grid_[at] = v;
            if (!saved_.empty()) saved_[at] = v;
        }
    refresh_from_saved();
}

// Does nothing without a saved grid. The refresh comes first because the whole grid is copied to
// saved_ at the end, and costs of an earlier search would otherwise become permanent.
void path_finding::mark_quad(point a, point b, point c, point d, int ox, int oy, bool block) {
    if (!grid_set_ || saved_.empty()) return;
    refresh_from_saved();
    // Point and origin are divided separately: x 70 with origin 45 gives 3 + 2 + 2 = 7.
    auto to_cell = [&](point p) { return point{p.x / 20 + ox / 20 + kBorder, p.y / 20 + oy / 20 + kBorder}; };
    const point A = to_cell(a), B = to_cell(b), C = to_cell(c), D = to_cell(d);
    // The products are 64-bit so that large coordinates do not overflow.
    auto cross = [](point u, point v) { return int64_t(u.x) * v.y - int64_t(u.y) * v.x; };
    auto sub = [](point u, point v) { return point{u.x - v.x, u.y - v.y}; };
    const int max_i = std::min(std::max(C.x, D.x), width_ - kBorder - 1);
    const int max_j = std::min(B.y, height_ - kBorder - 1);
    for (int i = kBorder; i <= max_i; ++i)
        for (int j = kBorder; j <= max_j; ++j) {
            const point P{i, j};
            // The cell must lie on the inner side of the edges A-D, D-C, C-B and B-A, or on them.
            // This needs A, D, C, B to run clockwise on screen with y pointing down; in the other
            // order the inner cells fail.
            if (cross(sub(D, A), sub(P, A)) >= 0 && cross(sub(C, D), sub(P, D)) >= 0 &&
                cross(sub(B, C), sub(P, C)) >= 0 && cross(sub(A, B), sub(P, B)) >= 0)
                grid_[size_t(j) * size_t(width_) + size_t(i)] = block ? kCellBlocked : kCellFree;
        }
    saved_ = grid_;
}

// Tries the four diagonals in turn and returns the end of the first with range + 1 free cells:
// range 3 from (10, 10) gives (14, 14) if the way is clear. A negative range returns the given
// cell.
path_cell path_finding::find_patrol_cell(int range, int column, int row) const {
    if (range < 0) return {column, row};
    if (!grid_set_) return {-1, -1};
    static constexpr int dirs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    int best_steps = -1;
    path_cell best{-1, -1};
    for (int d = 0; d < 4; ++d) {
        int c = column, r = row, good = 0;
        bool failed = false;
        while (good < range + 1) {
            c += dirs[d][0];
            r += dirs[d][1];
            if (!inside(c, r) || blocked(c, r)) {
                failed = true;
                break;
            }
            ++good;
        }
        if (!failed) return {c, r};
        log_printf("c++", "x %d y %d dir %d r %d ex %d ey %d\n", column, row, d, good, c, r);
        if (good > best_steps) {
            best_steps = good;
            best = {c, r};
        }
    }
    // A direction that fell short counts only after at least four free cells, so with a range of 3
    // or less the result is then (-1, -1).
    return best_steps >= 4 ? best : path_cell{-1, -1};
}

// path_finding_ex

void path_finding_ex::clear() {
    path_finding::clear();
    saved_.clear();
    saved_.shrink_to_fit();
}

// The old grid is dropped before the data is checked, so a failure leaves none set. The new id is
// kept even then, but load_blk also looks at grid_set_ and will try again.
int path_finding_ex::load_blk_bytes(int map_id, const uint8_t* data, size_t size) {
    map_id_ = map_id;
    clear();
    capacity_ = 0;
    // The size test must come first, as it keeps the header reads inside the data.
    if (size < 12 || uint32_t(le32(data)) != kBlkMagic) return 1;
    const int w = le32(data + 4), h = le32(data + 8);
    if (w <= 0 || h <= 0 || w > kMaxBlkSide || h > kMaxBlkSide || int64_t(w) * h > kMaxBlkCells) {
        log_trace_num(__FILE__, __LINE__, "load_blk bad size!", map_id);
        return 1;
    }
    const int64_t cells = int64_t(w) * h;
    // Two cells share a byte, rounded down: 5 x 3 cells need 7 bytes after the 12-byte header.
    // Extra bytes are ignored.
    if (int64_t(size) - 12 < cells / 2) {
        log_trace_num(__FILE__, __LINE__, "load_blk short file!", map_id);
        return 1;
    }
    // An odd cell count leaves the last cell without data: it stays blocked.
    make_grid(w, h, int(cells), kCellBlocked);
    const uint8_t* p = data + 12;
    // Cells run row by row without padding, so with an odd width a byte can span two rows: at
    // width 5, byte 2 holds cell 4 of row 0 (bit 0x10) and cell 0 of row 1 (bit 0x01).
    for (int64_t k = 0; k < cells / 2; ++k) {
        const uint8_t byte = p[k];
        for (int half = 0; half < 2; ++half) {
            const int64_t m = 2 * k + half;
            const int c = int(m % w) + kBorder, r = int(m / w) + kBorder;
            const bool blk = half == 0 ? (byte & 0x10) != 0 : (byte & 0x01) != 0;
            grid_[size_t(r) * size_t(width_) + size_t(c)] = blk ? kCellBlocked : kCellFree;
        }
    }
    saved_ = grid_;
    return 0;
}

int path_finding_ex::load_blk(int map_id) {
    // A repeated load keeps the current grid, including changes made by set_obs and mark_quad.
    if (map_id == map_id_ && grid_set_) return 0;
    const std::string name = blk_file_name(map_id);
    auto src = open_pack_file(name, true);
    if (!src) {
        map_id_ = map_id;
        clear();
        capacity_ = 0;
        log_trace_num(__FILE__, __LINE__, "load_blk error!", map_id);
        return 1;
    }
    const int64_t size = src->size();
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
    // A failed read leaves no bytes, which load_blk_bytes then refuses as too short.
    if (!src->read_at(0, bytes.data(), bytes.size())) bytes.clear();
    return load_blk_bytes(map_id, bytes.data(), bytes.size());
}

void path_finding_ex::make_free_grid(int map_id, int width_px, int height_px) {
    map_id_ = map_id;
    clear();
    // Rounds up to whole cells: 640 pixels give 32 columns, 641 give 33. Zero or negative sizes
    // still give one.
    const int columns = std::clamp((std::max(width_px, 0) + 19) / 20, 1, kMaxBlkSide);
    const int rows = std::clamp((std::max(height_px, 0) + 19) / 20, 1, kMaxBlkSide);
    const int64_t cells = int64_t(columns) * rows;
    // find_path refuses a capacity below 3, hence the minimum for tiny maps.
    make_grid(columns, rows, int(std::max<int64_t>(cells / 2, 3)), kCellFree);
    saved_ = grid_;
}

// Restores the grid, then searches with smoothing always on; the last argument has no effect. The
// returned pointer refers to path_, which the next search overwrites.
const path_cell* path_finding_ex::find_path(int sc, int sr, int gc, int gr, int ox, int oy, int) {
    (void)scale_;
    if (!saved_.empty() && saved_.size() == grid_.size()) grid_ = saved_;
    return path_finding::find_path(sc, sr, gc, gr, ox, oy, true);
}

}  // namespace game::map
