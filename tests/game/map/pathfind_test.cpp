// Obstacle files and the A* search, checked against a plain Dijkstra.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "game/map/gamemap.h"
#include "game/map/map_file.h"
#include "game/map/pathfind.h"
#include "tests/game/map/grid_ref.h"
#include "tools/map/map_writer.h"

using game::map::kBorder;
using game::map::path_cell;
using game::map::path_finding;
using game::map::path_finding_ex;

namespace {

struct grid {
    int w, h;
    std::vector<uint8_t> blocked;  // map cells, row-major
    std::vector<uint8_t> file() const { return maptool::write_blk(w, h, blocked); }
};

grid random_grid(int w, int h, unsigned seed, int percent) {
    std::mt19937 rng(seed);
    grid g{w, h, std::vector<uint8_t>(size_t(w) * h, 0)};
    for (auto& c : g.blocked) c = int(rng() % 100) < percent;
    return g;
}

void load(path_finding_ex& pf, const grid& g, int id = 1) {
    const auto bytes = g.file();
    ASSERT_EQ(pf.load_blk_bytes(id, bytes.data(), bytes.size()), 0);
}

std::vector<path_cell> cells_of(const path_cell* p) {
    std::vector<path_cell> out;
    for (; p->column != 0 || p->row != 0; ++p) out.push_back(*p);
    return out;
}

// The cost of one allowed move from a to b, or -1.
int move_cost(const path_finding& pf, path_cell a, path_cell b) {
    std::vector<grid_ref::step> ms;
    grid_ref::moves(a.column, a.row, [&](int c, int r) { return pf.blocked(c, r); }, ms);
    for (const auto& s : ms)
        if (a.column + s.dc == b.column && a.row + s.dr == b.row) return s.cost;
    return -1;
}

std::vector<int> reference(const path_finding& pf, int sc, int sr) {
    return grid_ref::dijkstra(pf.width(), pf.height(), [&](int c, int r) { return pf.blocked(c, r); }, sc, sr);
}

}  // namespace

// Path cost against Dijkstra on written obstacle files; the raw path is made
// of allowed moves adding up to that cost, and the smoothed path keeps the
// endpoints with a clear line between its corners.
TEST(PathSearch, CostsMatchDijkstraOnWrittenFiles) {
    std::mt19937 rng(7);
    int reached = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const grid g = random_grid(23 + int(seed % 5), 17 + int(seed % 3), seed, 22);
        path_finding_ex fresh;
        load(fresh, g);
        for (int q = 0; q < 12; ++q) {
            auto pick = [&] {
                for (;;) {
                    const int c = kBorder + int(rng() % unsigned(g.w)), r = kBorder + int(rng() % unsigned(g.h));
                    if (!fresh.blocked(c, r)) return path_cell{c, r};
                }
            };
            const path_cell s = pick(), e = pick();
            path_finding_ex pf;
            load(pf, g);
            const std::vector<int> dist = reference(pf, s.column, s.row);
            const int want = dist[size_t(e.row) * pf.width() + e.column];
            // Unsmoothed on a fresh grid.
            const auto raw = cells_of(pf.path_finding::find_path(s.column, s.row, e.column, e.row, 0, 0, false));
            if (want < 0) continue;
            ++reached;
            ASSERT_EQ(pf.path_cost(), want) << "seed " << seed << " query " << q;
            ASSERT_FALSE(raw.empty());
            EXPECT_EQ(raw.front().column, s.column);
            EXPECT_EQ(raw.back().column, e.column);
            EXPECT_EQ(raw.back().row, e.row);
            int sum = 0;
            for (size_t i = 1; i < raw.size(); ++i) {
                const int c = move_cost(pf, raw[i - 1], raw[i]);
                ASSERT_GT(c, 0) << "illegal move in seed " << seed;
                sum += c;
            }
            EXPECT_EQ(sum, want);
            // Smoothed, through the saved grid.
            const auto smooth = cells_of(pf.find_path(s.column, s.row, e.column, e.row, 7, 11, 0));
            EXPECT_EQ(pf.path_cost(), want);
            ASSERT_GE(smooth.size(), s.column == e.column && s.row == e.row ? 1u : 2u);
            EXPECT_EQ(int(smooth.size()), pf.path_length());
            EXPECT_EQ(smooth.front().column, s.column);
            EXPECT_EQ(smooth.back().column, e.column);
            EXPECT_EQ(smooth.back().row, e.row);
            for (size_t i = 1; i < smooth.size(); ++i)
                EXPECT_FALSE(pf.line_blocked(smooth[i - 1], smooth[i], 7, 11));
        }
    }
    EXPECT_GT(reached, 60);
}

