// Footprint polygons from coded frames.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/sprite/furniture.h"
#include "tests/sprite/sprite_support.h"

using namespace sprite;

namespace {

// A frame whose opaque pixels are given by a predicate.
struct Frame {
    WSprite spr;
    template <class F>
    Frame(int w, int h, F opaque) {
        zgpw::GzSprite s;
        zgpw::GzFrame f;
        f.present = true;
        f.w = w;
        f.h = h;
        f.pixels.resize(size_t(w * h));
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                if (opaque(i, j)) f.pixels[size_t(j * w + i)] = zgpw::Pixel{1, 0, 1, 0};
        s.frames = {f};
        const auto b = zgpw::write_gz(s);
        EXPECT_EQ(spr.LoadMemory("f.zgp", b.data(), b.size()), 0);
    }
    const SpriteFrameData& rec() const { return *spr.frame(); }
};

std::vector<int> pts(const furniture_poly& p) { return {p.x0, p.y0, p.x1, p.y1, p.x2, p.y2, p.x3, p.y3}; }

}  // namespace

TEST(Furniture, Box) {
    Frame f5(5, 5, [](int, int) { return true; });
    EXPECT_EQ(pts(GetFurniturePolyBox(f5.rec())), (std::vector<int>{-2, -2, -2, 3, 3, 3, 3, -2}));
    Frame f(10, 6, [](int, int) { return true; });
    furniture_poly p = GetFurniturePolyBox(f.rec());
    MirrorFurniturePoly(p);
    EXPECT_EQ(pts(p), (std::vector<int>{-5, 3, 5, 3, 5, -3, -5, -3}));
}

TEST(Furniture, CornersOfADiamond) {
    // A diamond centred at (50, 40): |x - 50| / 2 + |y - 40| <= 20.
    Frame f(101, 81, [](int x, int y) { return std::abs(x - 50) + 2 * std::abs(y - 40) <= 40; });
    const furniture_poly c = GetFurniturePolyCorners(f.rec());
    // left (10, 40), bottom (50, 60), top (50, 20); right completes the parallelogram.
    EXPECT_EQ(pts(c), (std::vector<int>{10, 40, 50, 60, 90, 40, 50, 20}));
    // Filled, each row is one run: the right scan sees the left edge too, the
    // edges are parallel and the box is the answer.
    EXPECT_EQ(pts(GetFurniturePolyEdges(f.rec())), pts(GetFurniturePolyBox(f.rec())));
    // Its outline has a left and a right run on each row: the edges meet at the top.
    Frame outline(101, 81, [](int x, int y) {
        const int d = std::abs(x - 50) + 2 * std::abs(y - 40);
        return d >= 38 && d <= 40;
    });
    const furniture_poly e = GetFurniturePolyEdges(outline.rec());
    EXPECT_EQ(e.x1, 50);
    EXPECT_EQ(e.y1, 60);
    EXPECT_NEAR(e.x0, 11, 3);
    EXPECT_NEAR(e.y0, 40, 3);
    EXPECT_NEAR(e.x2, 88, 3);
    EXPECT_NEAR(e.y2, 40, 3);
    EXPECT_NEAR(e.x3, 50, 5);  // the right scan reads run starts, the inner side of the outline
    EXPECT_NEAR(e.y3, 20, 3);
}

TEST(Furniture, DegenerateFrames) {
    // No opaque pixel: corners from the scans' defaults, edges fall back to the box.
    Frame empty(12, 8, [](int, int) { return false; });
    EXPECT_EQ(pts(GetFurniturePolyCorners(empty.rec())), (std::vector<int>{12, 8, 0, 0, -12, -8, 0, 0}));
    EXPECT_EQ(pts(GetFurniturePolyEdges(empty.rec())), pts(GetFurniturePolyBox(empty.rec())));
    // One opaque row at row 0: seen by the top scan only.
    Frame top(12, 8, [](int x, int y) { return y == 0 && x >= 3; });
    const furniture_poly c = GetFurniturePolyCorners(top.rec());
    EXPECT_EQ(c.x3, 3);
    EXPECT_EQ(c.y3, 0);
    EXPECT_EQ(c.x1, 0);
    EXPECT_EQ(c.y1, 0);
    // A one-pixel column: every candidate shares the bottom point's column.
    Frame column(40, 80, [](int x, int) { return x == 7; });
    EXPECT_EQ(pts(GetFurniturePolyEdges(column.rec())), pts(GetFurniturePolyBox(column.rec())));
    // Candidates nearer than 30 pixels never count: a small frame gives the box.
    Frame small(20, 20, [](int, int) { return true; });
    EXPECT_EQ(pts(GetFurniturePolyEdges(small.rec())), pts(GetFurniturePolyBox(small.rec())));
}

TEST(Furniture, MirrorTwiceRestoresAndFarCornersDoNotOverflow) {
    const int32_t low = INT32_MIN + 10;
    const struct {
        const char* what;
        furniture_poly p;
    } cases[] = {
        {"diamond", {10, 40, 50, 60, 88, 40, 50, 20}},
        {"even box", {-5, -3, -5, 3, 5, 3, 5, -3}},
        {"far top corner", {3, 1000, 40, 70, 77, 1000, 40, low}},
        {"far corner to the left", {3, 30, 40, 70, 77, 30, low, 5}},
    };
    for (const auto& c : cases) {
        furniture_poly p = c.p;
        MirrorFurniturePoly(p);
        // x0, x2, y1 and y3 stay; the others reflect.
        EXPECT_EQ(p.x0, c.p.x0) << c.what;
        EXPECT_EQ(p.x2, c.p.x2) << c.what;
        EXPECT_EQ(p.y1, c.p.y1) << c.what;
        EXPECT_EQ(p.y3, c.p.y3) << c.what;
        MirrorFurniturePoly(p);
        EXPECT_EQ(pts(p), pts(c.p)) << c.what;
    }
}
