// Particle systems: the presets' emission and life, the wrap box, long
// frames, unknown presets, ids, more particles than 16-bit indices reach,
// and a system drawn under Xvfb at its position.
#include <gtest/gtest.h>

#include <string>

#include "engine/zek/rand15.h"
#include "renderer/graph.h"
#include "renderer/image.h"
#include "renderer/particle.h"
#include "tests/renderer/renderer_fixture.h"

using namespace lumrend;
using lumrend_test::GlTest;
using lumrend_test::Messages;
using lumrend_test::Picture;

TEST(Particles, DustEmitsForOneSecondThenFinishesAfterTheLastLife) {
    zek::srand15(7);
    const int id = particle_create(10, 0, 800, 600, "dust");
    ParticleSystem* s = find_particle(id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->blend_mode, 3);
    int max_count = 0;
    float t = 0;
    while (s->update(0.05f)) {
        t += 0.05f;
        max_count = std::max(max_count, s->count);
        ASSERT_LT(t, 10.0f);
        if (t > 1.05f) {
            EXPECT_FALSE(s->is_active());
        }
    }
    EXPECT_EQ(max_count, 10);  // 10 a second for one second
    EXPECT_GE(t, 3.0f);        // life 4 +- 1 after the last emission
    EXPECT_LE(t, 6.1f);
    EXPECT_EQ(particle_isend(id), 1);
    EXPECT_EQ(particle_delete(id), 0);
    EXPECT_EQ(particle_delete(id), -1);
    EXPECT_EQ(particle_isend(id), 0);
}

TEST(Particles, RainFillsItsCapacityAtOnceAndKeepsIt) {
    zek::srand15(1);
    const int id = particle_create(100, 0, 800, 600, "rain");
    EXPECT_EQ(particle_create(5, 0, 10, 10, "snow"), id + 1);  // consecutive ids
    ParticleSystem* s = find_particle(id);
    EXPECT_TRUE(s->update(0.2f));
    EXPECT_EQ(s->count, 100);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(s->update(0.1f));
        EXPECT_LE(s->count, 100);
    }
    EXPECT_EQ(particle_isend(id), 0);  // endless
    // A frame of 2 seconds moves the clock by all of it.
    ParticleSystem* snow = find_particle(id + 1);
    snow->update(2.0f);
    EXPECT_FLOAT_EQ(snow->elapsed, 2.0f);
    close_particle();
    EXPECT_EQ(find_particle(id), nullptr);
}

TEST(Particles, UnknownPresetNeverEmitsNorFinishes) {
    const int id = particle_create(10, 0, 800, 600, "Rain");
    ParticleSystem* s = find_particle(id);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(s->update(0.1f));
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(particle_isend(id), 0);
    Messages m;
    s->set_total_particles(20);
    EXPECT_TRUE(m.saw("Assert failed: Particle: resizing particle array only supported for quads"));
    EXPECT_EQ(s->get_total_particles(), 10);
    close_particle();
}

TEST(Particles, WrapBoxBringsParticlesBackOnTheOtherSide) {
    ParticleSystem s;
    ASSERT_TRUE(s.init_with_total(1));
    s.wrap_width = 100;
    s.wrap_height = 200;
    s.wrap_offset_x = 30;  // the system drawn at (30, 0)
    particle p;
    p.size = 4;
    p.a = 1;
    struct Case {
        float x, y, cx, cy;
    } cases[] = {{60, 10, 60, 10}, {75, 10, -25, 10}, {-35, 10, 65, 10}, {10, 210, 10, 10}};
    for (const auto& c : cases) {
        s.update_quad(p, c.x, c.y, 0);
        EXPECT_FLOAT_EQ(s.quads[0].x + 2, c.cx) << c.x;  // vertex 0 is the top-left corner
        EXPECT_FLOAT_EQ(s.quads[0].y + 2, c.cy) << c.y;
    }
    EXPECT_EQ(s.quads[3].a, 255);
}

TEST(Particles, IndicesDoNotWrapAboveSixteenThousand) {
    ParticleSystem s;
    ASSERT_TRUE(s.init_with_total(20000));
    EXPECT_EQ(s.indices[6 * 19999], 4u * 19999u);  // 79,996: past 16 bits
    EXPECT_EQ(s.quads[4 * 19999 + 3].u, 1.0f);
}