TEST(PathSearch, FreeGridEstimatesAndCosts) {
    path_finding_ex pf;
    pf.make_free_grid(5, 800, 600);
    EXPECT_EQ(path_finding::heuristic(4, 4), 6);
    pf.find_path(10, 10, 14, 12, 0, 0, 0);
    EXPECT_EQ(pf.path_cost(), 6);  // two diagonal steps
    pf.find_path(10, 10, 10, 13, 0, 0, 0);
    EXPECT_EQ(pf.path_cost(), 6);  // three vertical steps
    // Start and goal alike: a path of one cell.
    const auto one = cells_of(pf.find_path(9, 9, 9, 9, 0, 0, 0));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(pf.path_length(), 1);
    EXPECT_EQ(pf.path_cost(), 0);
}

// A goal in a closed room: the path ends on the reachable cell closest to
// the goal by the estimate.
TEST(PathSearch, NoPathEndsClosestByEstimate) {
    grid g{30, 20, std::vector<uint8_t>(600, 0)};
    for (int c = 18; c <= 26; ++c) g.blocked[size_t(6 * 30 + c)] = g.blocked[size_t(14 * 30 + c)] = 1;
    for (int r = 6; r <= 14; ++r) g.blocked[size_t(r * 30 + 18)] = g.blocked[size_t(r * 30 + 26)] = 1;
    path_finding_ex pf;
    load(pf, g);
    const int gc = 22 + kBorder, gr = 10 + kBorder;
    const auto dist = reference(pf, 3, 3);
    int best = 1 << 30;
    for (int r = 0; r < pf.height(); ++r)
        for (int c = 0; c < pf.width(); ++c)
            if (dist[size_t(r) * pf.width() + c] >= 0)
                best = std::min(best, path_finding::heuristic(std::abs(gc - c), 2 * std::abs(gr - r)));
    const auto p = cells_of(pf.find_path(3, 3, gc, gr, 0, 0, 0));
    ASSERT_FALSE(p.empty());
    const path_cell end = p.back();
    EXPECT_EQ(path_finding::heuristic(std::abs(gc - end.column), 2 * std::abs(gr - end.row)), best);
    EXPECT_EQ(pf.path_cost(), dist[size_t(end.row) * pf.width() + end.column]);
}

// Start, goal and border cases, and the move rules.
TEST(PathSearch, CaseTable) {
    struct wall {
        int c0, r0, c1, r1;
    };
    struct row {
        const char* what;
        std::vector<wall> walls;  // map cells
        path_cell start, goal;    // grid cells
        bool want_path;
        path_cell want_first;     // checked when column > 0
        int want_cost;            // checked when >= 0
    };
    const std::vector<row> table = {
        {"open line sideways", {}, {4, 4}, {9, 4}, true, {4, 4}, 5},
        // The rings are searched left, right, top, bottom for each offset from -j.
        {"start on a wall, free cell 3 rings away", {{0, 0, 8, 8}}, {8, 8}, {20, 8}, true, {11, 5}, -1},
        {"start deep in a wall walks to the goal", {{0, 0, 14, 14}}, {10, 10}, {24, 10}, true, {17, 10}, -1},
        {"goal on a wall moves toward the start", {{10, 0, 24, 19}}, {4, 4}, {20, 4}, true, {4, 4}, -1},
        {"goal walled in with no way out", {{0, 0, 25, 19}}, {27, 4}, {8, 8}, false, {0, 0}, -1},
        {"start outside the grid is clamped", {}, {-7, -9}, {6, 5}, true, {2, 2}, -1},
        {"border goal is moved inside", {}, {6, 6}, {0, 6}, true, {6, 6}, 6},  // to (2, 4)
        {"diagonal needs its four side cells", {{3, 2, 3, 2}}, {4, 4}, {6, 5}, true, {4, 4}, 4},
        {"diagonal when the sides are free", {}, {4, 4}, {6, 5}, true, {4, 4}, 3},
    };
    for (const row& t : table) {
        SCOPED_TRACE(t.what);
        grid g{26, 20, std::vector<uint8_t>(520, 0)};
        for (const wall& w : t.walls)
            for (int r = w.r0; r <= w.r1; ++r)
                for (int c = w.c0; c <= w.c1; ++c) g.blocked[size_t(r * 26 + c)] = 1;
        path_finding_ex pf;
        load(pf, g);
        const auto p = cells_of(pf.find_path(t.start.column, t.start.row, t.goal.column, t.goal.row, 0, 0, 0));
        EXPECT_EQ(!p.empty(), t.want_path);
        if (p.empty()) continue;
        for (const auto& c : p) EXPECT_FALSE(pf.blocked(c.column, c.row)) << c.column << "," << c.row;
        if (t.want_first.column > 0) {
            EXPECT_EQ(p.front().column, t.want_first.column);
            EXPECT_EQ(p.front().row, t.want_first.row);
        }
        if (t.want_cost >= 0) {
            EXPECT_EQ(pf.path_cost(), t.want_cost);
        }
    }
}

