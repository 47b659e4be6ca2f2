// The draw queue: batching rules and draw-call counts, a frame of quads read
// back and compared with the software canvas, palette sprites and glyphs,
// the viewport scaling, clipping, the item pool and deferred deletion.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/gfx/geometry.h"
#include "engine/gfx/gxbitmap.h"
#include "engine/gfx/gxcanvas.h"
#include "renderer/graph.h"
#include "renderer/image.h"
#include "renderer/texture.h"
#include "tests/renderer/renderer_fixture.h"

using namespace lumrend;
using lumrend_test::GlTest;
using lumrend_test::Picture;

namespace {

// Drops the low bits of each channel without rounding: 0xFF7F00 gives red 31, green 127 >> 2 = 31
// and blue 0, which pack to 0xFBE0.
uint16_t truncate565(uint32_t rgb) {
    return uint16_t(((rgb >> 19) & 31) << 11 | ((rgb >> 10) & 63) << 5 | ((rgb >> 3) & 31));
}

// A texture of one colour (RGBA, linear), owned by the test.
std::unique_ptr<texture_gl> solid(uint32_t rgb, int w = 16, int h = 16) {
    image_buffer img;
    img.allocate(w, h, 4);
    for (int i = 0; i < w * h; ++i) {
        img.pixels[i * 4] = uint8_t(rgb >> 16);
        img.pixels[i * 4 + 1] = uint8_t(rgb >> 8);
        img.pixels[i * 4 + 2] = uint8_t(rgb);
        img.pixels[i * 4 + 3] = 255;
    }
    auto t = std::make_unique<texture_gl>();
    upload_image(img, *t);
    return t;
}

// Counts its draws; draws nothing itself.
class counting_system final : public item_drawable {
public:
    // Called when the queue reaches the item, so the count tells how often a queued system was
    // really run. It adds nothing to the renderer's draw-call count.
    void draw(window_render_gl&, render_item&) override { ++draws; }
    int draws = 0;
};

class RenderTest : public GlTest {};

}  // namespace

