// Textures: every format uploaded and sampled back exactly (odd widths, so
// rows of 1-, 2- and 3-byte texels are not 4-byte aligned), filters, the
// big-texture line, sub-rectangle updates, the reference block and atlas
// pages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "renderer/image.h"
#include "renderer/texture.h"
#include "tests/renderer/png_writer.h"
#include "tests/renderer/renderer_fixture.h"

using namespace lumrend;
using lumrend_test::GlTest;
using lumrend_test::Messages;
using lumrend_test::Picture;
using lumrend_test::png_spec;
using lumrend_test::write_png;

namespace {

// Programs that show a texel's raw channels: colour as is, or its alpha as grey.
const char* k_probe_rgb =
    "//#include \"header.inc\"\nuniform sampler2D CC_Texture0;\nvarying vec4 v_color;\nvarying vec2 v_texCoord;\n"
    "void main() { gl_FragColor = vec4(texture2D(CC_Texture0, v_texCoord).rgb, 1.0); }\n";
// Alpha is copied into the three colour channels because read_back keeps only red, green and blue.
const char* k_probe_alpha =
    "//#include \"header.inc\"\nuniform sampler2D CC_Texture0;\nvarying vec4 v_color;\nvarying vec2 v_texCoord;\n"
    "void main() { float a = texture2D(CC_Texture0, v_texCoord).a; gl_FragColor = vec4(a, a, a, 1.0); }\n";

// The sum wraps at 256: texel (2, 2), channel 1 gives 74 + 202 + 59 + 3 = 338, stored as 82.
// Neighbouring columns, rows and channels get different bytes, so a shifted row or a swapped
// channel shows.
uint8_t texel_byte(int x, int y, int k) { return uint8_t(x * 37 + y * 101 + k * 59 + 3); }

class TextureTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // The probes join the sample's shader files instead of replacing them, since they bring no
        // vertex program and no header of their own.
        files_["shaders/probe_rgb.fsh"] = k_probe_rgb;
        files_["shaders/probe_alpha.fsh"] = k_probe_alpha;
    }

    // Draws the texture 1:1 at the origin through a probe program and reads
    // the covered pixels back.
    Picture show(texture_gl& t, const char* probe) {
        draw_state s;
        s.fragment = probe;
        s.has_uv = true;
        // The far corner at (1, 1) takes in the whole image. At one texel per pixel each sample
        // falls on a texel centre, so even linear filtering returns the stored value unmixed.
        s.uv[2] = s.uv[3] = 1.0f;
        r_->begin_frame();
        EXPECT_EQ(r_->draw_texture(s, &t, nullptr), 0);
        r_->end_frame();
        Picture full = read_back();
        Picture p;
        p.w = t.image_width;
        p.h = t.image_height;
        // Cuts the top left corner out of the full frame. Picture::at does not check its range, so
        // the texture must not exceed the 320 by 240 window.
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) p.px.push_back(full.at(x, y));
        return p;
    }
};

uint32_t grey(uint8_t v) { return uint32_t(v) * 0x010101u; }

}  // namespace

