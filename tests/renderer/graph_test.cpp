// The resource cache on a fake clock: idle limits of textures and decoded
// images, dynamic ids, texture rebuilds from a kept image, atlas slot
// eviction with compaction, the statistics line and the teardown.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "renderer/graph.h"
#include "renderer/image.h"
#include "tests/renderer/png_writer.h"
#include "tests/renderer/renderer_fixture.h"

using namespace lumrend;
using lumrend_test::GlTest;
using lumrend_test::Messages;
using lumrend_test::PackTest;

namespace {

std::string stats(const graph& g) {
    char buf[128];
    g.stats(buf, sizeof buf);
    return buf;
}

// A texture record without a GL object (nothing to upload for these tests).
texture_gl* record() { return new texture_gl; }

std::string one_pixel_png() {
    lumrend_test::png_spec s{1, 1, PNG_COLOR_TYPE_RGB, 8, false, {{1, 2, 3}}, {}, {}};
    return lumrend_test::write_png(s);
}

}  // namespace

TEST(Graph, TexturesGoAfterTenIdleSecondsOnly) {
    graph g;
    EXPECT_EQ(stats(g), "img:0 tex:0/0 dtex:0 mul:0/0 font:0/0 ");
    set_frame_time(5000);
    g.put_named_texture(record(), "ui/a.png_0");
    g.put_dynamic_texture(7, record());
    EXPECT_EQ(g.get_dynamic_texture(7)->name, "7");
    EXPECT_EQ(g.get_named_texture("ui/a.png_0")->name, "ui/a.png_0");
    struct Step {
        uint32_t now;
        size_t named, dynamic;
    } steps[] = {
        {15000, 1, 1},  // 10 s idle: still kept
        {15999, 1, 1},
        {16000, 0, 0},  // 11 s: gone
    };
    for (const auto& s : steps) {
        set_frame_time(s.now);
        g.evict_idle();
        EXPECT_EQ(g.named_count(), s.named) << s.now;
        EXPECT_EQ(g.dynamic_count(), s.dynamic) << s.now;
    }
    // A hit renews the stamp.
    set_frame_time(20000);
    g.put_named_texture(record(), "b");
    set_frame_time(29000);
    EXPECT_NE(g.get_named_texture("b"), nullptr);
    set_frame_time(39500);
    g.evict_idle();
    EXPECT_EQ(g.named_count(), 1u);
    set_frame_time(0);
}

TEST(Graph, DynamicIdsAndReplacedKeys) {
    graph g;
    g.put_dynamic_texture(1, record());
    g.release_dynamic(2);  // unknown: nothing
    EXPECT_EQ(g.dynamic_count(), 1u);
    g.release_dynamic(1);
    EXPECT_EQ(g.dynamic_count(), 0u);
    EXPECT_EQ(g.get_dynamic_texture(1), nullptr);
    // A second texture under one key replaces (and deletes) the first.
    g.put_named_texture(record(), "k");
    texture_gl* second = record();
    g.put_named_texture(second, "k");
    EXPECT_EQ(g.named_count(), 1u);
    EXPECT_EQ(g.get_named_texture("k"), second);
    EXPECT_EQ(textures_alive(), 0);  // no GL objects in these records
    Messages m;
    g.close_texture();
    EXPECT_EQ(g.named_count(), 0u);
    EXPECT_TRUE(m.saw("graph::close_texture()"));
}

TEST_F(PackTest, DecodedImagesStaySixtySecondsAndFailuresAreRetried) {
    register_image_decoders();
    files_ = {{"ui/a.png", one_pixel_png()}};
    write_res_pack();
    graph g;
    set_frame_time(1000);
    image_buffer* a = g.get_image("ui/a.png");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g.get_image("ui/a.png"), a);
    EXPECT_EQ(g.get_image("ui/none.png"), nullptr);
    EXPECT_EQ(g.image_count(), 1u);  // the failure is not remembered
    set_frame_time(61000);
    g.evict_idle();
    EXPECT_EQ(g.image_count(), 1u);
    set_frame_time(62000);
    g.evict_idle();
    EXPECT_EQ(g.image_count(), 0u);
    EXPECT_NE(g.get_image("ui/a.png"), nullptr);
    Messages m;
    g.close_resource();
    EXPECT_EQ(g.image_count(), 0u);
    EXPECT_TRUE(m.saw("close_resource "));
    set_frame_time(0);
}

TEST_F(GlTest, EvictedTextureIsRebuiltFromTheKeptImage) {
    register_image_decoders();
    files_["ui/a.png"] = one_pixel_png();
    start_device();
    graph& g = get_graph();
    set_frame_time(0);
    texture_gl* t = g.load_texture_file("ui/a.png");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(g.get_named_texture("ui/a.png"), t);
    const int images = image_buffers_alive();
    set_frame_time(11000);
    g.evict_idle();
    EXPECT_EQ(g.get_named_texture("ui/a.png"), nullptr);
    EXPECT_EQ(g.image_count(), 1u);
    ASSERT_NE(g.load_texture_file("ui/a.png"), nullptr);  // no new decode
    EXPECT_EQ(image_buffers_alive(), images);
    char buf[128];
    g.stats(buf, sizeof buf);
    EXPECT_EQ(std::string(buf).substr(0, 12), "img:" + std::to_string(images) + " tex:1/");
    EXPECT_EQ(g.load_texture_file("ui/missing.png"), nullptr);
    set_frame_time(0);
}

TEST_F(GlTest, IdleAtlasSlotsAreFreedAndTheirPageCompacted) {
    window_render_gl* r = start_device();
    clear_atlas_groups();
    register_image_decoders();
    register_atlas_group("ui/", "u", true);
    std::vector<std::unique_ptr<image_buffer>> images;
    for (int i = 0; i < 12; ++i) {
        auto img = std::make_unique<image_buffer>();
        img->allocate(8, 8, 4);
        img->name = "ui/" + std::to_string(i);
        img->atlas_group = atlas_group_of(img->name.c_str());
        images.push_back(std::move(img));
    }
    graph& g = get_graph();
    auto draw = [&](int first, int last) {
        r->begin_frame();
        for (int i = first; i <= last; ++i) r->draw_atlas(draw_state{}, images[size_t(i)].get(), images[size_t(i)]->name.c_str(), nullptr);
        r->end_frame();
    };
    set_frame_time(0);
    draw(0, 11);
    ASSERT_EQ(g.pages().size(), 1u);
    atlas_page* page = g.pages()[0];
    EXPECT_EQ(page->slot_count, 12);
    set_frame_time(5000);
    draw(0, 0);
    set_frame_time(11500);
    g.evict_idle();
    // Eleven idle slots: once the tenth is freed there are more than 9 freed
    // and fewer than twice as many slots, so the page is compacted; the
    // eleventh is freed after that and stays a free cell until the next time.
    EXPECT_EQ(page->slot_count - page->freed_count, 1);
    EXPECT_LE(page->slot_count, 2);
    EXPECT_LE(page->shelves[0].cursor, 16);
    EXPECT_NE(g.find_slot("ui/0"), nullptr);
    EXPECT_EQ(g.find_slot("ui/5"), nullptr);
    set_frame_time(16000);
    g.evict_idle();
    EXPECT_TRUE(g.pages().empty());  // its texture idle too
    EXPECT_EQ(g.find_slot("ui/0"), nullptr);
    EXPECT_EQ(atlas_pages_alive(), 0);
    EXPECT_EQ(atlas_slots_alive(), 0);
    clear_atlas_groups();
    set_frame_time(0);
}