TEST_F(RenderTest, BatchingRulesAndDrawCalls) {
    window_render_gl* r = start_device();
    auto t = solid(0xFF0000), u = solid(0x00FF00);
    counting_system system;
    struct Case {
        const char* name;
        // The lambdas below capture nothing, which is what lets them convert to this plain
        // function pointer; whatever they need has to come in as a parameter.
        void (*queue)(window_render_gl&, texture_gl*, texture_gl*, item_drawable*);
        int calls;
    } cases[] = {
        {"ten of one texture with others between them",
         [](window_render_gl& q, texture_gl* a, texture_gl* b, item_drawable*) {
             // The rows at y 0 and y 100 never touch, and 16-pixel quads 20 apart don't overlap
             // either. Pulling the later a quads in front of the b quads therefore can't change
             // the picture: ten of a in one call, ten of b in the other.
             for (int i = 0; i < 10; ++i) {
                 q.image_quad(i * 20, 0, 16, 16, a, 255);
                 q.image_quad(i * 20, 100, 16, 16, b, 255);
             }
         },
         2},
        {"an overlapped quad is not pulled past its cover",
         [](window_render_gl& q, texture_gl* a, texture_gl* b, item_drawable*) {
             // The third quad starts at (12, 12), inside b's area of 8 to 24. Joining it to the
             // first a quad would put it under b, so the order a, b, a has to stay as three calls.
             q.image_quad(0, 0, 16, 16, a, 255);
             q.image_quad(8, 8, 16, 16, b, 255);
             q.image_quad(12, 12, 16, 16, a, 255);
         },
         3},
        {"a particle item stops the look-ahead",
         [](window_render_gl& q, texture_gl* a, texture_gl*, item_drawable* s) {
             // The last quad is far from the particle item, so overlap alone would allow joining
             // it to the first. The item still separates them, giving one call on each side of it.
             q.image_quad(0, 0, 16, 16, a, 255);
             q.particle_item(100, 100, 10, 10, a, s);
             q.image_quad(50, 0, 16, 16, a, 255);
         },
         2},
        {"the 33rd quad starts a new batch",
         [](window_render_gl& q, texture_gl* a, texture_gl*, item_drawable*) {
             // One texture and no overlap, since the quads sit 16 to a row at steps of 18. Only
             // the batch limit can split them, into 32 and 1.
             for (int i = 0; i < 33; ++i) q.image_quad((i % 16) * 18, (i / 16) * 18, 16, 16, a, 255);
         },
         2},
        {"skipped area of a quarter of the screen ends the look-ahead",
         [](window_render_gl& q, texture_gl* a, texture_gl* b, item_drawable*) {
             // The third quad touches neither of the others, so only the skipped area can keep it
             // from joining the first: 160 x 120 is 19,200 of 76,800 pixels, and reaching the
             // limit exactly already counts.
             q.image_quad(0, 0, 16, 16, a, 255);
             q.image_quad(0, 20, 160, 120, b, 255);  // exactly a quarter of 320 x 240
             q.image_quad(200, 200, 16, 16, a, 255);
         },
         3},
        {"an empty frame only clears", [](window_render_gl&, texture_gl*, texture_gl*, item_drawable*) {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r->begin_frame();
        c.queue(*r, t.get(), u.get(), &system);
        r->end_frame();
        EXPECT_EQ(r->draw_calls(), c.calls);
    }
    // Of the cases, only the particle one queues the system, and each case has run once so far.
    EXPECT_EQ(system.draws, 1);
    // The overlap case drew in queue order: the last red quad covers green.
    r->begin_frame();
    // Index 1 is the overlap case, so this has to follow if the table is reordered. Pixel (13, 13)
    // lies in all three quads, (9, 9) in the first two, (3, 3) only in the first and (27, 27) only
    // in the last.
    cases[1].queue(*r, t.get(), u.get(), &system);
    r->end_frame();
    const Picture p = read_back();
    EXPECT_EQ(p.at(13, 13), 0xFF0000u);
    EXPECT_EQ(p.at(9, 9), 0x00FF00u);    // green over the first red
    EXPECT_EQ(p.at(3, 3), 0xFF0000u);
    EXPECT_EQ(p.at(27, 27), 0xFF0000u);
    // The empty frame cleared everything.
    r->begin_frame();
    r->end_frame();
    EXPECT_EQ(read_back().at(13, 13), 0u);
}

// Paints the same random list of bitmaps and boxes through the software canvas and through the
// draw queue, then demands equality at every pixel. Since the queue may reorder quads to save
// calls, a wrong reordering shows up here as differing pixels.
TEST_F(RenderTest, FrameMatchesTheSoftwareCanvas) {
    window_render_gl* r = start_device();
    // Three bitmaps: 16 wide (RGB texture), 6 wide (RGBA, rows not 4-byte
    // aligned as RGB), 12 wide with colour-keyed pixels.
    auto make = [](int w, int h, int seed, bool keyed) {
        auto b = std::make_unique<gfx::WBitmap>(w, h);
        b->Create(w, h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint16_t c = uint16_t((x * 2111 + y * 977 + seed * 4093) & 0xFFFF);
                // 0xF81F is 0xFF00FF in 565, the key given to the conversion below, so the keyed
                // bitmap gets holes along every third diagonal. The other bitmaps have that value
                // nudged to 0xF81E and so never contain the key colour.
                if (keyed && (x + y) % 3 == 0) c = 0xF81F;
                if (c == 0xF81F && !keyed) c = 0xF81E;
                b->Row(y)[x] = c;
            }
        return b;
    };
    std::unique_ptr<gfx::WBitmap> bitmaps[3] = {make(16, 16, 1, false), make(6, 10, 2, false), make(12, 12, 3, true)};
    std::unique_ptr<texture_gl> textures[3];
    for (int i = 0; i < 3; ++i) {
        const gfx::BitmapData* d = bitmaps[i]->bmp();
        const bmpStruct bmp{0, 0, d->w, d->h, d->pitch, d->pixels, nullptr};
        // The width picks the format: 16 pixels make RGB rows of 48 bytes, a multiple of 4, while
        // 6 pixels would make 18 and go through RGBA instead. The format checks below pin this
        // down as 1 for RGB and 0 for RGBA.
        std::unique_ptr<image_buffer> img(i == 2 ? rgb565_to_keyed_rgba(bmp, 0xFF00FF)
                                          : d->w % 4 == 0 ? rgb565_to_rgb(bmp) : rgb565_to_rgba(bmp));
        ASSERT_TRUE(img);
        textures[i] = std::make_unique<texture_gl>();
        ASSERT_TRUE(upload_image(*img, *textures[i]));
    }
    EXPECT_EQ(textures[0]->format_type, 1);
    EXPECT_EQ(textures[1]->format_type, 0);
    struct Op {
        int kind;  // 0..2 bitmaps, 3 box
        int x, y;
        uint16_t colour;
    };
    std::vector<Op> ops;  // back to front
    unsigned seed = 12345;
    // A fixed seed makes the scene the same on every run. The upper 16 bits are taken because the
    // low bits of such a generator repeat after short periods.
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 400; ++i) {
        const int kind = int(next() % 4);
        // Positions run from -10 to 329 and from -10 to 249, so some quads cross each edge of the
        // view. Braced values are evaluated left to right, which keeps the random sequence in a
        // fixed order.
        ops.push_back({kind, int(next() % 340) - 10, int(next() % 260) - 10, uint16_t(next())});
    }
    // The canvas is handed raw pointers, so the boxes are kept here until after Render.
    std::vector<std::unique_ptr<gfx::WBox>> boxes;
    gfx::WCanvas canvas(W, H);
    canvas.BeginRender();
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {  // the software list paints its last item first
        canvas.SetDrawPos(it->x, it->y);
        if (it->kind == 3) {
            boxes.push_back(std::make_unique<gfx::WBox>(9, 7, it->colour));
            canvas.Draw(boxes.back().get(), 0);
        } else {
            canvas.Draw(bitmaps[it->kind].get(), it->kind == 2 ? 4 : 0);
        }
    }
    // Comes after the draws because the software list paints in reverse, which puts the background
    // beneath them.
    canvas.Clear(0);
    canvas.SetDrawPos(0, 0);
    canvas.Render();

    r->begin_frame();
    for (const Op& op : ops) {
        if (op.kind == 3)
            r->box(op.x, op.y, 9, 7, widen565(op.colour), 255);
        else
            r->image_quad(op.x, op.y, bitmaps[op.kind]->GetW(), bitmaps[op.kind]->GetH(), textures[op.kind].get(), 255);
    }
    r->end_frame();
    const Picture p = read_back();
    int wrong = 0;
    // The canvas holds 565 pixels and the read-back 8 bits per channel, so the latter is cut down
    // before comparing. This relies on widen565 giving back the same 565 value once truncated.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (truncate565(p.at(x, y)) != canvas.Row(y)[x]) ++wrong;
    EXPECT_EQ(wrong, 0);
    // 400 quads of four textures on a small screen: they cover each other a
    // lot, and still fewer calls than quads are made.
    RecordProperty("draw_calls", r->draw_calls());
    EXPECT_LT(r->draw_calls(), 400);
    EXPECT_GT(r->draw_calls(), 3);
}

TEST_F(RenderTest, PaletteSpritesAndGlyphs) {
    window_render_gl* r = start_device();
    // Index texels (bank, index, alpha, alpha): bank 2 index 7, bank 5
    // index 255, a transparent texel.
    image_buffer index;
    index.allocate(3, 1, 4);
    index.format_type = 6;
    const uint8_t texels[12] = {2, 7, 255, 255, 5, 255, 255, 255, 0, 0, 0, 0};
    std::copy(texels, texels + 12, index.pixels);
    image_buffer pal;
    pal.allocate(256, 6, 4);
    pal.format_type = 7;
    auto set = [&pal](int bank, int i, uint32_t rgb) {
        // A bank is a row of the palette image and an index a column of 4 bytes: bank 2, index 7
        // is written at byte 28 of row 2.
        uint8_t* p = pal.row(bank) + i * 4;
        p[0] = uint8_t(rgb >> 16), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb), p[3] = 255;
    };
    set(2, 7, 0x123456);
    set(5, 255, 0xABCDEF);
    set(2, 6, 0xFFFFFF);  // neighbours that nearest sampling must not touch
    set(1, 7, 0xFFFFFF);
    texture_gl ti, tp;
    ASSERT_TRUE(upload_image(index, ti));
    ASSERT_TRUE(upload_image(pal, tp));
    // A glyph page (type 4) with coverage 255 and 0 in the cell at (4, 2).
    image_buffer page;
    page.allocate(16, 8, 1);
    page.format_type = 4;
    // Two covered pixels on the diagonal of the 2 x 2 cell. Drawn at (20, 20), the glyph colours
    // (20, 20) and (21, 21), while (21, 20) keeps the blue of the box, which also shows that the
    // cell offset is applied.
    page.row(2)[4] = 255;
    page.row(3)[5] = 255;
    texture_gl tg;
    ASSERT_TRUE(upload_image(page, tg));

    r->begin_frame();
    r->box(0, 0, W, H, 0x0000FF, 255);
    r->palette_quad(10, 10, 3, 1, &ti, &tp, 255);
    r->glyph_quad(20, 20, 2, 2, 4, 2, &tg, 0xFFFF00);
    r->end_frame();
    const Picture p = read_back();
    EXPECT_EQ(p.at(10, 10), 0x123456u);
    EXPECT_EQ(p.at(11, 10), 0xABCDEFu);
    EXPECT_EQ(p.at(12, 10), 0x0000FFu);  // transparent texel
    EXPECT_EQ(p.at(20, 20), 0xFFFF00u);
    EXPECT_EQ(p.at(21, 20), 0x0000FFu);
    EXPECT_EQ(p.at(21, 21), 0xFFFF00u);
    EXPECT_EQ(r->draw_calls(), 3);
    EXPECT_EQ(r->program_switches(), 3);  // plain, zgp, a8
}