TEST_F(TextureTest, EveryFormatSamplesExactly) {
    start_device();
    // A tightly packed row is 5, 10 or 15 bytes long for the small formats, while GL's default
    // unpack alignment steps in multiples of 4; an upload that left it so would read the rows
    // after the first from the wrong place.
    const int w = 5, h = 3;
    for (int type = 0; type < k_format_count; ++type) {
        SCOPED_TRACE(type);
        const int bpp = format_info(type).bits / 8;
        image_buffer img;
        ASSERT_TRUE(img.allocate(w, h, bpp));
        // allocate is given only the texel's size in bytes, so the format is set separately,
        // before the upload.
        img.format_type = type;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < bpp; ++k) img.row(y)[x * bpp + k] = texel_byte(x, y, k);
        texture_gl t;
        ASSERT_TRUE(upload_image(img, t));
        EXPECT_EQ(t.format_type, type);
        EXPECT_EQ(t.width, w);
        EXPECT_EQ(t.image_height, h);
        const Picture rgb = show(t, "probe_rgb");
        const Picture alpha = show(t, "probe_alpha");
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A format without alpha samples as opaque in GL, hence 255 unless a case below
                // says otherwise.
                uint32_t want_rgb = 0, want_a = 255;
                // One byte is alpha with black colour, two bytes are grey plus alpha, and three or
                // four start with red, green and blue.
                switch (bpp) {
                case 1: want_rgb = 0, want_a = texel_byte(x, y, 0); break;  // GL_ALPHA
                case 2: want_rgb = grey(texel_byte(x, y, 0)), want_a = texel_byte(x, y, 1); break;
                case 3: want_rgb = uint32_t(texel_byte(x, y, 0)) << 16 | texel_byte(x, y, 1) << 8 | texel_byte(x, y, 2); break;
                default:
                    want_rgb = uint32_t(texel_byte(x, y, 0)) << 16 | texel_byte(x, y, 1) << 8 | texel_byte(x, y, 2);
                    want_a = texel_byte(x, y, 3);
                }
                if (rgb.at(x, y) != want_rgb || alpha.at(x, y) != grey(uint8_t(want_a))) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        GLint min_filter = 0, mag_filter = 0;
        // The query answers for the bound texture, so this one has to be bound first.
        glBindTexture(GL_TEXTURE_2D, t.gl_texture);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
        glBindTexture(GL_TEXTURE_2D, 0);
        // Formats 4 and up are expected with nearest filtering, the lower ones with linear.
        const GLint want = type >= 4 ? GL_NEAREST : GL_LINEAR;
        EXPECT_EQ(min_filter, want);
        EXPECT_EQ(mag_filter, want);
    }
}

