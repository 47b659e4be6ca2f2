// The OpenGL canvas against a recording renderer: the replay by type code
// (order, styles, colour keys, alphas, palettes, positions), the frame end,
// the draw information, the start-up registration, and the callbacks that
// turn sprite frames, palettes, masks and glyphs into the renderer's images.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/geometry.h"
#include "engine/gfx/gxfont.h"
#include "engine/gfx/gxglcanvas.h"
#include "engine/sprite/glsource.h"
#include "engine/sprite/gxmask.h"
#include "engine/sprite/wsprite.h"
#include "tools/zgp/zgp_writer.h"

using gfx::WGLCanvas;

namespace {

// Records every call with its arguments; for the image calls it also asks
// the installed callbacks, as the renderer does on a cache miss.
class Recorder : public gfx::RendererCalls {
public:
    // The constructor installs the recorder for the whole process and the destructor takes it out
    // again, so no canvas may make renderer calls after the recorder is gone.
    Recorder() { gfx::set_renderer_calls(this); }
    ~Recorder() override { gfx::set_renderer_calls(nullptr); }

    // These calls log their name alone, without arguments.
    int gl_regist_font(int, int, int, int) override { return note("regist_font"); }
    int gl_mesh_creategrid(int, int, int, int, bool) override { return note("creategrid"); }
    int gl_mesh_setaction(int, const char*, int) override { return note("setaction"); }
    int gl_mesh_isend(int) override { return note("isend"); }
    int gl_mesh_delete(int) override { return note("mesh_delete"); }
    int gl_register(void* os, zek_dll::zek_utility* u) override {
        return note("register " + std::string(os ? "os" : "null") + (u ? " utility" : " none"));
    }
    // The callbacks are kept in fields so that a test can call them directly; the log gets only
    // the name, since function addresses have no fixed text to compare.
    int gl_set_rlepal(get_index_image_fn i, get_palette_fn p, free_buffer_fn f) override {
        index = i, palette = p, free_rle = f;
        return note("set_rlepal");
    }
    int gl_set_font(render_glyph_fn g, free_buffer_fn f) override {
        glyph = g, free_glyph = f;
        return note("set_font");
    }
    int gl_set_mask(get_mask_fn m, free_buffer_fn f) override {
        mask = m, free_mask = f;
        return note("set_mask");
    }
    int gl_onscreen(int w, int h) override { return note("onscreen " + nums({w, h})); }
    int gl_onfullscreen(bool f) override { return note("onfullscreen " + nums({f})); }
    int gl_renderstart() override { return note("renderstart"); }
    int gl_renderend() override { return note("renderend"); }
    int gl_flipdc() override { return note("flipdc"); }
    int gl_release_dynamic(int id) override { return note("release_dynamic " + nums({id})); }
    // The trace calls fill the caller's buffer, cut to n bytes, and leave no entry in the log.
    int gl_updatetrace(char* b, int n) override { snprintf(b, size_t(n), "update line"); return 0; }
    int gl_graphtrace(char* b, int n) override { snprintf(b, size_t(n), "graph line"); return 0; }
    // A null name is logged as "-", because a std::string must not be built from null. The numbers
    // after it are serial, x, y, width, height, alpha and colour key.
    int gl_render_bmp565(const char* name, int f, const bmpStruct* b, int a, int k) override {
        return note("bmp " + std::string(name ? name : "-") + " " + nums({f, b->x, b->y, b->width, b->height, a, k}));
    }
    int gl_render_bmp565alpha32(const char* name, int f, const bmpStruct* b, int a) override {
        return note("bmpa " + std::string(name ? name : "-") + " " + nums({f, b->x, b->y, a, b->alpha ? 1 : 0}));
    }
    int gl_render_box(const objStruct* d, int c, int a) override { return note("box " + nums({d->x, d->y, d->w, d->h, c, a})); }
    int gl_render_rlepal(const char*, int f, int pal, const objStruct* d, int a, void* src) override {
        last_src = src;
        return note("rlepal " + nums({f, pal, d->x, d->y, d->w, d->h, a}));
    }
    // Only the pointer to the glyph record is kept, so last_glyph is valid just as long as the
    // character that was drawn.
    int gl_render_font(int font, int code, const objStruct* g, int c, int c2, int oc, int o) override {
        last_glyph = g;
        return note("font " + nums({font, code, g->x, g->y, c, c2, oc, o}));
    }
    int gl_render_mask(int, int, const objStruct* d, int a, void* src) override {
        last_src = src;
        return note("mask " + nums({d->x, d->y, d->w, d->h, a}));
    }
    int gl_render_particle(const char*, int, const objStruct* d, int id) override {
        return note("particle " + nums({d->x, d->y, id}));
    }
    int gl_render_mesh(const char*, int, const bmpStruct* b, int id) override {
        return note("mesh " + nums({b->x, b->y, id}));
    }

