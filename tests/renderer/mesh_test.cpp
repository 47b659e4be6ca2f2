// Grid meshes: the grid's layout, the actions' clocks, the page turn drawn
// under Xvfb, the blinds staying inside the grid, deletion while queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/graph.h"
#include "renderer/image.h"
#include "renderer/mesh.h"
#include "tests/renderer/renderer_fixture.h"

using namespace lumrend;
using lumrend_test::GlTest;
using lumrend_test::Picture;

TEST(Mesh, GridOfSharedVertices) {
    mesh m(1, 800, 600, 16, 12, false);
    EXPECT_EQ(m.vertices.size(), 221u);
    EXPECT_EQ(m.indices.size(), 1152u);
    EXPECT_FLOAT_EQ(m.vertices[1].x, 50.0f);
    EXPECT_FLOAT_EQ(m.vertices[17].y, 50.0f);
    EXPECT_FLOAT_EQ(m.vertices[220].u, 1.0f);
    const uint16_t first[6] = {0, 1, 17, 1, 18, 17};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.indices[size_t(i)], first[i]);
    mesh flipped(2, 800, 600, 16, 12, true);
    EXPECT_EQ(flipped.indices[0], 11 * 17);  // the bottom-left cell first
    EXPECT_EQ(flipped.indices[2], 12 * 17);
    mesh huge(3, 800, 600, 300, 300, false);  // 90,601 vertices: no 16-bit grid
    EXPECT_TRUE(huge.vertices.empty());
    EXPECT_TRUE(huge.indices.empty());
}

TEST(Mesh, ActionsAdvanceOnlyWhenDrawnAndFinishOnce) {
    const int id = mesh_creategrid(800, 600, 16, 12, false);
    EXPECT_EQ(mesh_creategrid(10, 10, 1, 1, false), id + 1);
    mesh* m = find_mesh(id);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mesh_setaction(id, "pageup", 1), 0);
    EXPECT_EQ(mesh_setaction(999, "pageup", 1), -1);
    int draws = 0;
    while (m->advance(0.1f)) ++draws;  // 200 ms frames count 0.1 s each
    EXPECT_EQ(draws, 9);               // the 10th draw passes 1 s in single precision
    EXPECT_EQ(mesh_isend(id), 1);
    EXPECT_EQ(mesh_setaction(id, "pageup", 5), 0);
    EXPECT_EQ(mesh_isend(id), 1);  // the finished flag stays
    EXPECT_EQ(mesh_setaction(id, "wave", 1), 0);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(m->advance(0.1f));
    // The blinds move the top edge of every row inside the grid's own
    // vertices (ASan would see a write past them).
    EXPECT_EQ(mesh_setaction(id + 1, "blink", 1), 0);
    mesh* b = find_mesh(id + 1);
    EXPECT_TRUE(b->advance(0.5f));
    EXPECT_FLOAT_EQ(b->vertices[0].y, 5.0f);
    EXPECT_FLOAT_EQ(b->vertices[0].v, 0.5f);
    EXPECT_FLOAT_EQ(b->vertices[2].y, 10.0f);  // bottom edge stays
    EXPECT_FALSE(b->advance(0.6f));
    EXPECT_EQ(mesh_isend(id + 1), 1);
    EXPECT_EQ(mesh_delete(id), 0);
    EXPECT_EQ(mesh_delete(id), 0);
    EXPECT_EQ(mesh_isend(id), -1);
    close_mesh();
    EXPECT_EQ(find_mesh(id + 1), nullptr);
}

namespace {

// Four quadrants of a w x h picture: red on the left, green at the top, a
// little blue everywhere.
void fill_quadrants(lumrend::image_buffer& img, int w, int h) {
    img.allocate(w, h, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.row(y) + x * 4;
            p[0] = x < w / 2 ? 255 : 0;
            p[1] = y < h / 2 ? 255 : 0;
            p[2] = 60;
            p[3] = 255;
        }
}

}  // namespace