TEST_F(TextureTest, PngFilesOfEveryColourTypeUploadExactly) {
    register_image_decoders();
    // Odd widths throughout: a 3-wide RGB row is 9 bytes.
    png_spec rgb{3, 2, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
    png_spec rgba{3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {}};
    png_spec gray{3, 2, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, {}};
    png_spec ga{3, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, {}};
    png_spec pal{3, 2, PNG_COLOR_TYPE_PALETTE, 8, false, {}, {}, {}};
    for (int y = 0; y < 2; ++y) {
        std::vector<uint8_t> r3, r4, r1, r2, rp;
        for (int x = 0; x < 3; ++x) {
            for (int k = 0; k < 3; ++k) r3.push_back(texel_byte(x, y, k));
            for (int k = 0; k < 4; ++k) r4.push_back(texel_byte(x, y, k));
            r1.push_back(texel_byte(x, y, 0));
            r2.push_back(texel_byte(x, y, 0));
            r2.push_back(texel_byte(x, y, 1));
            // Indices run from 0 to 5, so each of the six palette entries is used exactly once.
            rp.push_back(uint8_t(y * 3 + x));
        }
        rgb.rows.push_back(r3);
        rgba.rows.push_back(r4);
        gray.rows.push_back(r1);
        ga.rows.push_back(r2);
        pal.rows.push_back(rp);
    }
    // Entry 1 is (40, 215, 7) and entry 5 is (200, 55, 35). No value wraps, and the expected
    // colours further down repeat these formulas, so the two places must change together.
    for (int i = 0; i < 6; ++i) pal.palette.push_back({uint8_t(40 * i), uint8_t(255 - 40 * i), uint8_t(7 * i)});
    // PNG allows fewer alpha entries than colours and treats the rest as opaque: index 0 is clear,
    // 1 has alpha 128, and 2 to 5 have 255.
    pal.trns = {0, 128};
    files_["ui/rgb.png"] = write_png(rgb);
    files_["ui/rgba.png"] = write_png(rgba);
    files_["ui/gray.png"] = write_png(gray);
    files_["ui/ga.png"] = write_png(ga);
    files_["ui/pal.png"] = write_png(pal);
    start_device();
    // Plain grey widens to the same format as RGB, while grey with alpha and the palette image end
    // in the format of RGBA, which has room for their alpha.
    struct Case {
        const char* name;
        int type;
    } cases[] = {{"ui/rgb.png", 1}, {"ui/rgba.png", 0}, {"ui/gray.png", 1}, {"ui/ga.png", 0}, {"ui/pal.png", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<image_buffer> img(load_image_file(c.name));
        ASSERT_TRUE(img);
        texture_gl t;
        ASSERT_TRUE(upload_image(*img, t));
        EXPECT_EQ(t.format_type, c.type);
        const Picture p = show(t, "probe_rgb");
        const Picture a = show(t, "probe_alpha");
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                uint32_t want = 0, want_a = 255;
                const std::string n = c.name;
                if (n == "ui/gray.png") want = grey(texel_byte(x, y, 0));
                else if (n == "ui/ga.png") want = grey(texel_byte(x, y, 0)), want_a = texel_byte(x, y, 1);
                else if (n == "ui/pal.png") {
                    const int i = y * 3 + x;
                    want = uint32_t(40 * i) << 16 | uint32_t(255 - 40 * i) << 8 | uint32_t(7 * i);
                    want_a = i == 0 ? 0 : i == 1 ? 128 : 255;
                } else {
                    want = uint32_t(texel_byte(x, y, 0)) << 16 | texel_byte(x, y, 1) << 8 | texel_byte(x, y, 2);
                    if (n == "ui/rgba.png") want_a = texel_byte(x, y, 3);
                }
                EXPECT_EQ(p.at(x, y), want) << x << "," << y;
                EXPECT_EQ(a.at(x, y), grey(uint8_t(want_a))) << x << "," << y;
            }
    }
    // An index image without a palette makes no texture.
    image_buffer bare;
    ASSERT_TRUE(bare.allocate(2, 2, 1));
    texture_gl none;
    EXPECT_FALSE(upload_image(bare, none));
}

TEST_F(TextureTest, BlankFillsAndSubRectangleUpdates) {
    start_device();
    texture_gl t;
    // A fill of -1 gives white and 0 gives black. Texel (5, 4) is the last one, so the fill has to
    // reach the far corner.
    ASSERT_TRUE(t.create_blank(6, 5, 1, -1));
    EXPECT_EQ(t.image_width, 6);
    EXPECT_EQ(show(t, "probe_rgb").at(5, 4), 0xFFFFFFu);
    ASSERT_TRUE(t.create_blank(6, 5, 1, 0));
    EXPECT_EQ(show(t, "probe_rgb").at(5, 4), 0u);
    // Texels (1..2, 2..3) of a 5-wide RGB image go to (3, 1): rows step over
    // the rest of the image's width.
    image_buffer img;
    img.name = "sub";
    ASSERT_TRUE(img.allocate(5, 4, 3));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k) img.row(y)[x * 3 + k] = texel_byte(x, y, k);
    // Right and bottom are exclusive: 3 - 1 by 4 - 2 makes a block of 2 by 2 texels.
    const int_rect r{1, 2, 3, 4};
    ASSERT_TRUE(t.update_rect(3, 1, img, &r));
    const Picture p = show(t, "probe_rgb");
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(p.at(3 + x, 1 + y), uint32_t(texel_byte(1 + x, 2 + y, 0)) << 16 |
                                              texel_byte(1 + x, 2 + y, 1) << 8 | texel_byte(1 + x, 2 + y, 2));
    // These texels lie just left of the block and just below it; both keep the black fill, so the
    // update did not spill over.
    EXPECT_EQ(p.at(2, 1), 0u);
    EXPECT_EQ(p.at(3, 3), 0u);
    // The wrong texel size is logged and changes nothing; so does a
    // rectangle that does not fit.
    Messages m;
    image_buffer rgba;
    rgba.name = "wrong";
    ASSERT_TRUE(rgba.allocate(2, 2, 4));
    EXPECT_FALSE(t.update_rect(0, 0, rgba, nullptr));
    EXPECT_TRUE(m.saw("wrong (img->m_bits_pixel)4 != 3(info->bits/8) "));
    // Two texels from column 5 would end at 7 in a texture 6 wide.
    EXPECT_FALSE(t.update_rect(5, 0, img, &r));
    // Here the source side fails: the right edge 6 lies beyond the image's width of 5.
    const int_rect outside{3, 3, 6, 4};
    EXPECT_FALSE(t.update_rect(0, 0, img, &outside));
    EXPECT_EQ(show(t, "probe_rgb").px, p.px);
}