    // Holds the calls in the order they came, including those made during start-up and by the
    // canvas constructor. Tests clear it before the step they want to compare.
    std::vector<std::string> calls;
    get_index_image_fn index = nullptr;
    get_palette_fn palette = nullptr;
    get_mask_fn mask = nullptr;
    render_glyph_fn glyph = nullptr;
    free_buffer_fn free_rle = nullptr, free_glyph = nullptr, free_mask = nullptr;
    void* last_src = nullptr;
    const objStruct* last_glyph = nullptr;

private:
    int note(std::string s) {
        calls.push_back(std::move(s));
        return 0;
    }
    // Joins the numbers with single spaces, so {3, 5} becomes "3 5"; a bool turns into 0 or 1.
    static std::string nums(std::initializer_list<int> v) {
        std::string s;
        for (int n : v) s += (s.empty() ? "" : " ") + std::to_string(n);
        return s;
    }
};

// The name tag and serial together identify the image to the renderer; they come back as the first
// two words after "bmp" in the log.
std::unique_ptr<gfx::WBitmap> bitmap(int w, int h, const char* tag, int serial) {
    auto b = std::make_unique<gfx::WBitmap>();
    b->Create(w, h, 0x1234);
    b->name_tag = tag;
    b->serial = serial;
    return b;
}

// A one-frame GZ sprite of w x h from the given pixels (no repeat lines unless asked).
std::unique_ptr<sprite::WSprite> sprite_of(const std::vector<zgpw::Pixel>& px, int w, int h,
                                           const std::vector<std::vector<uint8_t>>& raw = {}, int banks = 1) {
    // The raw lines, when given, are written as the coded rows in place of coding px, which lets a
    // test feed exact op bytes to the decoder. Only the 256 entries of bank 0 get colours here.
    zgpw::GzSprite s;
    s.header.width = int16_t(w), s.header.height = int16_t(h), s.header.banks = uint8_t(banks);
    for (int i = 0; i < 256; ++i) s.palette[size_t(i)] = uint16_t(i * 0x0101);
    zgpw::GzFrame f;
    f.present = true, f.w = w, f.h = h, f.pixels = px, f.raw_lines = raw;
    s.frames.push_back(f);
    s.repeat_lines = false;
    const auto bytes = zgpw::write_gz(s);
    auto spr = std::make_unique<sprite::WSprite>();
    EXPECT_EQ(spr->LoadMemory("spr.zgp", bytes.data(), bytes.size()), 0);
    return spr;
}

// The recorder is a member, so it is installed before SetUp runs and catches the registrations
// made there. TearDown clears the sprite and mask replay handlers, which would otherwise stay set
// for later tests in the same process.
struct Fixture : ::testing::Test {
    void SetUp() override { sprite::init_renderer_callbacks(); }
    void TearDown() override {
        gfx::set_gl_replay(gfx::kTypeSprite, nullptr);
        gfx::set_gl_replay(gfx::kTypeMask, nullptr);
    }
    Recorder rec;
};

}  // namespace

TEST_F(Fixture, StartUpRegistersTheUtilityAndThreeCallbackPairs) {
    ASSERT_EQ(rec.calls, (std::vector<std::string>{"register null utility", "set_rlepal", "set_font", "set_mask"}));
    // Index images, palettes and masks share one release function, while glyphs have their own.
    EXPECT_EQ(rec.free_rle, rec.free_mask);
    EXPECT_NE(rec.free_glyph, rec.free_rle);
    // The address 0x10 belongs to no allocation, so this call only works because the callback
    // neither reads nor frees what it is given.
    EXPECT_EQ(rec.free_glyph(reinterpret_cast<void*>(0x10)), 0);  // glyph planes stay the game's
}

