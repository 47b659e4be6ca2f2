#pragma once
// A plain Dijkstra over the obstacle grid's move rules, as the reference for
// the A* search: sideways 1, up or down 2, and the four long diagonals
// (two columns, one row) for 3 when the four cells beside them are free.
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "game/map/pathfind.h"

namespace grid_ref {

struct step {
    int dc, dr, cost;
};

// The moves from (c, r) that the rules allow on a grid where blocked(c, r)
// answers for every cell inside (the border is blocked).
template <class Blocked>
void moves(int c, int r, Blocked blocked, std::vector<step>& out) {
    out.clear();
    const step orth[4] = {{0, -1, 2}, {0, 1, 2}, {-1, 0, 1}, {1, 0, 1}};
    for (const step& s : orth)
        if (!blocked(c + s.dc, r + s.dr)) out.push_back(s);
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
            if (blocked(c + sx, r + sy) || blocked(c + sx, r) || blocked(c + 2 * sx, r) || blocked(c, r + sy)) continue;
            if (!blocked(c + 2 * sx, r + sy)) out.push_back({2 * sx, sy, 3});
        }
}

// Distances from (sc, sr) to every cell (-1 unreachable), over a grid of
// width x height cells with the given blocked test.
inline std::vector<int> dijkstra(int width, int height, const std::function<bool(int, int)>& blocked, int sc, int sr,
                                 int64_t* pops = nullptr) {
    std::vector<int> dist(size_t(width) * size_t(height), -1);
    using item = std::pair<int, int>;  // cost, cell
    std::priority_queue<item, std::vector<item>, std::greater<>> q;
    dist[size_t(sr) * width + sc] = 0;
    q.push({0, sr * width + sc});
    std::vector<step> ms;
    std::vector<char> done(dist.size(), 0);
    while (!q.empty()) {
        auto [d, at] = q.top();
        q.pop();
        if (done[size_t(at)]) continue;
        done[size_t(at)] = 1;
        if (pops) ++*pops;
        const int c = at % width, r = at / width;
        moves(c, r, blocked, ms);
        for (const step& s : ms) {
            const int n = (r + s.dr) * width + c + s.dc;
            const int nd = d + s.cost;
            if (dist[size_t(n)] < 0 || nd < dist[size_t(n)]) {
                dist[size_t(n)] = nd;
                q.push({nd, n});
            }
        }
    }
    return dist;
}

}  // namespace grid_ref