TEST_F(GlTest, PageTurnStartsAsTheFlatPictureAndEnds) {
    window_render_gl* r = start_device();
    image_buffer img;
    fill_quadrants(img, W, H);
    texture_gl t;
    ASSERT_TRUE(upload_image(img, t));
    const int id = mesh_creategrid(W, H, 16, 12, false);
    mesh_setaction(id, "pageup", 100);
    mesh* m = find_mesh(id);
    set_frame_delta(16);
    r->begin_frame();
    r->mesh_item(0, 0, W, H, &t, m, m->vertex_name());
    r->end_frame();
    EXPECT_EQ(r->draw_calls(), 1);
    const Picture p = read_back();
    // Nearly no time has passed: the page lies flat and fills the screen.
    EXPECT_EQ(p.at(W / 4, H / 4), 0xFFFF3Cu);
    EXPECT_EQ(p.at(3 * W / 4, H / 4), 0x00FF3Cu);
    EXPECT_EQ(p.at(W / 4, 3 * H / 4), 0xFF003Cu);
    EXPECT_EQ(p.at(3 * W / 4, 3 * H / 4), 0x00003Cu);
    // Half way through, the bottom has rolled up over the page: the
    // bottom-left corner of the screen now shows the clear colour.
    m->elapsed = 50;
    r->begin_frame();
    r->mesh_item(0, 0, W, H, &t, m, m->vertex_name());
    r->end_frame();
    EXPECT_EQ(read_back().at(2, H - 3), 0u);
    // Deleted while queued: drawn first, then gone.
    r->begin_frame();
    r->mesh_item(0, 0, W, H, &t, m, m->vertex_name());
    mesh_delete(id);
    r->end_frame();
    EXPECT_EQ(r->draw_calls(), 1);
    // After a device rebuild the grid makes its buffers again.
    const int again = mesh_creategrid(W, H, 4, 4, false);
    mesh* n = find_mesh(again);
    r->begin_frame();
    r->mesh_item(0, 0, W, H, &t, n, n->vertex_name());
    r->end_frame();
    EXPECT_NE(n->vbo, 0u);
    mesh_resetdevice();
    EXPECT_EQ(n->vbo, 0u);
    r->begin_frame();
    r->mesh_item(0, 0, W, H, &t, n, n->vertex_name());
    r->end_frame();
    EXPECT_NE(n->vbo, 0u);
    EXPECT_EQ(read_back().at(W / 4, H / 4), 0xFFFF3Cu);
    close_mesh();
    r->begin_frame();
    r->end_frame();
    set_frame_delta(0);
}