TEST_F(TextureTest, BigTextureLineOncePerNewLargestSize) {
    start_device();
    // The largest size outlives single textures, so earlier uploads in the same process may have
    // raised it.
    reset_largest_texture_size();
    Messages m;
    const int before = textures_alive();
    {
        // Only the first texture logs: the second repeats its size, and the third raises the
        // height from 40 to 512 without a line. Width and height are tracked apart, which is why
        // the result, 600 by 512, is the size of none of the three.
        texture_gl a, b, c;
        ASSERT_TRUE(a.create_blank(600, 40, 0, 0));
        ASSERT_TRUE(b.create_blank(600, 40, 0, 0));
        ASSERT_TRUE(c.create_blank(512, 512, 0, 0));
        EXPECT_EQ(textures_alive(), before + 3);
    }
    EXPECT_EQ(textures_alive(), before);
    EXPECT_EQ(m.count("bigtexture"), 1);
    EXPECT_TRUE(m.saw("texture_gl::init_data bigtexture width 600 height 40\n"));
    int w = 0, h = 0;
    largest_texture_size(&w, &h);
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 512);
}

TEST(TextureRef, HolderSeesTheTextureDie) {
    texture_ref* ref = nullptr;
    {
        texture_gl t;  // no GL object: nothing uploaded
        ref = t.ref;
        // This hold keeps the block alive past the scope; without it the later checks could read
        // freed memory.
        ref->take();
        EXPECT_TRUE(ref->alive);
    }
    EXPECT_FALSE(ref->alive);  // the block outlives its texture for the holder
    texture_ref::drop(ref);     // the last holder frees it (the leak check watches)
    auto* t = new texture_gl;
    // Read before the delete. A new texture may land at the old address, so the rising serial is
    // what tells the two apart.
    const uint32_t s = t->serial;
    delete t;
    texture_gl u;
    EXPECT_GT(u.serial, s);
}

namespace {

// A page whose texture exists only as a size (no GL object).
std::unique_ptr<atlas_page> page_of(int side) {
    auto p = std::make_unique<atlas_page>();
    p->tex = new texture_gl;
    p->tex->width = p->tex->height = side;
    return p;
}

}  // namespace

// The page is 512 wide. The first two slots take 0 to 200 and 200 to 500 on one shelf; the third
// would end at 600, so it opens a shelf at y 30, and the fourth opens one at 30 + 30 = 60. That
// shelf ends at 100, leaving 412 rows.
TEST(Atlas, ShelvesFillLeftToRightThenDownward) {
    auto p = page_of(512);
    atlas_slot* a = alloc_atlas_slot(*p, 200, 30);
    atlas_slot* b = alloc_atlas_slot(*p, 300, 20);  // fits the first shelf (30 high)
    atlas_slot* c = alloc_atlas_slot(*p, 100, 30);  // no room left on it: a new shelf
    atlas_slot* d = alloc_atlas_slot(*p, 10, 40);   // taller than both: a third shelf
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->cell.x1, 0);
    EXPECT_EQ(b->cell.x1, 200);
    EXPECT_EQ(b->rect.y2, 20);   // the image's own height
    EXPECT_EQ(b->cell.y2, 30);   // the shelf's
    EXPECT_EQ(c->cell.y1, 30);
    EXPECT_EQ(d->cell.y1, 60);
    EXPECT_EQ(p->shelves.size(), 3u);
    EXPECT_EQ(p->slot_count, 4);
    EXPECT_EQ(alloc_atlas_slot(*p, 600, 10), nullptr);
    EXPECT_EQ(alloc_atlas_slot(*p, 10, 413), nullptr);  // 100 + 413 > 512
    // A freed cell at least as wide is reused before the shelf grows.
    free_atlas_slot(*b);
    EXPECT_EQ(p->freed_count, 1);
    atlas_slot* e = alloc_atlas_slot(*p, 250, 25);
    // The freed cell spans 300 columns, enough for 250, and its record is handed out again. The
    // image's rectangle is set anew and ends at 200 + 250 = 450.
    EXPECT_EQ(e, b);
    EXPECT_FALSE(e->freed);
    EXPECT_EQ(p->freed_count, 0);
    EXPECT_EQ(e->rect.x2, 450);
}