TEST_F(RenderTest, ViewportScalesTheLogicalCanvas) {
    platform::destroy_window(win_);
    win_ = platform::create_window("renderer test", 0, 0, 1024, 768);
    ASSERT_NE(win_, nullptr);
    platform::show_window(win_, true);
    // The logical canvas is 800 x 600 in a window of 1024 x 768, a scale of 1.28. The corner at
    // (400, 300) lands on (512, 384), so white ends at pixel (511, 383) and green begins at the
    // next one.
    window_render_gl* r = start_device(800, 600);
    r->get_director().set_viewport_size(1024, 768);
    r->get_director().on_viewport();
    r->begin_frame();
    r->box(0, 0, 400, 300, 0xFFFFFF, 255);
    r->box(400, 300, 400, 300, 0x00FF00, 255);
    r->end_frame();
    const Picture p = read_back(1024, 768);
    EXPECT_EQ(p.at(0, 0), 0xFFFFFFu);
    EXPECT_EQ(p.at(511, 383), 0xFFFFFFu);
    EXPECT_EQ(p.at(512, 384), 0x00FF00u);
    EXPECT_EQ(p.at(1023, 767), 0x00FF00u);
    EXPECT_EQ(p.at(512, 100), 0u);
}

TEST_F(RenderTest, DrawStateQuadsAreClippedToTheView) {
    window_render_gl* r = start_device();
    image_buffer img;
    img.allocate(8, 8, 4);
    img.format_type = 7;  // nearest: every pixel shows exactly its texel
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* t = img.row(y) + x * 4;
            t[0] = uint8_t(x * 30), t[1] = uint8_t(y * 30), t[2] = 77, t[3] = 255;
        }
    texture_gl t;
    ASSERT_TRUE(upload_image(img, t));
    draw_state s;
    // Three columns hang over the left edge and three rows over the bottom, leaving 5 x 5 pixels.
    // Clipping must shift the texture coordinates too: screen column 0 shows texel column 3, hence
    // x + 3 in the expected colour.
    s.x = -3;
    s.y = H - 5;
    r->begin_frame();
    EXPECT_EQ(r->draw_texture(s, &t, nullptr), 0);
    s.x = W + 1;
    EXPECT_EQ(r->draw_texture(s, &t, nullptr), -1);  // nothing left of it
    s.x = 100;
    s.y = 100;
    // The right edge is exclusive: of the quad at x 100 only columns 102 and 103 remain, showing
    // texel columns 2 and 3 unshifted.
    const float_rect clip{102, 0, 104, float(H)};
    r->set_clip(&clip);
    EXPECT_EQ(r->draw_texture(s, &t, nullptr), 0);
    const float_rect thin{0, 0, 0.05f, float(H)};
    r->set_clip(&thin);
    EXPECT_EQ(r->draw_texture(s, &t, nullptr), -1);
    r->set_clip(nullptr);
    // Draws that returned -1 left nothing in the queue.
    EXPECT_EQ(r->queued(), 2u);
    r->end_frame();
    const Picture p = read_back();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(p.at(x, H - 5 + y), uint32_t((x + 3) * 30) << 16 | uint32_t(y * 30) << 8 | 77u) << x << "," << y;
    EXPECT_EQ(p.at(101, 100), 0u);
    EXPECT_EQ(p.at(102, 100), uint32_t(2 * 30) << 16 | 77u);
    EXPECT_EQ(p.at(103, 101), uint32_t(3 * 30) << 16 | 30u << 8 | 77u);
    EXPECT_EQ(p.at(104, 100), 0u);
}