TEST_F(Fixture, ClearAndBitmapsReplayInReverseWithTheirKeysAndAlphas) {
    rec.calls.clear();
    WGLCanvas c(64, 48);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"onscreen 64 48"});
    rec.calls.clear();
    auto a = bitmap(8, 4, "ui/a", 0), b = bitmap(6, 2, "ui/b", 0), d = bitmap(4, 4, "_d", 1002);
    a->bmp()->opacity = 128;
    // Drawing happens between BeginRender and Render: the draws are only queued, and the renderer
    // calls come when Render replays the queue, last drawn first.
    c.BeginRender();
    c.Clear(0xFFFF);
    c.SetDrawPos(3, 5);
    c.Draw(a.get(), 3);
    c.SetDrawPos(10, 1);
    c.Draw(b.get(), 4);
    c.SetDrawPos(0, 0);
    c.Draw(d.get(), 0);
    c.Render();
    // Style 4 passes the colour key 16711935, which is 0xFF00FF, and full alpha; style 3 passes
    // the bitmap's opacity of 128 and no key. The Clear has no renderer call of its own in the
    // list.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"renderstart", "bmp _d 1002 0 0 4 4 255 0",
                                                   "bmp ui/b 0 10 1 6 2 255 16711935", "bmp ui/a 0 3 5 8 4 128 0"}));
    EXPECT_FALSE(c.rendering());
    EXPECT_EQ(a->m_inBlit, 0);
    EXPECT_EQ(c.last_run(), 4);
    rec.calls.clear();
    // Ending the frame and flipping are left to Blit2DC; Render stops after the last image, which
    // is why renderend is absent from the list above.
    EXPECT_EQ(c.Blit2DC(nullptr, 0, 0), 0);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"renderend", "flipdc"}));
}

TEST_F(Fixture, BoxesLinesGlyphsParticlesAndMeshesByTypeCode) {
    WGLCanvas c(64, 48);
    gfx::WBox box(5, 6, 0xF800);
    box.box()->opacity = 40;
    // A line is replayed as a box, and an extent of zero is raised to 1: the horizontal one
    // becomes 10 by 1, the vertical one with dy 7 becomes 1 by 7.
    gfx::WLine h(10, 0x07E0), v(0, 0x001F);
    v.line()->dy = 7;
    gfx::WChar ch;
    // Two planes of 2 by 3 bytes lie one after the other, 12 bytes in all. The record only points
    // at them, so the vector must outlive the character.
    const std::vector<uint8_t> planes(2 * 3 * 2, 200);
    ch.rec.w = 2, ch.rec.h = 3, ch.rec.planes = planes.data(), ch.rec.color = 0xFFFF, ch.rec.edge_color = 0xF81F;
    ch.rec.edge = 1;
    ch.data = &ch.rec;
    ch.name_tag = gfx::font_number_tag(3);
    ch.serial = 'A';
    // Stand-ins for an emitter (the id in the record's fifth word) and a page
    // turn's snapshot (the mesh id in its opacity).
    gfx::WBox emitter(4, 4, 0);
    // The replay chooses by type code and not by the C++ class, so a box with this code goes out
    // as a particle.
    emitter.type_code = gfx::kTypeParticle;
    emitter.box()->opacity = 5;
    auto snap = bitmap(8, 8, "snap", 0);
    snap->type_code = gfx::kTypeMesh;
    snap->bmp()->opacity = 11;
    c.BeginRender();
    c.SetDrawPos(40, 2);
    c.Draw(&emitter, 0);
    c.SetDrawPos(9, 8);
    c.Draw(snap.get(), 0);
    const int styles[] = {0, 3, 5};
    // Each box gets its own x, so the log shows which style made which entry: x 2, 1, 0 stand for
    // styles 5, 3, 0.
    for (int i = 0; i < 3; ++i) {
        c.SetDrawPos(i, 0);
        c.Draw(&box, styles[i]);
    }
    c.SetDrawPos(1, 20);
    c.Draw(&h, 0);
    c.SetDrawPos(2, 21);
    c.Draw(&v, 0);
    c.SetDrawPos(30, 30);
    c.Draw(&ch, 1);
    rec.calls.clear();
    c.Render();
    // Colours are widened from 565 to 888: 0xF800 becomes 0xFF0000, logged as 16711680, and 0x07E0
    // becomes 65280. The emitter was drawn first and so comes last. In the font entry, 3 is the
    // font number from the name tag and 65 the serial 'A'.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{
                             "renderstart",
                             "font 3 65 30 30 16777215 0 16711935 1",
                             "box 2 21 1 7 255 255",     // vertical line: 1 wide
                             "box 1 20 10 1 65280 255",  // horizontal line: 10 x 1
                             "box 2 0 5 6 16711680 96",  // style 5: greys in software, alpha 96 here
                             "box 1 0 5 6 16711680 40",  // style 3: the box opacity
                             "box 0 0 5 6 16711680 255",
                             "mesh 9 8 11",
                             "particle 40 2 5",
                         }));
    // The glyph callback gets the record the canvas passed: its planes.
    imageStruct img{};
    // The flag selects the plane: false gives the first, true the one 2 * 3 = 6 bytes further on.
    // The image points straight into the game's planes without a copy, so nothing has to be freed
    // here.
    rec.glyph(rec.last_glyph, false, &img);
    EXPECT_EQ(img.data, planes.data());
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(img.pitch, 2);
    rec.glyph(rec.last_glyph, true, &img);
    EXPECT_EQ(img.data, planes.data() + 6);
    EXPECT_EQ(img.bytes_per_pixel, 1);
}