TEST(Atlas, FindPageByGroupTypeAndRoom) {
    std::vector<atlas_page*> pages;
    auto full = page_of(512);
    full->tex->format_type = 0;
    ASSERT_TRUE(alloc_atlas_slot(*full, 512, 512));
    auto other_type = page_of(512);
    other_type->tex->format_type = 4;
    auto room = page_of(512);
    room->tex->format_type = 0;
    room->group = 0;
    pages = {full.get(), other_type.get(), room.get()};
    // The first page matches group and type but is full, and the second has another type, so the
    // search goes on to the third.
    EXPECT_EQ(find_atlas_page(pages, 0, 0, 64, 64), room.get());
    EXPECT_EQ(find_atlas_page(pages, 0, 4, 64, 64), other_type.get());
    EXPECT_EQ(find_atlas_page(pages, 1, 0, 64, 64), nullptr);
    EXPECT_EQ(find_atlas_page(pages, 0, 0, 600, 8), nullptr);
}

// Five cells of 50 fill 0 to 250. Freed cells 0 and 1 merge into one from 0 to 100, kept in the
// record of s[1]; freed cell 4 is the tail, so the cursor falls back from 250 to 200. After the
// compaction s[0] and s[4] point to deleted records and must not be used.
TEST(Atlas, CompactMergesFreedRunsAndGivesBackTheTail) {
    auto p = page_of(512);
    atlas_slot* s[5];
    for (int i = 0; i < 5; ++i) s[i] = alloc_atlas_slot(*p, 50, 20);
    const int slots_before = atlas_slots_alive();
    free_atlas_slot(*s[0]);
    free_atlas_slot(*s[1]);
    free_atlas_slot(*s[4]);
    compact_atlas_page(*p);
    const atlas_shelf& shelf = p->shelves[0];
    ASSERT_EQ(shelf.slots.size(), 3u);
    EXPECT_EQ(shelf.slots[0], s[1]);
    EXPECT_EQ(s[1]->cell.x1, 0);  // took over the first one's left edge
    EXPECT_EQ(s[1]->cell.x2, 100);
    EXPECT_TRUE(s[1]->freed);
    EXPECT_EQ(shelf.cursor, 200);  // the freed tail went back
    // The count covers the merged free cell as well as the two in use.
    EXPECT_EQ(p->slot_count, 3);
    EXPECT_EQ(p->freed_count, 1);
    EXPECT_EQ(atlas_slots_alive(), slots_before - 2);
    // The merged cell now takes an image twice as wide.
    EXPECT_EQ(alloc_atlas_slot(*p, 90, 20), s[1]);
}

TEST(Atlas, GroupsMatchByPrefix) {
    // Groups outlive a single test, so they are cleared before and after.
    clear_atlas_groups();
    register_image_decoders();
    register_atlas_group("ui/", "u", true);
    EXPECT_EQ(atlas_group_of("ui/button.png"), 1);
    // Group 0 takes the names that match no registered prefix. It exists without being registered
    // here and is not enabled, while the first registered group gets number 1.
    EXPECT_EQ(atlas_group_of("default/x.png"), 0);
    EXPECT_EQ(atlas_group_of("other.png"), 0);
    EXPECT_FALSE(find_atlas_group(0)->enabled);
    EXPECT_TRUE(find_atlas_group(1)->enabled);
    EXPECT_EQ(find_atlas_group(2), nullptr);
    clear_atlas_groups();
}
