// Grid meshes: the grid's layout, the actions' clocks, the page turn drawn
// under Xvfb, the blinds staying inside the grid, deletion while queued.
#include <gtest/gtest.h>

#include <memory>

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

TEST_F(GlTest, PageTurnStartsAsTheFlatPictureAndEnds) {
    window_render_gl* r = start_device();
    // Four quadrants of a 320 x 240 picture.
    image_buffer img;
    img.allocate(W, H, 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = img.row(y) + x * 4;
            p[0] = x < W / 2 ? 255 : 0;
            p[1] = y < H / 2 ? 255 : 0;
            p[2] = 60;
            p[3] = 255;
        }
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