TEST_F(Fixture, SpriteStylesPickAlphaAndPalette) {
    std::vector<zgpw::Pixel> px(4 * 2, zgpw::Pixel{1, 0, 7, 0});
    auto spr = sprite_of(px, 4, 2);
    sprite::SpriteFrameData* f = spr->frame();
    std::vector<uint16_t> alt(256, 0x07E0);
    // The alternate palette carries an id of its own, and that id is what reaches the renderer.
    // The vector has to stay alive while the frame points to it.
    f->alt_palette = alt.data();
    f->alt_palette_id = 99;
    f->opacity = 77;
    const int pid = f->palette_id;
    WGLCanvas c(64, 48);
    // Styles 5, 8, 9 and 12 take the alternate palette. Alpha is 96 for styles 3 and 8, the
    // frame's opacity of 77 for 6 and 9, and 255 for the others in the table. Styles 8 and 9 thus
    // combine both choices.
    struct Case { int style, alpha, pal; } cases[] = {
        {0, 255, pid}, {1, 255, pid}, {3, 96, pid}, {4, 255, pid}, {5, 255, 99}, {6, 77, pid},
        {8, 96, 99},   {9, 77, 99},   {10, 255, pid}, {11, 255, pid}, {12, 255, 99},
    };
    for (const Case& k : cases) {
        c.BeginRender();
        c.SetDrawPos(5, 6);
        c.Draw(spr.get(), k.style);
        rec.calls.clear();
        c.Render();
        // Exactly two calls are expected, renderstart and the sprite; the assertion also guards
        // the index on the next line.
        ASSERT_EQ(rec.calls.size(), 2u) << k.style;
        EXPECT_EQ(rec.calls[1], "rlepal 0 " + std::to_string(k.pal) + " 5 6 4 2 " + std::to_string(k.alpha))
            << "style " << k.style;
    }
}