TEST(PathSearch, UnsetGridIsNeverSearched) {
    path_finding_ex constructed;
    EXPECT_FALSE(constructed.grid_set());
    EXPECT_EQ(constructed.find_path(10, 10, 20, 20, 0, 0, 0)->column, 0);
    EXPECT_EQ(constructed.path_cost(), -1);

    path_finding_ex failed;
    const std::vector<uint8_t> wrong = {'0', '.', '1', 'X', 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(failed.load_blk_bytes(9, wrong.data(), wrong.size()), 1);
    EXPECT_EQ(failed.find_path(3, 3, 4, 4, 0, 0, 0)->column, 0);
    int c = 3, r = 3;
    EXPECT_FALSE(failed.find_nearest_notblock(&c, &r, 5));
    failed.set_obs(0, 0, 3, 3, 0);  // nothing to write
    EXPECT_EQ(failed.find_patrol_cell(3, 5, 5).column, -1);
}

TEST(ObstacleFile, CellPairsAndBadSizes) {
    // 3 x 2 cells: byte 0 holds (0,0) and (1,0), byte 1 (2,0) and (0,1).
    const std::vector<uint8_t> f = {'0', '.', '1', 'B', 3, 0, 0, 0, 2, 0, 0, 0, 0x10, 0x01, 0x00};
    path_finding_ex pf;
    ASSERT_EQ(pf.load_blk_bytes(1, f.data(), f.size()), 0);
    EXPECT_EQ(pf.width(), 7);
    EXPECT_EQ(pf.height(), 6);
    EXPECT_TRUE(pf.blocked(2, 2));
    EXPECT_FALSE(pf.blocked(3, 2));
    EXPECT_FALSE(pf.blocked(4, 2));
    EXPECT_TRUE(pf.blocked(2, 3));
    EXPECT_FALSE(pf.blocked(3, 3));
    EXPECT_FALSE(pf.blocked(4, 3));
    EXPECT_EQ(pf.capacity(), 6);
    // 3 x 3: four bytes for nine cells; the last cell has no data and stays
    // blocked.
    const std::vector<uint8_t> odd = {'0', '.', '1', 'B', 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    path_finding_ex o;
    ASSERT_EQ(o.load_blk_bytes(1, odd.data(), odd.size()), 0);
    EXPECT_FALSE(o.blocked(3, 4));
    EXPECT_TRUE(o.blocked(4, 4));

    auto header = [](int32_t w, int32_t h, size_t body) {
        std::vector<uint8_t> v = {'0', '.', '1', 'B'};
        for (int32_t x : {w, h})
            for (int i = 0; i < 4; ++i) v.push_back(uint8_t(uint32_t(x) >> (8 * i)));
        v.resize(v.size() + body, 0);
        return v;
    };
    for (const auto& bad : {header(0, 5, 10), header(-4, 5, 10), header(4, -1, 10), header(40000, 2, 10),
                            header(4000, 4000, 10), header(10, 10, 49), std::vector<uint8_t>{'0', '.', '1'}}) {
        path_finding_ex b;
        EXPECT_EQ(b.load_blk_bytes(1, bad.data(), bad.size()), 1);
        EXPECT_FALSE(b.grid_set());
    }
}

TEST(ObstacleFile, MarksKeepTheBorderClosedAndSurviveReload) {
    const std::string root = ::testing::TempDir() + "/blk_marks";
    const grid g{10, 8, std::vector<uint8_t>(80, 0)};
    ASSERT_TRUE(maptool::write_file(root + "/" + game::map::blk_file_name(77), g.file()));
    game::map::set_file_opener(game::map::folder_opener(root));
    path_finding_ex pf;
    ASSERT_EQ(pf.load_blk(77), 0);
    ASSERT_EQ(pf.load_blk(78), 1);  // missing file
    ASSERT_EQ(pf.load_blk(77), 0);
    pf.set_obs(-5, -5, 2, 1, -1);  // reaches past the border: clamped inside
    for (int c = 0; c < pf.width(); ++c) {
        EXPECT_TRUE(pf.blocked(c, 0));
        EXPECT_TRUE(pf.blocked(c, 1));
    }
    EXPECT_TRUE(pf.blocked(2, 2));
    EXPECT_TRUE(pf.blocked(4, 3));
    EXPECT_FALSE(pf.blocked(5, 3));
    pf.set_obs(-3, 0, 20, 0, 0);  // freeing can't open the border either
    EXPECT_TRUE(pf.blocked(1, 2));
    EXPECT_TRUE(pf.blocked(pf.width() - 2, 2));
    pf.set_obs(0, 0, 0, 0, -1);
    EXPECT_EQ(pf.load_blk(77), 0);  // same id: nothing read, marks kept
    EXPECT_TRUE(pf.blocked(2, 2));
    // A footprint over the whole grid leaves the border closed.
    pf.mark_quad({-100, -100}, {-100, 400}, {400, 400}, {400, -100}, 0, 0, false);
    EXPECT_TRUE(pf.blocked(1, 5));
    EXPECT_FALSE(pf.blocked(2, 2));
    pf.mark_quad({20, 20}, {20, 60}, {60, 60}, {60, 20}, 0, 0, true);
    EXPECT_TRUE(pf.blocked(4, 4));
    EXPECT_TRUE(pf.blocked(5, 5));
    EXPECT_FALSE(pf.blocked(7, 7));
    // The search never leaves the grid, whatever was marked.
    const auto p = cells_of(pf.find_path(2, 2, pf.width() - 3, pf.height() - 3, 0, 0, 0));
    ASSERT_FALSE(p.empty());
    for (const auto& c : p) EXPECT_TRUE(c.column >= 2 && c.row >= 2 && c.column < pf.width() - 2 && c.row < pf.height() - 2);
    game::map::set_file_opener({});
}

TEST(ObstacleFile, NearestFreeAndPatrol) {
    path_finding_ex pf;
    pf.make_free_grid(1, 400, 400);
    int c = 10, r = 10;
    ASSERT_TRUE(pf.find_nearest_notblock(&c, &r, 3));
    EXPECT_FALSE(c == 10 && r == 10);  // never the centre
    EXPECT_EQ(c, 9);
    EXPECT_EQ(r, 9);

    game::map::gamemap m;
    m.obstacles().make_free_grid(1, 2000, 2000);
    const auto p = m.find_patrol_pos(100, 100, 3);
    EXPECT_EQ(p.x, 180);
    EXPECT_EQ(p.y, 180);
    // Every diagonal blocked after two steps: (-1, -1), that is (-60, -60).
    for (int d : {-3, 3}) {
        m.obstacles().set_obs(5 + d, 5 + d, 5 + d, 5 + d, -1);
        m.obstacles().set_obs(5 - d, 5 + d, 5 - d, 5 + d, -1);
    }
    const auto q = m.find_patrol_pos(100, 100, 3);
    EXPECT_EQ(q.x, -60);
    EXPECT_EQ(q.y, -60);
}

// Line of sight between cell corners plus an in-cell offset; the line's y at
// a column boundary is y1 + (x - x1) * (y2 - y1) / (x2 - x1), one truncating
// division after the product.
TEST(PathSearch, LineOfSightRule) {
    path_finding_ex pf;
    pf.make_free_grid(1, 400, 400);
    // From (2,2) to (7,4) with offset (0, 19): at x = 60 (boundary 3),
    // y = 59 + 20 * 40 / 100 = 67 -> row 3; at boundary 5, y = 59 + 60*40/100 = 83 -> row 4.
    pf.set_obs(1, 2, 1, 2, -1);  // map cell (1,2) = grid (3,4)
    EXPECT_FALSE(pf.line_blocked({2, 2}, {7, 4}, 0, 19));
    pf.set_obs(1, 1, 1, 1, -1);  // grid (3,3): on the line at boundary 3
    EXPECT_TRUE(pf.line_blocked({2, 2}, {7, 4}, 0, 19));
    EXPECT_TRUE(pf.line_blocked({7, 4}, {2, 2}, 0, 19));  // either direction
}
