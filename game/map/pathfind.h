#pragma once
// Path finding on the obstacle grid of a map: 20 x 20 pixel cells with a
// closed border two cells wide, an A* search in eight directions where rows
// count double (the world is drawn in a 2:1 oblique view), and the ".blk"
// obstacle files ("0.1B", width and height in cells, two cells a byte).
//
// Grid values: -1 blocked, 30000 free and not yet visited, anything else the
// best cost found so far by the running search.
#include <cstdint>
#include <string>
#include <vector>

namespace game::map {

inline constexpr int16_t kCellBlocked = -1;
inline constexpr int16_t kCellFree = 30000;
inline constexpr int kBorder = 2;
inline constexpr uint32_t kBlkMagic = 0x42312E30;  // "0.1B"
// Largest side of an obstacle file in cells; larger files are refused.
inline constexpr int kMaxBlkSide = 16384;
inline constexpr int64_t kMaxBlkCells = int64_t(1) << 24;

struct path_cell {
    int column;
    int row;
};

class path_finding {
public:
    path_finding();
    virtual ~path_finding();
    path_finding(const path_finding&) = delete;
    path_finding& operator=(const path_finding&) = delete;

    // Frees the pools, the grid and the path; width and height keep their
    // values, but no grid is set until the next load.
    virtual void clear();

    // A* from start to goal (grid cells, border included). The result is the
    // path buffer, start first, ended by a (0, 0) entry; an empty path when
    // no grid is set or an endpoint cannot be moved off a blocked cell.
    const path_cell* find_path(int start_column, int start_row, int goal_column, int goal_row, int offset_x,
                               int offset_y, bool smooth);

    // Map cells (without the border) x0..x1, y0..y1 inclusive set to value
    // (0 = free), in the grid and the saved grid. The border stays closed.
    void set_obs(int x0, int y0, int x1, int y1, int value);
    struct point {
        int x, y;
    };
    // Marks the quadrilateral A B C D (pixels relative to origin) blocked
    // or free in the saved grid.
    void mark_quad(point a, point b, point c, point d, int origin_x, int origin_y, bool block);
    // The nearest free cell around (column, row) within radius rings; the
    // centre itself is never taken.
    bool find_nearest_notblock(int* column, int* row, int radius) const;
    path_cell find_patrol_cell(int range, int column, int row) const;
    bool line_blocked(path_cell a, path_cell b, int offset_x, int offset_y) const;

    bool grid_set() const { return grid_set_; }
    bool blocked(int column, int row) const { return cell(column, row) == kCellBlocked; }
    int16_t cell(int column, int row) const;
    int width() const { return width_; }
    int height() const { return height_; }
    int capacity() const { return capacity_; }
    int path_length() const { return path_length_; }
    int path_cost() const { return path_cost_; }
    // Nodes the last search expanded.
    int64_t expansions() const { return expansions_; }
    static int heuristic(int dx, int dy2);

protected:
    struct node {
        int g;
        int cell;
        int parent;  // node index, -1 for the start
    };

    // Allocates pools for capacity and a width x height grid: border blocked,
    // interior set to fill.
    void make_grid(int columns, int rows, int capacity, int16_t fill);
    int16_t* saved_grid() { return saved_.empty() ? nullptr : saved_.data(); }
    void refresh_from_saved();
    bool inside(int column, int row) const { return column >= 0 && row >= 0 && column < width_ && row < height_; }
    bool interior(int column, int row) const {
        return column >= kBorder && row >= kBorder && column < width_ - kBorder && row < height_ - kBorder;
    }

    int capacity_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::vector<int16_t> grid_;
    std::vector<int16_t> saved_;
    bool grid_set_ = false;

private:
    bool nudge_endpoint(int toward_column, int toward_row, int* column, int* row) const;
    bool try_step(int column, int row, int from, int step);
    bool open_insert(int f, int node_index);
    int open_pop();
    void write_path(int node_index, int offset_x, int offset_y, bool smooth);
    int smooth_path(int last, int offset_x, int offset_y);
    const path_cell* empty_path(int length);

    std::vector<node> nodes_;
    // The open list: one stack of nodes per f (f is at most 30000), so the
    // smallest f comes first and among equal f the newest.
    std::vector<std::vector<int>> buckets_;
    int open_min_ = 0;
    int open_max_ = -1;
    // The entry of this search closest to the goal by the estimate (the
    // first one on ties), for a search that does not reach the goal.
    int best_node_ = -1;
    int best_h_ = 0;
    int entries_used_ = 0;
    int goal_column_ = 0, goal_row_ = 0;
    int path_length_ = 0;
    int path_cost_ = -1;
    int64_t expansions_ = 0;
    std::vector<path_cell> path_;
};

// The grid with its obstacle file, its saved copy and the map id it holds.
class path_finding_ex : public path_finding {
public:
    // 0 loaded (or already loaded), 1 failed: no file, wrong magic, or sizes
    // the file does not hold. After a failure no grid is set.
    int load_blk(int map_id);
    // Loads from the bytes of an obstacle file (0 or 1 as above).
    int load_blk_bytes(int map_id, const uint8_t* data, size_t size);
    void make_free_grid(int map_id, int width_px, int height_px);
    const path_cell* find_path(int start_column, int start_row, int goal_column, int goal_row, int offset_x,
                               int offset_y, int ignored);
    void clear() override;
    int map_id() const { return map_id_; }

private:
    int map_id_ = 0;
    int scale_ = 1;
};

// "scene/%04d.blk"
std::string blk_file_name(int map_id);

}  // namespace game::map
