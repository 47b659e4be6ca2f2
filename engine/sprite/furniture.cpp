// Footprint polygons from row scans of a coded frame.
#include "engine/sprite/furniture.h"

#include <cmath>
#include <cstdio>

#include "engine/zek/console.h"

namespace sprite {

namespace {

struct Pt {
    int x, y;
};

// First (or last) start of a run that is not a skip; -1 when the row has none.
int run_start(const SpriteFrameData& f, int row, bool last) {
    // The row test lets callers pass any row number; a frame without line data answers -1 for each
    // row.
    if (!f.lines || row < 0 || row >= f.h) return -1;
    const uint8_t* line = f.lines[row];
    if (is_repeat_line(line)) line = f.lines[row - 1];
    int found = -1;
    walk_line(line, f.w, [&](int x, int, int, int, int, const uint8_t*) {
        // x is where a run begins, so with last set the result is the start of the last run, not
        // its right end.
        if (found < 0 || last) found = x;
    });
    return found;
}

// The lowest row with a pixel, at the start of its first run. Row 0 is not searched here, unlike
// in top_point, and {0, 0} stands for nothing found.
Pt bottom_point(const SpriteFrameData& f) {
    for (int r = f.h - 1; r >= 1; --r)
        if (const int x = run_start(f, r, false); x >= 0) return {x, r};
    return {0, 0};
}

Pt top_point(const SpriteFrameData& f) {
    for (int r = 0; r < f.h; ++r)
        if (const int x = run_start(f, r, false); x >= 0) return {x, r};
    return {0, 0};
}

// Scans upward with a strict comparison, so among equal columns the lowest row wins. With no pixel
// in the searched rows the result stays {w, h}.
Pt leftmost_point(const SpriteFrameData& f) {
    Pt best{f.w, f.h};
    bool any = false;
    for (int r = f.h - 1; r >= 1; --r) {
        const int x = run_start(f, r, false);
        if (x < 0) continue;
        if (!any || x < best.x) best = {x, r};
        any = true;
    }
    return best;
}

// Points this close to b are left out because a single pixel step there changes the slope
// strongly. The limit is exclusive: an offset of (18,24) is exactly 30 away and still counts.
bool near(Pt b, int x, int row) { return std::hypot(double(x - b.x), double(row - b.y)) < 30.0; }

// Picks the start point with the smallest slope from b that is not negative. Rows grow downward
// and b is the lowest point, so such points lie to its left: b=(100,90) and (20,50) give -40/-80 =
// 0.5. On a tie the higher row wins, as it is met later.
Pt left_edge(const SpriteFrameData& f, Pt b) {
    Pt out{0, 0};
    double best = 100.0;
    for (int r = f.h - 2; r >= 1; --r) {
        const int x = run_start(f, r, false);
        if (x < 0 || near(b, x, r) || x == b.x) continue;
        const double s = double(r - b.y) / double(x - b.x);
        if (s >= 0.0 && s <= best) {
            best = s;
            out = {x, r};
        }
    }
    return out;
}

// Searches only the lower half of the frame and keeps the largest slope. To the right of b slopes
// are negative, so the flattest line wins: b=(100,90) and (180,50) give -0.5.
Pt right_edge(const SpriteFrameData& f, Pt b) {
    Pt out{0, 0};
    double best = -100.0;
    for (int r = f.h - 2; r >= f.h / 2 + 1; --r) {
        const int x = run_start(f, r, true);
        if (x < 0 || near(b, x, r) || x == b.x) continue;
        const double s = double(r - b.y) / double(x - b.x);
        if (s >= best) {
            best = s;
            out = {x, r};
        }
    }
    return out;
}

// Converting a double outside the int32_t range, or a NaN, is undefined in C++, so this is asked
// before the casts.
bool fits_int(double v) { return std::isfinite(v) && v > -2147483648.0 && v < 2147483648.0; }

}  // namespace

furniture_poly GetFurniturePolyBox(const SpriteFrameData& f) {
    const int a = f.w, b = f.h;
    // Subtracting the half instead of using it twice keeps odd sizes whole: w=5 runs from -2 to 3.
    return furniture_poly{-(a / 2), -(b / 2), -(a / 2), b - b / 2, a - a / 2, b - b / 2, a - a / 2, -(b / 2)};
}

furniture_poly GetFurniturePolyEdges(const SpriteFrameData& f) {
    // In a frame with no pixels B, L and R are all {0, 0}; the shared column then leads to the
    // box.
    const Pt B = bottom_point(f);
    const Pt L = left_edge(f, B);
    const Pt R = right_edge(f, B);
    // A shared column or parallel edges leave the fourth corner undefined.
    if (R.x == B.x || B.x == L.x) return GetFurniturePolyBox(f);
    const double mR = double(R.y - B.y) / double(R.x - B.x);
    const double mL = double(B.y - L.y) / double(B.x - L.x);
    if (mR == mL) return GetFurniturePolyBox(f);
    // The fourth corner is where the line through L parallel to B-R meets the line through R
    // parallel to L-B. With L=(20,50), B=(100,90), R=(180,50) the slopes are 0.5 and -0.5, giving
    // tx=100 and ty=10.
    const double tx = (R.y + L.x * mR - R.x * mL - L.y) / (mR - mL);
    const double ty = L.y + (tx - L.x) * mR;
    if (!fits_int(tx) || !fits_int(ty)) return GetFurniturePolyBox(f);
    return furniture_poly{L.x, L.y, B.x, B.y, R.x, R.y, int32_t(tx), int32_t(ty)};
}

furniture_poly GetFurniturePolyCorners(const SpriteFrameData& f) {
    const Pt T = top_point(f), B = bottom_point(f), L = leftmost_point(f);
    // Completes a parallelogram, so R may lie where the frame has no pixel, or outside it.
    // L=(20,50), B=(100,90), T=(100,10) give R=(180,50).
    const Pt R{B.x + T.x - L.x, B.y + T.y - L.y};
    char text[256];
    std::snprintf(text, sizeof text, "坐标:(%f,%f),(%f,%f),(%f,%f),(%f,%f)\n", double(L.x), double(L.y), double(B.x),
                  double(B.y), double(R.x), double(R.y), double(T.x), double(T.y));
    zek::ostream_cout& out = zek::console();
    out << text;
    out.flush();
    return furniture_poly{L.x, L.y, B.x, B.y, R.x, R.y, T.x, T.y};
}

// Mirrors left to right while keeping the corner order, so x0, x2, y1 and y3 stay. For
// (20,60),(80,90),(180,40),(120,10) the doubled centres are 200 and 100, giving
// (20,40),(120,90),(180,60),(80,10). Halving before doubling drops the odd unit of a sum.
void MirrorFurniturePoly(furniture_poly& p) {
    // The edge method's fourth corner may lie far out: the sums are taken in
    // 64 bits and the results wrap to 32 bits instead of overflowing.
    const int64_t A = ((int64_t(p.x0) + p.x2) / 2) * 2, B = ((int64_t(p.y1) + p.y3) / 2) * 2;
    p.y0 = int32_t(B - p.y0);
    p.x1 = int32_t(A - p.x1);
    p.y2 = int32_t(B - p.y2);
    p.x3 = int32_t(A - p.x3);
}

}  // namespace sprite