TEST_F(RenderTest, TexturesDeletedWhileQueuedLiveUntilTheQueueHasDrawn) {
    window_render_gl* r = start_device();
    const int alive = textures_alive();
    // Released from the unique_ptr because destroy_texture takes over the ownership; keeping both
    // would delete it twice.
    texture_gl* t = solid(0x4080C0).release();
    r->begin_frame();
    r->image_quad(0, 0, 16, 16, t, 255);
    destroy_texture(t);  // the cache throws it away in the middle of the frame
    // The count was taken before the texture was made, so alive + 1 means it still exists, waiting
    // for the queued quad that uses it. The pixel read after end_frame confirms that the quad was
    // drawn with its contents intact.
    EXPECT_EQ(r->retired_pending(), 1u);
    EXPECT_EQ(textures_alive(), alive + 1);
    r->end_frame();
    EXPECT_EQ(r->retired_pending(), 0u);
    EXPECT_EQ(textures_alive(), alive);
    EXPECT_EQ(read_back().at(5, 5), 0x4080C0u);
    // Outside a frame, with nothing queued, deletion is immediate.
    texture_gl* u = solid(0x102030).release();
    destroy_texture(u);
    EXPECT_EQ(r->retired_pending(), 0u);
    EXPECT_EQ(textures_alive(), alive);
}