namespace {

// The page turn computed on the CPU: the grid's vertices moved as the roll
// moves them, seen by the 60-degree camera that shows the flat page at the
// size of the screen, rasterised with a depth buffer (nearest wins), the
// texture sampled with perspective-correct coordinates. Pixels within a
// pixel and a half of any triangle's edge, near the picture's quadrant
// borders or where two surfaces lie at nearly the same depth are left out.
struct Reference {
    static constexpr uint32_t kUnsure = 0xFFFFFFFFu;
    std::vector<uint32_t> px;
    int page = 0, clear = 0;
};

Reference page_turn_reference(const mesh& m, int W, int H, double time) {
    const double h = H, w = W;
    const double radius = h / 8.0, pi = 3.14159265, front = time * (h + pi * radius);
    const double z_eye = h / 1.1566, n = 10.0, f = z_eye + static_cast<double>(H / 2);
    const double cot = 1.0 / std::tan(30.0 * pi / 180.0), aspect = w / h;
    struct P {
        double sx, sy, z, iw, uw, vw;
    };
    std::vector<P> pts;
    for (const quad_vertex& v : m.vertices) {
        double y = h - v.y, z = 0;
        if (y < front) {
            const double d = front - y, angle = d / radius;
            if (angle < pi) {
                y = front - std::sin(angle) * radius;
                z = radius - std::cos(angle) * radius;
            } else {
                y = front + (d - pi * radius);
                z = 2.0 * radius;
            }
        }
        const double vx = v.x - w / 2, vy = y - h / 2, vz = z - z_eye;
        const double cw = -vz;
        const double nx = cot / aspect * vx / cw, ny = cot * vy / cw;
        const double nz = (-(f + n) / (f - n) * vz - 2.0 * n * f / (f - n)) / cw;
        pts.push_back({(nx + 1) / 2 * w, h - (ny + 1) / 2 * h, nz, 1 / cw, v.u / cw, v.v / cw});
    }
    const size_t N = size_t(W) * size_t(H);
    std::vector<double> best(N, 1e9), second(N, 1e9);
    std::vector<double> u(N), vv(N);
    std::vector<char> edge(N, 0);
    constexpr double margin = 1.5;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const P& a = pts[m.indices[t]];
        const P& b = pts[m.indices[t + 1]];
        const P& c = pts[m.indices[t + 2]];
        const double area = (b.sx - a.sx) * (c.sy - a.sy) - (b.sy - a.sy) * (c.sx - a.sx);
        if (std::fabs(area) < 1e-9) continue;
        // Distances of a point to the three edges, positive inside.
        auto dist = [&](const P& p, const P& q, double x, double y) {
            const double e = ((q.sx - p.sx) * (y - p.sy) - (q.sy - p.sy) * (x - p.sx)) * (area > 0 ? 1 : -1);
            return e / std::hypot(q.sx - p.sx, q.sy - p.sy);
        };
        const int x0 = std::max(0, int(std::floor(std::min({a.sx, b.sx, c.sx}) - 2)));
        const int x1 = std::min(W - 1, int(std::ceil(std::max({a.sx, b.sx, c.sx}) + 2)));
        const int y0 = std::max(0, int(std::floor(std::min({a.sy, b.sy, c.sy}) - 2)));
        const int y1 = std::min(H - 1, int(std::ceil(std::max({a.sy, b.sy, c.sy}) + 2)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double da = dist(b, c, px, py), db = dist(c, a, px, py), dc = dist(a, b, px, py);
                const double lo = std::min({da, db, dc});
                if (lo < -margin) continue;
                const size_t i = size_t(y) * size_t(W) + size_t(x);
                if (lo < margin) {
                    edge[i] = 1;
                    continue;
                }
                // Barycentric weights in screen space.
                const double wa = ((b.sx - px) * (c.sy - py) - (b.sy - py) * (c.sx - px)) / area;
                const double wb = ((c.sx - px) * (a.sy - py) - (c.sy - py) * (a.sx - px)) / area;
                const double wc = 1 - wa - wb;
                const double z = wa * a.z + wb * b.z + wc * c.z;
                const double iw = wa * a.iw + wb * b.iw + wc * c.iw;
                if (z < best[i]) {
                    second[i] = best[i];
                    best[i] = z;
                    u[i] = (wa * a.uw + wb * b.uw + wc * c.uw) / iw;
                    vv[i] = (wa * a.vw + wb * b.vw + wc * c.vw) / iw;
                } else if (z < second[i]) {
                    second[i] = z;
                }
            }
    }
    Reference ref;
    ref.px.assign(N, Reference::kUnsure);
    for (size_t i = 0; i < N; ++i) {
        if (edge[i]) continue;
        if (best[i] > 1e8) {
            ref.px[i] = 0;  // the clear colour
            ++ref.clear;
            continue;
        }
        if (second[i] - best[i] < 1e-4) continue;
        if (std::fabs(u[i] - 0.5) * w < 2 || std::fabs(vv[i] - 0.5) * h < 2) continue;
        ref.px[i] = (u[i] < 0.5 ? 0xFF0000u : 0) | (vv[i] < 0.5 ? 0x00FF00u : 0) | 0x3Cu;
        ++ref.page;
    }
    return ref;
}

}  // namespace

TEST_F(GlTest, PageTurnMatchesTheComputedRollAtEveryStage) {
    window_render_gl* r = start_device();
    image_buffer img;
    fill_quadrants(img, W, H);
    texture_gl t;
    ASSERT_TRUE(upload_image(img, t));
    const int id = mesh_creategrid(W, H, 16, 12, false);
    mesh_setaction(id, "pageup", 100);
    mesh* m = find_mesh(id);
    set_frame_delta(0);  // the test sets the clock
    for (const double stage : {0.0, 0.2, 0.45, 0.7, 0.9}) {
        m->elapsed = static_cast<float>(stage * 100);
        r->begin_frame();
        r->mesh_item(0, 0, W, H, &t, m, m->vertex_name());
        r->end_frame();
        const Picture got = read_back();
        const Reference ref = page_turn_reference(*m, W, H, stage);
        // Most of the screen is decided, and the roll shows both paper and,
        // once it has risen, the cleared screen below it.
        EXPECT_GT(ref.page + ref.clear, W * H / 2) << "stage " << stage;
        if (stage >= 0.45) {
            EXPECT_GT(ref.clear, W * H / 10) << "stage " << stage;
        }
        int bad = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint32_t want = ref.px[size_t(y) * size_t(W) + size_t(x)];
                if (want == Reference::kUnsure || got.at(x, y) == want) continue;
                if (++bad <= 5)
                    ADD_FAILURE() << "stage " << stage << " at (" << x << ", " << y << "): want " << std::hex << want
                                  << " got " << got.at(x, y);
            }
        EXPECT_EQ(bad, 0) << "stage " << stage << " page " << ref.page << " clear " << ref.clear;
    }
    close_mesh();
}