TEST_F(GlTest, ParticlesDrawnAtTheItemsPosition) {
    window_render_gl* r = start_device();
    image_buffer img;
    img.allocate(4, 4, 4);
    std::fill(img.pixels, img.pixels + img.byte_size(), uint8_t(255));
    texture_gl t;
    ASSERT_TRUE(upload_image(img, t));
    // One still particle of size 10 at the emitter's origin.
    const int id = particle_create(1, 0, 0, 0, "none");
    ParticleSystem* s = find_particle(id);
    s->emission_rate = 1000;
    s->duration = -1;
    s->life = 100;
    s->start_size = 10;
    s->end_size = -1;
    s->start_colour = {1, 0.5f, 0, 1};
    s->end_colour = {1, 0.5f, 0, 1};
    set_frame_delta(16);
    r->begin_frame();
    r->particle_item(100, 80, 10, 10, &t, s);
    r->end_frame();
    EXPECT_EQ(s->count, 1);
    EXPECT_EQ(r->draw_calls(), 1);
    const Picture p = read_back();
    EXPECT_EQ(p.at(100, 80), 0xFF7F00u);
    EXPECT_EQ(p.at(96, 76), 0xFF7F00u);
    EXPECT_EQ(p.at(94, 80), 0u);
    EXPECT_EQ(p.at(106, 80), 0u);
    // Deleted while queued: drawn first.
    r->begin_frame();
    r->particle_item(100, 80, 10, 10, &t, s);
    particle_delete(id);
    r->end_frame();
    EXPECT_EQ(r->draw_calls(), 1);
    set_frame_delta(0);
}

// Each preset drawn for a few seeded frames, against a picture the test
// paints itself from the particles' state: squares of their size around
// their place (folded into the wrap box, or moved by the item's position
// without one), in their colour, blended as the preset says (rain and snow
// over, dust added). A pixel belongs to a square when its centre does.
TEST_F(GlTest, PresetsMatchPicturesPaintedFromTheirParticles) {
    window_render_gl* r = start_device();
    image_buffer img;
    img.allocate(4, 4, 4);
    std::fill(img.pixels, img.pixels + img.byte_size(), uint8_t(255));
    texture_gl t;
    ASSERT_TRUE(upload_image(img, t));
    struct Case {
        const char* preset;
        int item_x, item_y;
        bool additive;
    } cases[] = {{"rain", 37, 21, false}, {"snow", 160, 120, false}, {"dust", 160, 150, true}};
    for (const Case& k : cases) {
        zek::srand15(1234);
        const int id = particle_create(120, 0, W, H, k.preset);
        ParticleSystem* s = find_particle(id);
        ASSERT_NE(s, nullptr);
        set_frame_delta(150);
        for (int f = 0; f < 8; ++f) {
            r->begin_frame();
            r->particle_item(k.item_x, k.item_y, W, H, &t, s);
            r->end_frame();
        }
        ASSERT_GT(s->count, 5) << k.preset;
        std::vector<float> ref(size_t(W) * H * 3, 0.0f);
        auto fold = [](float v, float off, int box) {
            int m = int(v + off) % box;
            if (m < 0) m += box;
            return float(m) - off;
        };
        for (int i = 0; i < s->count; ++i) {
            const particle& p = s->particles[size_t(i)];
            const float cx = float(k.item_x) + (s->wrap_width ? fold(p.x, float(k.item_x), s->wrap_width) : p.x);
            const float cy = float(k.item_y) + (s->wrap_height ? fold(p.y, float(k.item_y), s->wrap_height) : p.y);
            const float h = p.size / 2;
            auto byte = [](float c) { return float(int(std::clamp(c, 0.0f, 1.0f) * 255.0f)) / 255.0f; };
            const float a = byte(p.a), col[3] = {byte(p.r), byte(p.g), byte(p.b)};
            for (int y = 0; y < H; ++y) {
                if (y + 0.5f < cy - h || y + 0.5f >= cy + h) continue;
                for (int x = 0; x < W; ++x) {
                    if (x + 0.5f < cx - h || x + 0.5f >= cx + h) continue;
                    float* d = &ref[(size_t(y) * W + size_t(x)) * 3];
                    for (int c = 0; c < 3; ++c)
                        d[c] = k.additive ? std::min(1.0f, d[c] + col[c] * a) : col[c] * a + d[c] * (1 - a);
                }
            }
        }
        const Picture pic = read_back();
        int bad = 0, lit = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const float* d = &ref[(size_t(y) * W + size_t(x)) * 3];
                const uint32_t g = pic.at(x, y);
                const int got[3] = {int(g >> 16), int(g >> 8 & 255), int(g & 255)};
                bool off = false;
                for (int c = 0; c < 3; ++c) off |= std::abs(got[c] - int(d[c] * 255.0f + 0.5f)) > 3;
                lit += d[0] > 0;
                bad += off;
            }
        EXPECT_GT(lit, 100) << k.preset;
        // Squares whose edges fall on pixel centres may round either way.
        EXPECT_LT(bad, lit / 50 + 8) << k.preset << ": " << bad << " of " << lit << " lit pixels differ";
        particle_delete(id);
    }
    set_frame_delta(0);
}