TEST_F(Fixture, IndexImageDecodesRunsRepeatsAndEarlyEnds) {
    // Row 0: a solid run of 3 (bank 1, index 9), a blended pixel (bank 2,
    // alpha 5, index 4), two literals of bank 0, then the end op after 6 of
    // 10 pixels. Row 1 repeats row 0. Row 2: skip 2, a solid run of 12
    // running past the right edge.
    const std::vector<std::vector<uint8_t>> raw = {
        {uint8_t(3 << 2 | 1), 1, 9, uint8_t(1 << 2 | 2), uint8_t(2 << 5 | 5), 4, uint8_t(2 << 2 | 3), 0, 20, 21, 0},
        {0xFF, 0xFF},
        {uint8_t(2 << 2 | 0), uint8_t(12 << 2 | 1), 0, 3, 0},
    };
    // The low two bits of an op byte give its kind and the upper six its count: 3 << 2 | 1 is 13,
    // a solid run of 3 followed by bank and index. A blended pixel packs its bank into the top
    // three bits and its alpha into the low five, so 2 << 5 | 5 is bank 2, alpha 5. A zero byte
    // ends the row, and 0xFF 0xFF repeats the row above.
    std::vector<zgpw::Pixel> px(30);
    auto spr = sprite_of(px, 10, 3, raw, 3);
    ASSERT_TRUE(spr->frame() && spr->frame()->lines);
    WGLCanvas c(64, 48);
    c.BeginRender();
    c.Draw(spr.get(), 0);
    c.Render();
    imageStruct img{};
    // The callbacks read the command the canvas passed; here, a command
    // rebuilt over the same record (the frame's list is gone after Render).
    gfx::DrawCommand cmd{nullptr, spr->data, nullptr, 0, 4, 0, "spr.zgp", 0};
    // The callback allocates img.data and fills four bytes a texel: bank, index, and the alpha
    // twice. Ten texels therefore give a pitch of 40.
    rec.index(&cmd, &img);
    ASSERT_EQ(img.width, 10);
    ASSERT_EQ(img.height, 3);
    EXPECT_EQ(img.pitch, 40);
    EXPECT_EQ(img.bytes_per_pixel, 4);
    auto texel = [&](int x, int y) {
        const uint8_t* t = img.data + (y * 10 + x) * 4;
        return std::vector<int>{t[0], t[1], t[2], t[3]};
    };
    for (int y : {0, 1}) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(texel(x, y), (std::vector<int>{1, 9, 255, 255})) << x << "," << y;
        // The five-bit alpha is scaled by 8, so 5 becomes 40, while solid pixels get 255.
        EXPECT_EQ(texel(3, y), (std::vector<int>{2, 4, 40, 40}));
        EXPECT_EQ(texel(4, y), (std::vector<int>{0, 20, 255, 255}));
        EXPECT_EQ(texel(5, y), (std::vector<int>{0, 21, 255, 255}));
        // The end op came after six pixels, and the rest of the row must read as fully
        // transparent, not as leftover memory.
        for (int x = 6; x < 10; ++x) EXPECT_EQ(texel(x, y), (std::vector<int>{0, 0, 0, 0})) << x;
    }
    EXPECT_EQ(texel(1, 2), (std::vector<int>{0, 0, 0, 0}));
    // The run starts at x 2 and asks for 12 pixels, but only 8 fit. This is the last row, so
    // writing the other four would go past the end of the image.
    for (int x = 2; x < 10; ++x) EXPECT_EQ(texel(x, 2), (std::vector<int>{0, 3, 255, 255})) << x;
    // The image belongs to the test until it is released, and this has to happen before img is
    // used for the next callback, which overwrites the pointer.
    rec.free_rle(img.data);

    // Palette: the frame's banks (or the alternate palette's for style 8),
    // widened, one row each, the rest zero.
    rec.palette(&cmd, &img);
    ASSERT_EQ(img.width, 256);
    // The image has six rows although the sprite has three banks; rows 3 to 5 have no bank behind
    // them and stay zero, alpha included.
    ASSERT_EQ(img.height, 6);
    EXPECT_EQ(img.pitch, 1024);
    const uint16_t c1 = spr->frame()->palette[256 + 2];
    const uint32_t w1 = gfx::Rgb565To888(c1);
    // Red is stored first, then green: byte 0 takes bits 16 to 23 of the widened colour and byte 1
    // takes bits 8 to 15. The alpha of an existing entry is 255.
    EXPECT_EQ(img.data[(256 + 2) * 4 + 0], uint8_t(w1 >> 16));
    EXPECT_EQ(img.data[(256 + 2) * 4 + 1], uint8_t(w1 >> 8));
    EXPECT_EQ(img.data[(256 + 2) * 4 + 3], 255);
    EXPECT_EQ(img.data[(3 * 256) * 4 + 3], 0);  // bank 3 does not exist
    rec.free_rle(img.data);
    // The alternate palette needs as many entries as the sprite has banks, here 3 * 256. The check
    // below reads entry 5 of bank 2, so the last bank must come from it too.
    std::vector<uint16_t> alt(3 * 256, 0xF800);
    spr->frame()->alt_palette = alt.data();
    cmd.style = 8;
    rec.palette(&cmd, &img);
    EXPECT_EQ(img.data[(2 * 256 + 5) * 4 + 0], 255);
    EXPECT_EQ(img.data[(2 * 256 + 5) * 4 + 1], 0);
    rec.free_rle(img.data);
}