TEST_F(RenderTest, ItemPoolIsReusedFrameAfterFrame) {
    window_render_gl* r = start_device();
    auto t = solid(0xFFFFFF);
    for (int frame = 0; frame < 3; ++frame) {
        r->begin_frame();
        for (int i = 0; i < 50; ++i) r->image_quad(i, i, 4, 4, t.get(), 255);
        r->end_frame();
        // Stays at 50 rather than growing to 100 and 150, so later frames take their items from
        // the pool.
        EXPECT_EQ(item_pool_size(), 50u);
    }
}

TEST(Director, CameraMakesTheCanvasPlaneFillTheScreen) {
    window_params p;
    p.right = 800;
    p.bottom = 600;
    lumrend::window w;
    lumrend::window::create_window(&w, p);
    director& d = w.renderer->get_director();
    d.set_camera_3d();
    const float* m = d.matrix_3d();
    auto project = [m](float x, float y) {
        // Multiplies a column-major matrix by (x, y, 0, 1). With z at 0 the third column drops
        // out, and dividing by w gives screen coordinates from -1 to 1.
        const float cx = m[0] * x + m[4] * y + m[12], cy = m[1] * x + m[5] * y + m[13], cw = m[3] * x + m[7] * y + m[15];
        return std::pair<float, float>(cx / cw, cy / cw);
    };
    // The eye height H / 1.1566 is within 0.2% of H / (2 tan 30 degrees).
    const auto a = project(0, 0), b = project(800, 600);
    EXPECT_NEAR(a.first, -1.0f, 0.002f);
    EXPECT_NEAR(a.second, -1.0f, 0.002f);
    EXPECT_NEAR(b.first, 1.0f, 0.002f);
    EXPECT_NEAR(b.second, 1.0f, 0.002f);
    // A refused call must leave the matrix as it was. The three calls pass a zero third argument,
    // a zero second one, and equal values for the last two.
    float untouched[16] = {7};
    EXPECT_FALSE(mat_perspective(untouched, 60, 0, 10, 100));
    EXPECT_FALSE(mat_perspective(untouched, 0, 1, 10, 100));
    EXPECT_FALSE(mat_perspective(untouched, 60, 1, 10, 10));
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(RenderTest, AtlasPacksSmallImagesOfAnEnabledGroupIntoOnePage) {
    window_render_gl* r = start_device();
    // The groups are shared state outside the test, so they are cleared before registering and
    // again at the end.
    clear_atlas_groups();
    register_image_decoders();
    register_atlas_group("ui/", "u", true);
    auto image = [](const char* name, uint8_t blue) {
        auto img = std::make_unique<image_buffer>();
        img->allocate(6, 5, 4);
        img->format_type = 7;
        img->name = name;
        img->atlas_group = atlas_group_of(name);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                uint8_t* t = img->row(y) + x * 4;
                // Red and green encode the texel's place and blue names the image, so a wrong
                // offset within the shared page or a mix-up of images changes the pixels read
                // back.
                t[0] = uint8_t(x * 40), t[1] = uint8_t(y * 50), t[2] = blue, t[3] = 255;
            }
        return img;
    };
    auto a = image("ui/a.png", 10), b = image("ui/b.png", 20), c = image("other/c.png", 30);
    const int slots = atlas_slots_alive();
    // The second frame repeats the same draws and must meet the same counts, which proves that
    // slots and page are looked up again instead of being added twice.
    for (int frame = 0; frame < 2; ++frame) {
        draw_state s;
        s.x = 10;
        s.y = 10;
        r->begin_frame();
        EXPECT_EQ(r->draw_atlas(s, a.get(), a->name.c_str(), nullptr), 0);
        s.x = 40;
        EXPECT_EQ(r->draw_atlas(s, b.get(), b->name.c_str(), nullptr), 0);
        s.x = 70;
        EXPECT_EQ(r->draw_atlas(s, c.get(), c->name.c_str(), nullptr), 0);
        r->end_frame();
        EXPECT_EQ(get_graph().pages().size(), 1u);
        EXPECT_EQ(atlas_slots_alive(), slots + 2);  // made once, found again
        EXPECT_NE(get_graph().get_named_texture("other/c.png"), nullptr);  // its group has no atlas
        EXPECT_EQ(r->draw_calls(), 2);                     // a and b share the page
        const Picture p = read_back();
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const uint32_t base = uint32_t(x * 40) << 16 | uint32_t(y * 50) << 8;
                EXPECT_EQ(p.at(10 + x, 10 + y), base | 10u);
                EXPECT_EQ(p.at(40 + x, 10 + y), base | 20u);
                EXPECT_EQ(p.at(70 + x, 10 + y), base | 30u);
            }
    }
    clear_atlas_groups();
}