TEST_F(Fixture, MaskLeftOfItsBlockAndItsPosition) {
    gfx::WBitmap block;
    block.Create(16, 4, 0);
    // Each block pixel holds its own place: the column in red, the row in green, and blue at its
    // maximum. A texel of the mask image then tells which block pixel it was taken from.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) block.Row(y)[x] = uint16_t(x << 11 | y << 5 | 0x1F);
    // 8 x 2 mask at (-3, 1): row 0 all 3s, row 1 alternating 3 and 1.
    const uint8_t cov[] = {0xFF, 0xFF, 0x33, 0x33};
    sprite::WMask m;
    // Coverage takes two bits a pixel, lowest bits first, so 8 pixels fill two bytes. 0x33 reads
    // as 3, 0, 3, 0, which leaves the even columns of row 1 covered.
    ASSERT_TRUE(m.Set(block, -3, 1, 8, 2, cov));
    WGLCanvas c(64, 48);
    c.BeginRender();
    c.SetDrawPos(20, 10);
    c.Draw(&m, 0);
    rec.calls.clear();
    c.Render();
    ASSERT_EQ(rec.calls.size(), 2u);
    // The draw position (20, 10) plus the mask's offset (-3, 1) gives (17, 11). The width stays 8
    // although three columns lie outside the block.
    EXPECT_EQ(rec.calls[1], "mask 17 11 8 2 255");  // the whole mask at its place on the block, moved by the draw position
    gfx::DrawCommand cmd{nullptr, m.data, nullptr, 0, 6, 0, nullptr, 0};
    imageStruct img{};
    rec.mask(&cmd, &img);
    ASSERT_EQ(img.width, 8);
    ASSERT_EQ(img.height, 2);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 8; ++k) {
            const uint8_t* t = img.data + (r * 8 + k) * 4;
            // Columns 0 to 2 fall left of the block and have no pixel to take, so they are
            // transparent even where the mask covers them.
            const bool on = k >= 3 && (r == 0 || k % 2 == 0);
            if (!on) {
                EXPECT_EQ(t[3], 0) << r << "," << k;
                continue;
            }
            // Mask texel (4, 0) comes from block pixel (1, 1), so its red is 1 << 3 = 8 and its
            // green 1 << 2 = 4.
            const int bx = k - 3, by = r + 1;
            EXPECT_EQ(t[0], bx << 3) << k;
            EXPECT_EQ(t[1], by << 2) << k;
            // Mask colours are widened by the shift alone, so full blue ends at 248, unlike the
            // palette image, where full red reaches 255.
            EXPECT_EQ(t[2], 31 << 3);
            EXPECT_EQ(t[3], 255);
        }
    rec.free_mask(img.data);
}

TEST_F(Fixture, DrawInfoFullscreenAndDynamicRelease) {
    WGLCanvas c(64, 48);
    EXPECT_STREQ(c.GetDrawInfo(1), "update line");
    EXPECT_STREQ(c.GetDrawInfo(2), "graph line");
    // Number 7 gets the same text as number 2, so the graph trace also answers numbers outside 0
    // to 2.
    EXPECT_STREQ(c.GetDrawInfo(7), "graph line");
    // The statistics come from a process-wide hook, which is removed again below. The sleep values
    // are padded with zeros, 7 to three digits and 2 to two.
    gfx::set_draw_info_stats([] { return gfx::DrawInfoStats{58, 60, 7, 2}; });
    EXPECT_STREQ(c.GetDrawInfo(0), "fps 58/60 sleep 007:02 update 0 render 0 flip 0");
    gfx::set_draw_info_stats(nullptr);
    gfx::WBitmap dyn;
    dyn.Create(4, 4, 0);
    // The first renewal gives the bitmap a dynamic serial. It runs before the log is cleared, so
    // only the second renewal is compared; that one releases the serial saved in old, which must
    // be read beforehand.
    gfx::RenewSerial(&dyn);
    rec.calls.clear();
    c.OnFullscreen(true);
    const int old = dyn.serial;
    gfx::RenewSerial(&dyn);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"onfullscreen 1", "release_dynamic " + std::to_string(old)}));

    // The software canvas has the size of its owner and real pixel memory. It goes back through
    // ReleaseSoftCanvas while c still exists and is not deleted by the caller.
    gfx::WCanvas* soft = c.AcquireSoftCanvas();
    ASSERT_NE(soft, nullptr);
    EXPECT_EQ(soft->GetW(), 64);
    EXPECT_NE(soft->data, nullptr);
    c.ReleaseSoftCanvas(soft);
}
